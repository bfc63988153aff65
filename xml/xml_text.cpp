/*
 * Compares names read from a document with listed names, and prepares text for writing by cutting
 * it at whole UTF-8 characters and escaping markup. NameIs and NameIsFileLen differ only in whose
 * length bounds NameIsN. No function keeps state; Escape writes to the caller's buffer.
 */
#include "xml/xml_text.h"

#include <cstring>

namespace xmltext {

bool NameIsN(const char* fileName, const char* listed, std::size_t n) { return std::strncmp(fileName, listed, n) == 0; }

bool NameIs(const char* fileName, const char* listed) { return NameIsN(fileName, listed, std::strlen(listed)); }

// An empty file name compares zero characters and so matches whatever is listed.
bool NameIsFileLen(const char* fileName, const char* listed) {
    return NameIsN(fileName, listed, std::strlen(fileName));
}

bool Matches(const char* fileName, const char* listed, Match m) {
    switch (m) {
        case Match::FileLength: return NameIsFileLen(fileName, listed);
        case Match::Exact: return std::strcmp(fileName, listed) == 0;
        default: return NameIs(fileName, listed);
    }
}

// The first match wins, so a listed name that begins another must come after it: with num listed
// first, number gives 0.
int NameIndex(const char* fileName, const char* const* listed, int count) {
    for (int i = 0; i < count; i++)
        if (NameIs(fileName, listed[i])) return i;
    return -1;
}

std::size_t Utf8Cut(const char* s, std::size_t n) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Back over the continuation bytes of the last character to its lead byte.
    std::size_t lead = n;
    int continuation = 0;
    while (lead > 0 && continuation < 3 && (byte(lead - 1) & 0xC0) == 0x80) lead--, continuation++;
    if (lead == 0) return n;
    unsigned char first = byte(lead - 1);
    // For the bytes C3 A9 cut at n = 1, need is 2 but one byte is there, so 0 is returned; at n =
    // 2 the character is whole and 2 is returned.
    std::size_t need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    // A lead byte whose character runs past n is dropped with what follows it;
    // bytes that are no UTF-8 at all are left as they are.
    return std::size_t(continuation) + 1 < need ? lead - 1 : n;
}

int Escape(char* out, std::size_t cap, const char* in) {
    std::size_t n = 0;
    for (const char* p = in; *p; p++) {
        const char* rep = nullptr;
        switch (*p) {
            case '&': rep = "&amp;"; break;
            case '<': rep = "&lt;"; break;
            case '>': rep = "&gt;"; break;
            case '"': rep = "&quot;"; break;
            case '\t': rep = "&#9;"; break;
            case '\n': rep = "&#10;"; break;
            case '\r': rep = "&#13;"; break;
            default: break;
        }
        std::size_t len = rep ? std::strlen(rep) : 1;
        // The extra 1 keeps room for the terminator: a lone ampersand becomes 5 characters and
        // needs cap 6.
        if (n + len + 1 > cap) {
            if (cap) out[0] = '\0';
            return -1;
        }
        if (rep)
            std::memcpy(out + n, rep, len);
        else
            out[n] = *p;
        n += len;
    }
    // Reached only for an empty text, since with cap 0 the first character already fails in the
    // loop.
    if (cap == 0) return -1;
    out[n] = '\0';
    return int(n);
}

}  // namespace xmltext
