/*
 * Reads one character from the front of a text and reports how many bytes it took. An '&' is first
 * tried against the entity table. Otherwise the lead byte sets the sequence length and the top
 * bits, and each continuation byte adds six more.
 */
#include "display/utf8.h"

#include <cstring>

namespace {

struct Entity {
    const char* name;  // after the '&'
    int length;
    int code;
};
constexpr Entity kEntities[] = {{"amp;", 4, '&'}, {"quot;", 5, '"'}, {"lt;", 3, '<'}, {"gt;", 3, '>'}};

}  // namespace

int ConvUTF8toUCS(const char* text, const char* end, int* code) {
    if (text == nullptr || end == nullptr || text >= end) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const long left = end - text;
    const unsigned lead = p[0];
    if (lead < 0x80) {
        if (lead == '&') {
            // An '&' that matches no entry drops out of the loop and is returned as itself.
            for (const Entity& e : kEntities) {
                // Strictly greater, since the '&' takes one byte too: "&lt;" needs left to be 4
                // with length 3.
                if (left > e.length && std::memcmp(text + 1, e.name, e.length) == 0) {
                    *code = e.code;
                    return e.length + 1;
                }
            }
        }
        *code = static_cast<int>(lead);
        return 1;
    }
    int bytes;
    unsigned value;
    if (lead >= 0xC0 && lead <= 0xDF) {
        bytes = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        bytes = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        bytes = 4;
        value = lead & 0x07;
    } else if (lead >= 0xF8 && lead <= 0xFB) {
        bytes = 5;
        value = lead & 0x03;
    } else if (lead >= 0xFC && lead <= 0xFD) {
        bytes = 6;
        value = lead & 0x01;
    } else {
        return -1;
    }
    if (left < bytes) return -1;
    for (int i = 1; i < bytes; ++i) {
        if ((p[i] & 0xC0) != 0x80) return -1;
        // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (p[i] & 0x3F);
    }
    *code = static_cast<int>(value);
    return bytes;
}
