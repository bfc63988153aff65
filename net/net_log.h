// Small helpers of the network set-up: its log entries, and address forms.
#pragma once

#include <cstdint>

namespace netlog {

// An event-log entry of `type`, formatted.
void Log(unsigned char type, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Exactly "xx:xx:xx:xx:xx:xx" of hexadecimal digits; false otherwise.
bool ParseMac(const char* text, uint8_t out[6]);
inline uint32_t Join(const uint8_t b[4]) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
inline void Split(uint32_t v, uint8_t b[4]) {
    b[0] = uint8_t(v >> 24), b[1] = uint8_t(v >> 16), b[2] = uint8_t(v >> 8), b[3] = uint8_t(v);
}

}  // namespace netlog
