// The renderer's view of a CImage: the pixel buffer bounded by what the
// image really holds, with sizes signed and 64-bit so that no clipping sum
// can wrap.
#pragma once

#include <algorithm>
#include <cstdint>

#include "display/image.h"
#include "display/render_colour.h"

namespace raster {

struct View {
    uint8_t* data = nullptr;
    int64_t width = 0;
    int64_t height = 0;
    int64_t stride = 0;  // bytes per row
    int bpp = 0;
    uint8_t depth = 0;

    bool Usable() const { return data != nullptr && bpp > 0 && width > 0 && height > 0; }
    uint8_t* At(int64_t x, int64_t y) const { return data + y * stride + x * bpp; }
};

// minBpp lets a copy read a depth-0 source as bytes. A set length bounds the
// rows, so a header that claims more than the buffer holds draws less.
inline View Of(const CImage* image, int minBpp = 0) {
    View v;
    if (image == nullptr || image->data == nullptr) return v;
    v.depth = image->bitsPerPixel;
    v.bpp = std::max(colour::BytesPerPixel(v.depth), minBpp);
    if (v.bpp > 4) return View{};
    v.data = image->data;
    v.width = image->width;
    v.height = image->height;
    v.stride = v.width * v.bpp;
    if (image->length != 0 && v.stride != 0) v.height = std::min<int64_t>(v.height, image->length / v.stride);
    return v;
}

struct Rect {
    int64_t x, y, w, h;
};

// A fill's clipping: negative corners shorten the rectangle.
inline bool ClipFill(const View& v, int64_t x, int64_t y, int64_t w, int64_t h, Rect* out) {
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    x = std::min(x, v.width);
    y = std::min(y, v.height);
    w = std::min(w, v.width - x);
    h = std::min(h, v.height - y);
    *out = Rect{x, y, w, h};
    return w > 0 && h > 0;
}

inline void Store(uint8_t* p, uint32_t value, int bpp) {
    for (int i = 0; i < bpp; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void Invert(uint8_t* p, int bpp) {
    for (int i = 0; i < bpp; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

// One pixel write as SetPixel does it, with the colour already converted.
inline void Put(const View& v, int64_t x, int64_t y, uint32_t pixel) {
    if (x < 0 || y < 0 || x >= v.width || y >= v.height) return;
    uint8_t* p = v.At(x, y);
    if (pixel == colour::kInvert)
        Invert(p, v.bpp);
    else
        Store(p, pixel, v.bpp);
}

}  // namespace raster
