// The colour blends (fade and the gradient transitions) and the rotations:
// they compute pixels, so they read and write the images' bytes directly,
// always inside the window and inside every image they touch.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "display/effect.h"
#include "display/effect_op.h"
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

// Depth 24 with a factor below 1 and d below 256: (|n - o|·k) / d as a
// multiply by the rounded-up reciprocal 2^24 / d, which is exact for every
// numerator below 255·d, in 32 bits, so that the compiler can vectorise it.
void BlendBytes24(uint8_t* __restrict out, const uint8_t* __restrict o, const uint8_t* __restrict n, I bytes,
                  uint32_t k, uint32_t d) {
    const uint32_t reciprocal = ((1u << 24) + d - 1) / d;
    for (I i = 0; i < bytes; ++i) {
        const int delta = int{n[i]} - int{o[i]};
        const uint32_t a = static_cast<uint32_t>(delta < 0 ? -delta : delta) * k;
        const int q = static_cast<int>((a * reciprocal) >> 24);
        out[i] = static_cast<uint8_t>(delta < 0 ? o[i] - q : o[i] + q);
    }
}

void BlendRect(const raster::View& out, const raster::View& o, const raster::View& n, I x, I y, I w, I h, I k, I d) {
    if (!Common(out, o, n, x, y, w, h)) return;
    if (out.depth == 24 && k >= 0 && k < d && d < 256) {
        // Rows may share a buffer with the old picture (work as shown): go
        // through a row buffer then.
        for (I r = y; r < y + h; ++r) {
            uint8_t* t = out.At(x, r);
            const uint8_t* op = o.At(x, r);
            const uint8_t* np = n.At(x, r);
            if (t == op || t == np) {
                uint8_t row[3 * 1024];
                for (I done = 0; done < 3 * w; done += static_cast<I>(sizeof row)) {
                    const I part = std::min<I>(static_cast<I>(sizeof row), 3 * w - done);
                    BlendBytes24(row, op + done, np + done, part, static_cast<uint32_t>(k), static_cast<uint32_t>(d));
                    std::memcpy(t + done, row, static_cast<size_t>(part));
                }
            } else {
                BlendBytes24(t, op, np, 3 * w, static_cast<uint32_t>(k), static_cast<uint32_t>(d));
            }
        }
        return;
    }
    for (I r = y; r < y + h; ++r)
        for (I col = x; col < x + w; ++col) BlendPixel(out.depth, out.At(col, r), o.At(col, r), n.At(col, r), k, d);
}

bool SameDepth(const raster::View& a, const raster::View& b, const raster::View& c) {
    return a.Usable() && b.Usable() && c.Usable() && a.depth == b.depth && b.depth == c.depth;
}

