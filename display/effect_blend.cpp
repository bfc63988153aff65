// The colour blends (fade and the gradient transitions) and the rotations:
// they compute pixels, so they read and write the images' bytes directly,
// always inside the window and inside every image they touch.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "display/effect.h"
#include "display/render_raster.h"

namespace {
using I = int64_t;

// o moved towards n by num / den; a factor of 1 or more gives n, so the
// result always lies between the two.
inline int Towards(int o, int n, I num, I den) {
    if (num >= den) return n;
    return o + static_cast<int>(static_cast<I>(n - o) * num / den);
}

// One pixel of the depth blended from old towards new by k / d (depth 8
// moves half as far, depth 6 twice as far).
void BlendPixel(uint8_t depth, uint8_t* out, const uint8_t* o, const uint8_t* n, I k, I d) {
    switch (depth) {
    case 24:
        for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(Towards(o[i], n[i], k, d));
        break;
    case 15: {
        const unsigned ov = o[0] | (o[1] << 8), nv = n[0] | (n[1] << 8);
        unsigned r = 0;
        for (int shift = 0; shift <= 10; shift += 5)
            r |= static_cast<unsigned>(Towards((ov >> shift) & 31, (nv >> shift) & 31, k, d)) << shift;
        out[0] = static_cast<uint8_t>(r);
        out[1] = static_cast<uint8_t>(r >> 8);
        break;
    }
    case 8: {
        unsigned r = 0;
        for (int shift = 0; shift <= 4; shift += 4) {
            const int ol = (o[0] >> shift) & 15, nl = (n[0] >> shift) & 15;
            r |= static_cast<unsigned>(ol + ((nl - ol) / 2) / static_cast<int>(d)) << shift;
        }
        out[0] = static_cast<uint8_t>(r);
        break;
    }
    default:  // 6
        out[0] = static_cast<uint8_t>(Towards(o[0], n[0], 2, d) & 0x3F);
        break;
    }
}

bool Blends(uint8_t depth) { return depth == 24 || depth == 15 || depth == 8 || depth == 6; }

// The part of the rectangle inside all three images.
bool Common(const raster::View& a, const raster::View& b, const raster::View& c, I& x, I& y, I& w, I& h) {
    const I x1 = std::min({x + w, a.width, b.width, c.width}), y1 = std::min({y + h, a.height, b.height, c.height});
    x = std::max<I>(x, 0);
    y = std::max<I>(y, 0);
    w = x1 - x;
    h = y1 - y;
    return w > 0 && h > 0;
}

void BlendRect(const raster::View& out, const raster::View& o, const raster::View& n, I x, I y, I w, I h, I k,
               I d) {
    if (!Common(out, o, n, x, y, w, h)) return;
    for (I r = y; r < y + h; ++r)
        for (I col = x; col < x + w; ++col) BlendPixel(out.depth, out.At(col, r), o.At(col, r), n.At(col, r), k, d);
}

bool SameDepth(const raster::View& a, const raster::View& b, const raster::View& c) {
    return a.Usable() && b.Usable() && c.Usable() && a.depth == b.depth && b.depth == c.depth;
}

}  // namespace

#define ARGS unsigned x_, unsigned y_, unsigned h_, unsigned w_, unsigned s_, unsigned k_, CImage* old, \
             CImage* work, CImage* in

void CEffect::Fade(ARGS) {
    const I x = x_, y = y_, h = h_, w = w_, s = s_, k = k_;
    const Clip c{x, y, w, h};
    if (s % 2 == 1) {
        Copy(c, work, x, y, w, h, old, x, y);
        return;
    }
    const I d = (31 - s) / 2;
    const raster::View wv = raster::Of(work), ov = raster::Of(old), nv = raster::Of(in);
    if (d < 1 || !SameDepth(wv, ov, nv) || !Blends(wv.depth)) {
        Copy(c, work, x, y, w, h, in, x, y);
        return;
    }
    BlendRect(wv, ov, nv, x, y, w, h, k, d);
}

