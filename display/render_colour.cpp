#include "display/render_colour.h"

namespace colour {

namespace {

// Tags 4-6: bit 0 red on, bit 1 green on, bit 2 blue on.
uint32_t FromOnBits(uint32_t v, uint8_t depth) {
    const bool red = v & 1, green = v & 2, blue = v & 4;
    switch (depth) {
        case 6: return red ? 63 : 0;
        case 8: return (red ? 0xF0u : 0) | (green ? 0x0Fu : 0);
        case 15: return (red ? 0xFC00u : 0) | (green ? 0x03E0u : 0) | (blue ? 0x001Fu : 0);
        default: return (red ? 0xFF0000u : 0) | (green ? 0x00FF00u : 0) | (blue ? 0x0000FFu : 0);
    }
}

}  // namespace

uint32_t ToPixel(uint32_t v, uint8_t depth) {
    // Invert is a fill mode, not a colour: it must survive every depth
    // (converted it would fill 0xF7 at the one-byte depths).
    if (v == kInvert) return kInvert;
    if (v == kOff) return 0;
    if (v == kFullOn) {
        switch (depth) {
            case 6: return 63;
            case 8: return 255;
            case 15: return 0xFFFF;
            case 24: return 0xFFFFFF;
            default: return 7;
        }
    }
    if (v == kDefault) return (depth == 15 || depth == 24) ? 0x0421 : kKey8;
    if (depth != 6 && depth != 8 && depth != 15 && depth != 24) return v;

    switch (v >> 28) {
        case 1:  // RGB32K: red 14-10, green 9-5, blue 4-0
            if (depth == 6) return (v >> 9) & 0xFE;
            if (depth == 8) return ((v >> 7) & 0xF0) | ((v >> 6) & 0x0F);
            // Each 5-bit level widened to 8 bits, as a 15-bit image pixel is;
            // the 15 bits as they stand would read as green and blue.
            if (depth == 24) return ((v & 0x7C00) << 9) | ((v & 0x03E0) << 6) | ((v & 0x001F) << 3);
            return v;
        case 2:  // TRI256: red level 7-4, green level 3-0
            if (depth == 6) return (v >> 2) & 0x3C;
            if (depth == 8) return v & 0xFF;
            if (depth == 15) return ((v & 0xF0) << 7) | ((v & 0x0F) << 6);
            return ((v & 0xF0) << 16) | ((v & 0x0F) << 12);
        case 3:  // MONO64: level 5-0
            if (depth == 6) return v & 0xFF;
            if (depth == 8) return (v & 0x3C) << 2;
            // The level's low bit goes to bit 15, as a copy from depth 6 puts it.
            if (depth == 15) return ((v & 0x3E) << 9) | ((v & 1) << 15);
            return (v & 0x3F) << 18;
        case 4:
        case 5:
        case 6: return FromOnBits(v, depth);
        default:
            if (depth == 6 || depth == 8) return v & 0xFF;
            return v;
    }
}

}  // namespace colour
