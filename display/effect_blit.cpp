// The catalogue's clipped writes: every copy and fill of an operation stays
// inside its window and inside both images, so one window never draws into
// another and no block operation sees a corner outside an image.
#include <algorithm>

#include "display/effect.h"
#include "display/render_colour.h"

namespace {

// Narrows [t, t + n) so that it lies in [lo, hi); returns false when empty.
bool Narrow(int64_t& t, int64_t& n, int64_t lo, int64_t hi) {
    const int64_t a = std::max(t, lo), b = std::min(t + n, hi);
    t = a;
    n = b - a;
    return n > 0;
}

}  // namespace

void CEffect::Copy(const Clip& c, CImage* work, int64_t tx, int64_t ty, int64_t w, int64_t h, CImage* source,
                   int64_t sx, int64_t sy) {
    if (work == nullptr || source == nullptr || w <= 0 || h <= 0) return;
    const int64_t dx = sx - tx, dy = sy - ty;
    if (!Narrow(tx, w, c.x, c.x + c.w) || !Narrow(ty, h, c.y, c.y + c.h)) return;
    if (!Narrow(tx, w, 0, work->width) || !Narrow(ty, h, 0, work->height)) return;
    if (!Narrow(tx, w, -dx, source->width - dx) || !Narrow(ty, h, -dy, source->height - dy)) return;
    BitBltIt(work, static_cast<int>(tx), static_cast<int>(ty), static_cast<unsigned>(w), static_cast<unsigned>(h),
             source, static_cast<int>(tx + dx), static_cast<int>(ty + dy), 0, colour::kKey16);
}

void CEffect::Fill(const Clip& c, CImage* work, int64_t tx, int64_t ty, int64_t w, int64_t h, uint32_t colour) {
    if (work == nullptr || w <= 0 || h <= 0) return;
    if (!Narrow(tx, w, c.x, c.x + c.w) || !Narrow(ty, h, c.y, c.y + c.h)) return;
    if (!Narrow(tx, w, 0, work->width) || !Narrow(ty, h, 0, work->height)) return;
    PatBltIt(work, static_cast<int>(tx), static_cast<int>(ty), static_cast<unsigned>(w), static_cast<unsigned>(h),
             colour);
}

void CEffect::CopyMasked(const Clip& c, CImage* work, CImage* source, const uint16_t* rows, unsigned count) {
    if (work == nullptr || source == nullptr || count == 0) return;
    int64_t tx = c.x, ty = c.y, w = c.w, h = c.h;
    if (!Narrow(tx, w, 0, std::min(work->width, source->width)) ||
        !Narrow(ty, h, 0, std::min(work->height, source->height)))
        return;
    // The mask image: one word per row, high byte first, anchored to the
    // image's row 0 (row r uses word r mod count).
    uint8_t bytes[32];
    for (unsigned i = 0; i < count; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(rows[i] >> 8);
        bytes[2 * i + 1] = static_cast<uint8_t>(rows[i]);
    }
    CImage mask;
    mask.width = 2;
    mask.height = static_cast<uint16_t>(count);
    mask.bitsPerPixel = 8;
    mask.bytesPerPixel = 1;
    mask.empty = 0;
    mask.data = bytes;
    mask.length = 2 * count;
    MaskBltIt(work, static_cast<int>(tx), static_cast<int>(ty), static_cast<unsigned>(w), static_cast<unsigned>(h),
              source, static_cast<int>(tx), static_cast<int>(ty), &mask, 0, 0, 0);
}
