// Pattern reveals, the radar sweep, the wave and the hold effects (quake,
// flashes, twinkle, chasing border lamps).
#include <algorithm>

#include "display/effect.h"
#include "display/effect_masks.h"
#include "display/effect_op.h"
#include "display/render_colour.h"

namespace {
using I = int64_t;
}  // namespace

// The step's mask adds the incoming's selected pixels to what the work image
// already holds; the mask is anchored to the image. The index wraps within
// the table, so a step past its last mask reads no further.
void CEffect::Pattern(const uint16_t* table, unsigned masks, unsigned rows, unsigned x, unsigned y, unsigned h,
                      unsigned w, unsigned step, CImage* work, CImage* incoming) {
    const unsigned index = (step + masks - 1) % masks;
    CopyMasked(Clip{x, y, w, h}, work, incoming, table + index * rows, rows);
}

OP(Coalesce) {
    Pattern(effect_masks::kCoalesce, 16, 8, x_, y_, h_, w_, s_, work, in);
    (void)old, (void)k_;
}
OP(KalLargeDiamond) {
    Pattern(effect_masks::kLargeDiamond, 16, 16, x_, y_, h_, w_, s_, work, in);
    (void)old, (void)k_;
}
OP(KalSmallDiamond) {
    Pattern(effect_masks::kSmallDiamond, 8, 8, x_, y_, h_, w_, s_, work, in);
    (void)old, (void)k_;
}
OP(KalSpiral) {
    Pattern(effect_masks::kSpiral, 16, 8, x_, y_, h_, w_, s_, work, in);
    (void)old, (void)k_;
}
OP(KalZigZag) {
    Pattern(effect_masks::kZigZag, 16, 8, x_, y_, h_, w_, s_, work, in);
    (void)old, (void)k_;
}
OP(KalDiagonal) {
    Pattern(effect_masks::kDiagonal, 8, 8, x_, y_, h_, w_, s_, work, in);
    (void)old, (void)k_;
}

namespace {
// The radar line's horizontal distance from the vertical ray at row j of a
// quadrant, for the runs 4, 2, 1¼, 1 and ½ columns per row.
I RadarRun(int which, I j) {
    switch (which) {
        case 0: return 4 * j;
        case 1: return 2 * j;
        case 2: return j + j / 4;  // one column per row, one more at every fourth
        case 3: return j;
        default: return j / 2;  // one column per two rows
    }
}
}  // namespace

OP(Radar) {
    SETUP;
    Copy(c, work, x, y, w, h, old, x, y);
    // The last step (past the four quadrants) leaves the whole incoming.
    if (s >= 24) {
        Copy(c, work, x, y, w, h, in, x, y);
        return;
    }
    const I quadrant = s / 6, i = s % 6, hw = w / 2, hh = h / 2;
    if (i == 5) {
        const I qx = (quadrant == 0 || quadrant == 3) ? cx : cx - hw;
        const I qy = quadrant <= 1 ? cy : cy - hh;
        Copy(c, work, qx, qy, hw, hh, in, qx, qy);
        return;
    }
    // Right-bottom and left-top sweep away from the horizontal ray, the
    // other two towards it.
    const int which = (quadrant == 0 || quadrant == 2) ? static_cast<int>(i) : static_cast<int>(4 - i);
    for (I j = 0; j < hh; ++j) {
        const I f = RadarRun(which, j);
        I row = 0, from = 0, to = 0;
        switch (quadrant) {
            case 0:
                row = cy + j;
                from = cx + f;
                to = x + w;
                break;
            case 1:
                row = cy + j;
                from = cx - f;
                to = cx;
                break;
            case 2:
                row = cy - 1 - j;
                from = x;
                to = cx - f;
                break;
            default:
                row = cy - 1 - j;
                from = cx;
                to = cx + f;
                break;
        }
        Copy(c, work, from, row, to - from, 1, in, from, row);
    }
}

OP(Wave) {
    SETUP;
    I start = x, n = s;
    if (s > h) {
        Copy(c, work, x, y, s - h, h, in, x, y);
        start = x + s - h;
        n = h;
    }
    for (I i = 0; i < n; ++i) {
        const I column = start + i;
        Copy(c, work, column, y + h - s + (start - x) + i, 1, n - i, in, column, y);
    }
}

OP(Quake) {
    SETUP;
    const I j = s % 3;
    Fill(c, work, x, y, w, h, colour::kOff);
    Copy(c, work, x, y, w - j, h - j, in, x + j, y + j);
}

