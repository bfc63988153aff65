/*
 * Converts CAN frames to and from text lines of a hexadecimal identifier, "#", then data bytes in
 * hexadecimal or "R" for a remote frame.
 */
#include "sim_can.h"

#include <cstdio>

namespace sim {

namespace {

int hex(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Writes *out only on success, so a refused line leaves the caller's frame as it was.
bool parse_can_line(const uint8_t* text, size_t size, CanFrame* out) {
    if (!text || !out) return false;
    size_t b = 0, e = size;
    while (b < e && (text[b] == ' ' || text[b] == '\t')) b++;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r')) e--;
    size_t i = b;
    uint32_t id = 0;
    while (i < e && hex(text[i]) >= 0) {
        // A ninth digit is refused before the shift, which would push the first one out of the 32
        // bits.
        if (i - b == 8) return false;
        id = id << 4 | uint32_t(hex(text[i]));
        i++;
    }
    if (i == b || id > 0x1FFFFFFF || i == e || text[i] != '#') return false;
    i++;
    CanFrame f;
    f.id = id;
    if (e - i == 1 && (text[i] == 'R' || text[i] == 'r')) {
        f.remote = true;
    } else {
        // Digits must pair up, eight bytes at most; none at all is valid, so "123#" gives an empty
        // frame.
        if ((e - i) % 2 || (e - i) / 2 > 8) return false;
        for (; i < e; i += 2) {
            int h = hex(text[i]), l = hex(text[i + 1]);
            if (h < 0 || l < 0) return false;
            f.data.push_back(uint8_t(h << 4 | l));
        }
    }
    *out = std::move(f);
    return true;
}

// The identifier is padded to eight digits: 0x123 with data 0A FF gives "00000123#0AFF".
std::string format_can_line(const CanFrame& f) {
    char buf[8 + 1 + 16 + 2];
    int n = std::snprintf(buf, sizeof buf, "%08X#", unsigned(f.id & 0x1FFFFFFF));
    std::string s(buf, size_t(n));
    if (f.remote) return s + "R";
    for (size_t i = 0; i < f.data.size() && i < 8; i++) {
        std::snprintf(buf, sizeof buf, "%02X", f.data[i]);
        s += buf;
    }
    return s;
}

}  // namespace sim
