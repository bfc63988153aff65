// The system-wide colour value: a tag in bits 31-28 says how the low bits
// read; tag 0 is already a pixel value. Pixels are stored least significant
// byte first, rows directly after each other.
#pragma once

#include <cstdint>

namespace colour {
constexpr uint32_t kOff = 0x0FFFFFE0;
constexpr uint32_t kFullOn = 0x0FFFFFE7;
// As a pixel the transparent key of the depth; as the colour of a copy it
// asks for a transparent copy.
constexpr uint32_t kDefault = 0x0FFFFFFF;
constexpr uint32_t kVerticalGradient = 0x0FFFFFEE;
constexpr uint32_t kHorizontalGradient = 0x0FFFFFEF;
constexpr uint32_t kInvert = 0x0FFFFFF7;

// The transparent key of one-byte pixels, and the 16-bit key every caller
// passes for wider ones (the default pixel 0x0421 read high byte first).
constexpr uint8_t kKey8 = 133;
constexpr uint16_t kKey16 = 0x2104;

// A colour value as a pixel value of the depth; invert stays kInvert.
// Wider results keep their tag: writers store only the depth's bytes.
uint32_t ToPixel(uint32_t value, uint8_t depth);

// Bytes one pixel of the depth takes (0 for depth 0).
constexpr int BytesPerPixel(uint8_t depth) { return (depth + 7) / 8; }
}  // namespace colour
