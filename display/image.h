// The raster unit of the display engine: message images, frame images,
// effect work images. The pixel buffer is never owned: frame buffers live
// for the life of the system, so Reset leaves the buffer and its length.
#pragma once

#include <cstdint>

class CImage {
public:
    static constexpr int kIdMax = 20;

    CImage() { Reset(); }
    ~CImage() = default;

    void Reset() {
        bitsPerPixel = 0;
        width = 0;
        height = 0;
        option = 0;
        empty = 1;
    }

    uint8_t bitsPerPixel = 0;
    // Bits per pixel divided by 8, rounded up; set with the bits.
    uint8_t bytesPerPixel = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    // 1 = the stored pixel data is zlib-compressed.
    uint8_t option = 0;
    // 1 = no pixel data loaded.
    uint8_t empty = 1;
    // Row after row; pixel (x, y) at (x + y * width) * bytesPerPixel.
    uint8_t* data = nullptr;
    uint32_t length = 0;
    char id[kIdMax + 1] = {};
};
