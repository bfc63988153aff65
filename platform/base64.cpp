/*
 * Converts between bytes and Base64 text by packing each group, three bytes or four characters,
 * into a 24-bit value and cutting it up again. Both directions check the capacity before they
 * write.
 */
#include "platform/base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kEncode[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kEncode, built at compile time. Characters outside the alphabet keep 0, the same
// value as 'A'.
constexpr std::array<uint8_t, 128> make_decode_table() {
    std::array<uint8_t, 128> t{};
    for (int i = 0; i < 64; ++i) t[size_t(kEncode[i])] = uint8_t(i);
    return t;
}
constexpr std::array<uint8_t, 128> kDecode = make_decode_table();

uint32_t sextet(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 128 ? kDecode[u] : 0;
}

}  // namespace

int encode_base64(const unsigned char* source, char* destination, int length, size_t capacity) {
    if (length < 0) return -1;
    if (length == 0) return 0;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    size_t out_len = (size_t(length) + 2) / 3 * 4;
    if (out_len + 1 > capacity) return -1;
    char* d = destination;
    for (int i = 0; i < length; i += 3) {
        // Bytes present in this group. Missing ones stay zero in v and show as '=': the single
        // byte 0x4D becomes "TQ==".
        int n = length - i < 3 ? length - i : 3;
        uint32_t v = uint32_t(source[i]) << 16;
        if (n > 1) v |= uint32_t(source[i + 1]) << 8;
        if (n > 2) v |= source[i + 2];
        *d++ = kEncode[v >> 18 & 63];
        *d++ = kEncode[v >> 12 & 63];
        *d++ = n > 1 ? kEncode[v >> 6 & 63] : '=';
        *d++ = n > 2 ? kEncode[v & 63] : '=';
    }
    *d = '\0';
    return int(out_len);
}

int decode_base64(const char* source, unsigned char* destination, int length, size_t capacity) {
    if (length < 0) return -1;
    if (length == 0) return 0;
    size_t groups = size_t(length) / 4;
    // Padding is not subtracted: "TQ==" gives the three bytes 4D 00 00, so the caller must know
    // the true length.
    size_t out_len = groups * 3;
    if (out_len + 1 > capacity) return -1;
    unsigned char* d = destination;
    for (size_t g = 0; g < groups; ++g) {
        const char* s = source + g * 4;
        uint32_t v = sextet(s[0]) << 18 | sextet(s[1]) << 12 | sextet(s[2]) << 6 | sextet(s[3]);
        *d++ = uint8_t(v >> 16);
        *d++ = uint8_t(v >> 8);
        *d++ = uint8_t(v);
    }
    *d = 0;
    return int(out_len);
}