void CEffect::Flash(unsigned x_, unsigned y_, unsigned h_, unsigned w_, unsigned step, CImage* work, CImage* incoming,
                    uint32_t fill) {
    const I x = x_, y = y_, h = h_, w = w_;
    const Clip c{x, y, w, h};
    if (fill == colour::kInvert || step % 2 == 0) Copy(c, work, x, y, w, h, incoming, x, y);
    if (step % 2 == 1) Fill(c, work, x, y, w, h, fill);
}
OP(FlashOff) {
    Flash(x_, y_, h_, w_, s_, work, in, colour::kOff);
    (void)old, (void)k_;
}
OP(FlashOn) {
    Flash(x_, y_, h_, w_, s_, work, in, colour::kFullOn);
    (void)old, (void)k_;
}
OP(FlashInvert) {
    Flash(x_, y_, h_, w_, s_, work, in, colour::kInvert);
    (void)old, (void)k_;
}

OP(Twinkle) {
    SETUP;
    if (static_cast<uint32_t>(s_) == m_twinkleLastStep) return;
    m_twinkleLastStep = s_;
    Fill(c, work, x, y, w, h, colour::kOff);
    const uint16_t* table = effect_masks::kTwinkleAndLargeDiamond;
    // "Tile x" is read as the tile's column number within the window (0, 1,
    // 2, ... from the window's left edge), so neighbouring tiles differ.
    I row = 0;
    for (I ty = y; ty < y + h; ty += 16, ++row) {
        I column = 0;
        for (I tx = x; tx < x + w; tx += 16, ++column) {
            const unsigned start = 16u * static_cast<unsigned>(Rand() % 16) + static_cast<unsigned>(column % 16);
            // The mask is anchored to the image's rows: rotate the tile's
            // words so that its first row meets the tile's first image row.
            uint16_t words[16];
            for (unsigned r = 0; r < 16; ++r) words[(ty + r) % 16] = table[start + r];
            const I tw = std::min<I>(16, x + w - tx), th = std::min<I>(16, y + h - ty);
            CopyMasked(Clip{tx, ty, tw, th}, work, in, words, 16);
        }
    }
    (void)row;
}

void CEffect::Bijou(unsigned x_, unsigned y_, unsigned h_, unsigned w_, unsigned step, CImage* work, CImage* incoming,
                    unsigned thickness, bool clockwise) {
    const I x = x_, y = y_, h = h_, w = w_, t = thickness, p = 4 * t;
    const I s = t == 1 ? I{step} : 2 * I{step};
    const Clip c{x, y, w, h};
    Copy(c, work, x, y, w, h, incoming, x, y);
    Fill(c, work, x, y, w, t, colour::kOff);
    Fill(c, work, x, y + h - t, w, t, colour::kOff);
    Fill(c, work, x, y, t, h, colour::kOff);
    Fill(c, work, x + w - t, y, t, h, colour::kOff);
    auto lamp = [&](I lx, I ly) { Fill(c, work, lx, ly, t, t, colour::kFullOn); };
    // Lamps moving right along a row (or down a column) from an offset, and
    // lamps moving left (or up) from the far end.
    auto forwardTop = [&](I off) {
        for (I j = 0; x + j * p < x + w - off; ++j) lamp(x + off + j * p, y);
    };
    auto backwardTop = [&](I off) {
        for (I j = 0; x + w - t - j * p > x + p; ++j) lamp(x + w - t - off - j * p, y);
    };
    auto downColumn = [&](I column, I off) {
        for (I j = 0; y + j * p < y + h - off; ++j) lamp(column, y + off + j * p);
    };
    auto upColumn = [&](I column, I off) {
        for (I j = 0; y + h - t - j * p > y + p; ++j) lamp(column, y + h - t - off - j * p);
    };
    if (clockwise) {
        forwardTop(s % p);
        upColumn(x, s % p);
        downColumn(x + w - t, (s + t) % p);
        const I off = (s + 3 * t) % p;
        for (I j = 0; x + w - t - j * p > x + p; ++j) lamp(x + w - t - off - j * p, y + h - t);
    } else {
        backwardTop((s + t) % p);
        downColumn(x, (s + t) % p);
        upColumn(x + w - t, s % p);
        const I off = (s + 2 * t) % p;
        I j = 0;
        do {
            lamp(x + off + j * p, y + h - t);
            ++j;
        } while (x + j * p < x + w - off);
    }
}
OP(BijouSCW) {
    Bijou(x_, y_, h_, w_, s_, work, in, 1, true);
    (void)old, (void)k_;
}
OP(BijouSCCW) {
    Bijou(x_, y_, h_, w_, s_, work, in, 1, false);
    (void)old, (void)k_;
}
OP(BijouDCW) {
    Bijou(x_, y_, h_, w_, s_, work, in, 2, true);
    (void)old, (void)k_;
}
OP(BijouDCCW) {
    Bijou(x_, y_, h_, w_, s_, work, in, 2, false);
    (void)old, (void)k_;
}
