// The value parsers of CONFIG.XML: sign type, frame rate and gamma.
#include <cstdlib>
#include <cstring>

#include "hw/board.h"
#include "hw/regs.h"
#include "xml/config_file.h"
#include "xml/xml_text.h"

namespace configparse {
namespace {

// When a writer picks a keyword for a class and bits: never, for that class
// and bits only, or for those bits whatever the class.
enum Pick : uint8_t { kNever, kClass, kBits };
struct Keyword {
    const char* text;
    uint8_t colourClass, bits;
    Pick config, status;  // CONFIG.XML's writer, STATUS.XML's writer
    bool section;         // taken by STYPE ct
};
// Reading order. MONO16 comes before MONO1, which would otherwise take it.
constexpr Keyword kKeywords[] = {
    {"RGB16M", 7, 24, kBits, kBits, false}, {"RGB64K", 7, 16, kBits, kBits, true},
    {"RGB32K", 7, 15, kBits, kBits, true},  {"RGB256", 7, 8, kClass, kNever, true},
    {"TRI256", 3, 8, kBits, kBits, true},   {"TRI64", 3, 4, kBits, kClass, true},
    {"TRI16", 3, 2, kNever, kNever, true},  {"MONO64", 1, 6, kBits, kBits, true},
    {"RGB8", 7, 3, kBits, kBits, true},     {"TRI3", 3, 2, kBits, kBits, true},
    {"MONO16", 1, 4, kClass, kClass, true}, {"MONO1", 1, 1, kBits, kBits, true},
};
// Bits no keyword is picked for.
constexpr const char* kOtherBits = "RGB32K";

int DigitCount(uint32_t v) { return v > 9999 ? 5 : v > 999 ? 4 : v > 99 ? 3 : v > 9 ? 2 : 1; }

}  // namespace

bool ColourKeyword(const char* text, uint8_t* colourClass, uint8_t* bits, std::size_t* length, bool section) {
    for (const Keyword& k : kKeywords) {
        if (section && !k.section) continue;
        if (xmltext::NameIs(text, k.text)) {
            *colourClass = k.colourClass;
            *bits = k.bits;
            if (length) *length = std::strlen(k.text);
            return true;
        }
    }
    return false;
}

const char* ColourKeywordFor(uint8_t colourClass, uint8_t bits, KeywordFor writer) {
    auto pick = [&](const Keyword& k) { return writer == KeywordFor::Status ? k.status : k.config; };
    for (const Keyword& k : kKeywords)
        if (pick(k) != kNever && k.bits == bits && k.colourClass == colourClass) return k.text;
    for (const Keyword& k : kKeywords)
        if (pick(k) == kBits && k.bits == bits) return k.text;
    return kOtherBits;
}

TypeResult ParseType(const char* text) {
    TypeResult r;
    std::size_t len = std::strlen(text);
    r.rows = uint32_t(std::atoi(text));
    std::size_t x = 4;  // as if the X stood fifth
    for (std::size_t i = 0; i < 5 && i < len; i++) {
        if (text[i] == 'X' || text[i] == 'x') {
            x = i;
            break;
        }
    }
    r.columns = x + 1 <= len ? uint32_t(std::atoi(text + x + 1)) : 0;
    std::size_t kw = x + 1 + std::size_t(DigitCount(r.columns));
    if (kw > len) kw = len;
    const char* rest = text + kw;

    if (std::strcmp(rest, "AUTO") == 0) {
        // Board identity nibble: which logic the board carries.
        switch (reg_read8(hw::board::kIdentity) & hw::board::kIdentityColourMask) {
            case 3:
            case 4: r.colourClass = 1, r.bits = 6, r.logicName = "QB20062.RBF"; break;
            case 5:
            case 6: r.colourClass = 3, r.bits = 8, r.logicName = "QB20057.RBF"; break;
            case 7:
            case 8: r.colourClass = 3, r.bits = 8, r.logicName = "QB20062.RBF"; break;
            default: r.colourClass = 7, r.bits = 15, r.logicName = "QB20078.RBF"; break;
        }
        return r;
    }
    std::size_t klen = 0;
    if (!ColourKeyword(rest, &r.colourClass, &r.bits, &klen)) {
        r.colourClass = 7;
        r.bits = 15;
        return r;
    }
    std::size_t fam = kw + klen + 1;
    if (fam <= len) {
        if (xmltext::NameIs(text + fam, "YVK"))
            r.family = 0;
        else if (xmltext::NameIs(text + fam, "QJ"))
            r.family = 1;
    }
    return r;
}

uint8_t FrameRate(const char* text) {
    unsigned v = unsigned(std::atoi(text)) & 0xFF;
    if (!text[0] || v == 0 || v >= 120) return 120;
    unsigned k = (120 + v - 1) / v;  // smallest divisor whose rate does not exceed v
    return uint8_t(120 / k);
}

const char* SecondNumber(const char* text) {
    std::size_t lead = std::strspn(text, "0123456789");
    // The writers print the number before the point as it is, so 12.34 has
    // its second number at the fourth character.
    std::size_t at = (lead > 1 ? lead : 1) + 1;
    return std::strlen(text) > at ? text + at : nullptr;
}

uint16_t Gamma100(const char* text) {
    unsigned g = unsigned(std::atoi(text)) * 100;
    if (const char* f = SecondNumber(text)) {
        unsigned frac = unsigned(std::atoi(f));
        std::size_t digits = std::strspn(f, "0123456789");
        // One digit after the point is tenths: 1.8 is 1.80.
        if (digits == 1) frac *= 10;
        g += frac;
    }
    return uint16_t(g);
}

unsigned char Gamma10(const char* text) {
    unsigned g = unsigned(std::atoi(text)) * 10;
    const char* f = SecondNumber(text);
    if (f && f[0] >= '0' && f[0] <= '9') g += unsigned(f[0] - '0');
    return (unsigned char)g;
}

}  // namespace configparse