void CEffect::GradientTransition(unsigned direction, ARGS) {
    const I x = x_, y = y_, h = h_, w = w_, s = s_, k = k_;
    const Clip c{x, y, w, h};
    const raster::View wv = raster::Of(work), ov = raster::Of(old), nv = raster::Of(in);
    const I size = direction <= 1 ? (work ? I{work->height} : 0) : (work ? I{work->width} : 0);
    const I d = (size - s) / 2;
    if (d < 1 || !SameDepth(wv, ov, nv) || !Blends(wv.depth)) {
        Copy(c, work, x, y, w, h, in, x, y);
        return;
    }
    Copy(c, work, x, y, w, h, old, x, y);
    switch (direction) {
    case 0: BlendRect(wv, ov, nv, x, y + h - std::min(s, h), w, std::min(s, h), k, d); break;
    case 1: BlendRect(wv, ov, nv, x, y, w, std::min(s, h), k, d); break;
    case 2: BlendRect(wv, ov, nv, x + w - std::min(s, w), y, std::min(s, w), h, k, d); break;
    default: BlendRect(wv, ov, nv, x, y, std::min(s, w), h, k, d); break;
    }
}
void CEffect::GradientUpTransition(ARGS) { GradientTransition(0, x_, y_, h_, w_, s_, k_, old, work, in); }
void CEffect::GradientDownTransition(ARGS) { GradientTransition(1, x_, y_, h_, w_, s_, k_, old, work, in); }
void CEffect::GradientLeftTransition(ARGS) { GradientTransition(2, x_, y_, h_, w_, s_, k_, old, work, in); }
void CEffect::GradientRightTransition(ARGS) { GradientTransition(3, x_, y_, h_, w_, s_, k_, old, work, in); }

// Each window pixel takes the incoming's pixel at its turned source point,
// or the old picture's own pixel when that point falls outside the window.
// Single precision throughout (no fused multiply-add: the build forbids
// contraction), so every build draws the same pixels.
void CEffect::Rotate(unsigned mode, unsigned x_, unsigned y_, unsigned h_, unsigned w_, unsigned s_, CImage* old,
                     CImage* work, CImage* in) {
    const I x = x_, y = y_, h = h_, w = w_, s = s_;
    const Clip c{x, y, w, h};
    const I last = mode <= 2 ? 36 : 18;
    if (s == last) {
        Copy(c, work, x, y, w, h, in, x, y);
        return;
    }
    Copy(c, work, x, y, w, h, old, x, y);
    I px = x, py = y + h, angle = 0;
    switch (mode) {
    case 1: px = x + w / 2; py = y + h / 2; angle = 175 + 5 * s; break;
    case 2: px = x + w / 2; py = y + h / 2; angle = 185 - 5 * s; break;
    case 3: angle = 270 + 5 * s; break;
    case 4: angle = -5 * s; break;
    case 5: px = x + w; angle = 90 - 5 * s; break;
    default: px = x + w; angle = 5 * s; break;
    }
    const float radians = static_cast<float>(angle) * 3.141592f / 180.0f;
    const float sn = sinf(radians), cs = cosf(radians);
    const raster::View wv = raster::Of(work), ov = raster::Of(old), nv = raster::Of(in);
    const bool direct = SameDepth(wv, ov, nv);
    I cx0 = x, cy0 = y, cw = w, ch = h;
    if (!Common(wv, ov, nv, cx0, cy0, cw, ch)) return;
    for (I r = cy0; r < cy0 + ch; ++r) {
        const float v = static_cast<float>(r - py - 1);
        const I tv = static_cast<I>(v * sn), tc = static_cast<I>(v * cs);
        for (I col = cx0; col < cx0 + cw; ++col) {
            const float u = static_cast<float>(col - px - 1);
            const I sx = px + static_cast<I>(u * cs + static_cast<float>(tv));
            const I sy = py + static_cast<I>(-u * sn + static_cast<float>(tc));
            if (sx < x || sx >= x + w || sy < y || sy >= y + h || sx >= nv.width || sy >= nv.height) continue;
            if (direct)
                std::memcpy(wv.At(col, r), nv.At(sx, sy), static_cast<size_t>(wv.bpp));
            else
                BitBltIt(work, static_cast<int>(col), static_cast<int>(r), 1, 1, in, static_cast<int>(sx),
                         static_cast<int>(sy), 0, 0x2104);
        }
    }
}

void CEffect::RotateCenterCW(ARGS, CImage* spare) { Rotate(1, x_, y_, h_, w_, s_, spare ? spare : old, work, in); (void)k_; }
void CEffect::RotateCenterCCW(ARGS, CImage* spare) { Rotate(2, x_, y_, h_, w_, s_, spare ? spare : old, work, in); (void)k_; }
void CEffect::RotateLeftCW(ARGS) { Rotate(3, x_, y_, h_, w_, s_, old, work, in); (void)k_; }
void CEffect::RotateLeftCCW(ARGS) { Rotate(4, x_, y_, h_, w_, s_, old, work, in); (void)k_; }
void CEffect::RotateRightCCW(ARGS) { Rotate(6, x_, y_, h_, w_, s_, old, work, in); (void)k_; }
void CEffect::RotateRightCW(ARGS) { Rotate(5, x_, y_, h_, w_, s_, old, work, in); (void)k_; }
