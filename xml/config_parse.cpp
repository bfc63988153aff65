// The value parsers of CONFIG.XML: sign type, frame rate and gamma.
#include <cstdlib>
#include <cstring>

#include "hw/board.h"
#include "hw/regs.h"
#include "xml/config_file.h"
#include "xml/xml_text.h"

namespace configparse {
namespace {

struct Keyword {
    const char* text;
    uint8_t colourClass, bits;
};
// Test order. MONO16 comes before MONO1, which would otherwise take it.
constexpr Keyword kKeywords[] = {
    {"RGB16M", 7, 24}, {"RGB64K", 7, 16}, {"RGB32K", 7, 15}, {"RGB256", 7, 8}, {"TRI256", 3, 8},
    {"TRI64", 3, 4},   {"TRI16", 3, 2},   {"MONO64", 1, 6},  {"RGB8", 7, 3},   {"TRI3", 3, 2},
    {"MONO16", 1, 4},  {"MONO1", 1, 1},
};

int DigitCount(uint32_t v) { return v > 9999 ? 5 : v > 999 ? 4 : v > 99 ? 3 : v > 9 ? 2 : 1; }

}  // namespace

bool ColourKeyword(const char* text, uint8_t* colourClass, uint8_t* bits, std::size_t* length) {
    for (const Keyword& k : kKeywords) {
        if (xmltext::NameIs(text, k.text)) {
            *colourClass = k.colourClass;
            *bits = k.bits;
            if (length) *length = std::strlen(k.text);
            return true;
        }
    }
    return false;
}

const char* ColourKeywordFor(uint8_t colourClass, uint8_t bits) {
    switch (bits) {
        case 1: return "MONO1";
        case 2: return "TRI3";
        case 3: return "RGB8";
        case 4: return colourClass == 1 ? "MONO16" : "TRI64";
        case 6: return "MONO64";
        case 8: return colourClass == 7 ? "RGB256" : "TRI256";
        case 16: return "RGB64K";
        case 24: return "RGB16M";
        default: return "RGB32K";
    }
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

uint16_t Gamma100(const char* text) {
    unsigned g = unsigned(std::atoi(text)) * 100;
    if (std::strlen(text) >= 3) {
        const char* f = text + 2;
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
    if (std::strlen(text) >= 3 && text[2] >= '0' && text[2] <= '9') g += unsigned(text[2] - '0');
    return (unsigned char)g;
}

}  // namespace configparse