// One tile row of a rotation: each pixel takes the incoming's pixel at its
// source point when that lies in [x0, x1) x [y0, y1), else the old pixel.
// Along a row the source coordinates are monotonic (a float times a fixed
// factor plus a fixed term, then truncated), so the inside pixels are one
// run: find its ends, copy the old bytes around it and gather only the run.
template <int Bpp>
void TurnedRow(uint8_t* out, const uint8_t* oldRow, const raster::View& nv, const int32_t* sxs, const int32_t* sys,
               int32_t n, I x0, I x1, I y0, I y1) {
    const auto inside = [&](int32_t i) { return sxs[i] >= x0 && sxs[i] < x1 && sys[i] >= y0 && sys[i] < y1; };
    int32_t a = 0;
    while (a < n && !inside(a)) ++a;
    int32_t b = n;
    while (b > a && !inside(b - 1)) --b;
    // Gathered into a row buffer first: stores into the work image right
    // before loads from an image laid out alike would stall on their
    // matching low address bits.
    uint8_t row[64 * Bpp + 1];
    std::memcpy(row, oldRow, static_cast<size_t>(a) * Bpp);
    const uint8_t* const nd = nv.data;
    const I ns = nv.stride;
    // A 3-byte pixel is moved as 4 bytes (the spare byte is overwritten by
    // the next pixel or dropped) except at the image's very end.
    const uint8_t* const end = nd + nv.height * ns;
    for (int32_t i = a; i < b; ++i) {
        const uint8_t* from = nd + sys[i] * ns + static_cast<I>(sxs[i]) * Bpp;
        if (Bpp == 3 && from + 4 <= end)
            std::memcpy(row + i * Bpp, from, 4);
        else
            for (int k = 0; k < Bpp; ++k) row[i * Bpp + k] = from[k];
    }
    std::memcpy(row + b * Bpp, oldRow + b * Bpp, static_cast<size_t>(n - b) * Bpp);
    std::memcpy(out, row, static_cast<size_t>(n) * Bpp);
}
}  // namespace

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
    I px = x, py = y + h, angle = 0;
    switch (mode) {
        case 1:
            px = x + w / 2;
            py = y + h / 2;
            angle = 175 + 5 * s;
            break;
        case 2:
            px = x + w / 2;
            py = y + h / 2;
            angle = 185 - 5 * s;
            break;
        case 3: angle = 270 + 5 * s; break;
        case 4: angle = -5 * s; break;
        case 5:
            px = x + w;
            angle = 90 - 5 * s;
            break;
        default:
            px = x + w;
            angle = 5 * s;
            break;
    }
    const float radians = static_cast<float>(angle) * 3.141592f / 180.0f;
    const float sn = sinf(radians), cs = cosf(radians);
    const raster::View wv = raster::Of(work), ov = raster::Of(old), nv = raster::Of(in);
    I cx0 = x, cy0 = y, cw = w, ch = h;
    if (!Common(wv, ov, nv, cx0, cy0, cw, ch)) return;
    const bool direct = SameDepth(wv, ov, nv);
    if (!direct) Copy(c, work, x, y, w, h, old, x, y);
    // Tiles keep the turned reads near each other in the incoming; within a
    // tile row the source points are computed in a loop the compiler can
    // vectorise, then the pixels are copied.
    constexpr I kTileW = 64, kTileH = 32;
    int32_t sxs[kTileW], sys[kTileW];
    float ucs[kTileW], usn[kTileW];
    for (I t0 = cy0; t0 < cy0 + ch; t0 += kTileH) {
        for (I b0 = cx0; b0 < cx0 + cw; b0 += kTileW) {
            const int32_t n = static_cast<int32_t>(std::min(kTileW, cx0 + cw - b0));
            const int32_t first = static_cast<int32_t>(b0 - px - 1);
            // The column products are the same on every row of the tile:
            // computed once, they round exactly as they would per pixel.
            for (int32_t i = 0; i < n; ++i) {
                const float u = static_cast<float>(first + i);
                ucs[i] = u * cs;
                usn[i] = -u * sn;
            }
            for (I r = t0; r < std::min(t0 + kTileH, cy0 + ch); ++r) {
                const float v = static_cast<float>(r - py - 1);
                const float tv = static_cast<float>(static_cast<int32_t>(v * sn));
                const float tc = static_cast<float>(static_cast<int32_t>(v * cs));
                const int32_t pxi = static_cast<int32_t>(px), pyi = static_cast<int32_t>(py);
                for (int32_t i = 0; i < n; ++i) {
                    sxs[i] = pxi + static_cast<int32_t>(ucs[i] + tv);
                    sys[i] = pyi + static_cast<int32_t>(usn[i] + tc);
                }
                if (direct) {
                    const I x1 = std::min(x + w, nv.width), y1 = std::min(y + h, nv.height);
                    switch (wv.bpp) {
                        case 3: TurnedRow<3>(wv.At(b0, r), ov.At(b0, r), nv, sxs, sys, n, x, x1, y, y1); break;
                        case 1: TurnedRow<1>(wv.At(b0, r), ov.At(b0, r), nv, sxs, sys, n, x, x1, y, y1); break;
                        case 2: TurnedRow<2>(wv.At(b0, r), ov.At(b0, r), nv, sxs, sys, n, x, x1, y, y1); break;
                        default: TurnedRow<4>(wv.At(b0, r), ov.At(b0, r), nv, sxs, sys, n, x, x1, y, y1); break;
                    }
                    continue;
                }
                for (int32_t i = 0; i < n; ++i) {
                    const I col = b0 + i, sx = sxs[i], sy = sys[i];
                    if (sx >= x && sx < x + w && sy >= y && sy < y + h && sx < nv.width && sy < nv.height)
                        BitBltIt(work, static_cast<int>(col), static_cast<int>(r), 1, 1, in, static_cast<int>(sx),
                                 static_cast<int>(sy), 0, 0x2104);
                }
            }
        }
    }
}

void CEffect::RotateCenterCW(ARGS, CImage* spare) {
    Rotate(1, x_, y_, h_, w_, s_, spare ? spare : old, work, in);
    (void)k_;
}
void CEffect::RotateCenterCCW(ARGS, CImage* spare) {
    Rotate(2, x_, y_, h_, w_, s_, spare ? spare : old, work, in);
    (void)k_;
}
void CEffect::RotateLeftCW(ARGS) {
    Rotate(3, x_, y_, h_, w_, s_, old, work, in);
    (void)k_;
}
void CEffect::RotateLeftCCW(ARGS) {
    Rotate(4, x_, y_, h_, w_, s_, old, work, in);
    (void)k_;
}
void CEffect::RotateRightCCW(ARGS) {
    Rotate(6, x_, y_, h_, w_, s_, old, work, in);
    (void)k_;
}
void CEffect::RotateRightCW(ARGS) {
    Rotate(5, x_, y_, h_, w_, s_, old, work, in);
    (void)k_;
}
