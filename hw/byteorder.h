// Explicit byte order for every file, wire and register record.
// Records are packed and fields may sit at odd offsets, so values are always
// assembled byte by byte; nothing here depends on the host's own order.
#pragma once

#include <cstdint>

namespace bo {

// Reads exactly two bytes from p, which must not be null; p needs no alignment, since only single
// bytes are loaded.
inline uint16_t get_be16(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    // Both bytes promote to int before the shift, so the high byte is not lost; 0x12, 0x34 gives
    // 0x1234.
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t get_be32(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    // Each shifted byte is widened to unsigned first: as a plain int, a byte of 0x80 or more
    // shifted by 24 would reach the sign bit.
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}
inline uint16_t get_le16(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t get_le32(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    // Lowest address is least significant: 0x78, 0x56, 0x34, 0x12 gives 0x12345678.
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline void put_be16(void* p, uint16_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    // The narrowing cast keeps just the low eight bits, so no mask is needed after the shift.
    b[0] = uint8_t(v >> 8);
    b[1] = uint8_t(v);
}
inline void put_be32(void* p, uint32_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}
inline void put_le16(void* p, uint16_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
}
inline void put_le32(void* p, uint32_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v >> 16);
    b[3] = uint8_t(v >> 24);
}

// Offset forms, for fields inside a record.
inline uint16_t get_be16(const void* p, unsigned off) { return get_be16(static_cast<const uint8_t*>(p) + off); }
// The offset counts bytes whatever p points to, and is not checked against the record's size.
inline uint32_t get_be32(const void* p, unsigned off) { return get_be32(static_cast<const uint8_t*>(p) + off); }
inline uint16_t get_le16(const void* p, unsigned off) { return get_le16(static_cast<const uint8_t*>(p) + off); }
inline uint32_t get_le32(const void* p, unsigned off) { return get_le32(static_cast<const uint8_t*>(p) + off); }
// Offset comes before value; both are integers, so swapped arguments can still compile.
inline void put_be16(void* p, unsigned off, uint16_t v) { put_be16(static_cast<uint8_t*>(p) + off, v); }
inline void put_be32(void* p, unsigned off, uint32_t v) { put_be32(static_cast<uint8_t*>(p) + off, v); }
inline void put_le16(void* p, unsigned off, uint16_t v) { put_le16(static_cast<uint8_t*>(p) + off, v); }
inline void put_le32(void* p, unsigned off, uint32_t v) { put_le32(static_cast<uint8_t*>(p) + off, v); }

}  // namespace bo
