// Moves, wipes and reveals: rolls, scrolls, unveils, wipes, diamond wipes,
// splices, venetian blinds, zooms, page turns, the slot machine, Change and
// Blank. Each draws its whole window: the parts of the old picture that stay
// are copied in place first, then what moves or comes in.
#include <algorithm>

#include "display/effect.h"
#include "display/effect_op.h"
#include "display/render_colour.h"

namespace {
using I = int64_t;
}  // namespace

OP(Change) {
    SETUP;
    Copy(c, work, x, y, w, h, in, x, y);
}

OP(Blank) {
    SETUP;
    Fill(c, work, x, y, w, h, colour::kOff);
}

// Rolls: the old picture stays, the incoming slides in over it.
OP(RollLeft) {
    SETUP;
    // The window splits at column w - s. With w 64 and s 16, old columns 0-47 stay and incoming
    // columns 0-15 land at 48-63, so the incoming's left edge leads.
    Copy(c, work, x, y, w - s, h, old, x, y);
    Copy(c, work, x + w - s, y, s, h, in, x, y);
}
OP(RollRight) {
    SETUP;
    Copy(c, work, x + s, y, w - s, h, old, x + s, y);
    // Reading from x + w - s brings the incoming in right edge first.
    Copy(c, work, x, y, s, h, in, x + w - s, y);
}
OP(RollUp) {
    SETUP;
    Copy(c, work, x, y, w, h - s, old, x, y);
    Copy(c, work, x, y + h - s, w, s, in, x, y);
}
OP(RollDown) {
    SETUP;
    Copy(c, work, x, y + s, w, h - s, old, x, y + s);
    Copy(c, work, x, y, w, s, in, x, y + h - s);
}

// Scrolls: the old picture moves on by the steps per update.
OP(ScrollLeft) {
    SETUP;
    // The source is offset by k, not s, so the motion adds up only if old holds what the previous
    // update drew. With w 64, k 4 and s 12, columns 4-55 go to 0-51; column 56 is where the
    // incoming strip of step 8 began.
    Copy(c, work, x, y, w - s, h, old, x + k, y);
    Copy(c, work, x + w - s, y, s, h, in, x, y);
}
OP(ScrollRight) {
    SETUP;
    // The read starts at s - k, the left edge of what the previous step kept: with s 12 and k 4,
    // column 8 goes to 12.
    Copy(c, work, x + s, y, w - s, h, old, x + s - k, y);
    Copy(c, work, x, y, s, h, in, x + w - s, y);
}
OP(ScrollUp) {
    SETUP;
    Copy(c, work, x, y, w, h - s, old, x, y + k);
    Copy(c, work, x, y + h - s, w, s, in, x, y);
}
OP(ScrollDown) {
    SETUP;
    Copy(c, work, x, y + s, w, h - s, old, x, y + s - k);
    Copy(c, work, x, y, w, s, in, x, y + h - s);
}

// Unveils: the incoming stays in place, the old picture slides away.
OP(UnveilLeft) {
    SETUP;
    Copy(c, work, x + w - s, y, s, h, in, x + w - s, y);
    Copy(c, work, x, y, w - s, h, old, x + k, y);
}
OP(UnveilRight) {
    SETUP;
    Copy(c, work, x, y, s, h, in, x, y);
    Copy(c, work, x + s, y, w - s, h, old, x + s - k, y);
}
OP(UnveilUp) {
    SETUP;
    Copy(c, work, x, y + h - s, w, s, in, x, y + h - s);
    Copy(c, work, x, y, w, h - s, old, x, y + k);
}
OP(UnveilDown) {
    SETUP;
    Copy(c, work, x, y, w, s, in, x, y);
    Copy(c, work, x, y + s, w, h - s, old, x, y + s - k);
}
OP(UnveilIn) {
    SETUP;
    Copy(c, work, x, y, s, h, in, x, y);
    Copy(c, work, x + w - s, y, s, h, in, x + w - s, y);
    // The halves close on the centre: the left one reads k columns to its left, the right one k to
    // its right, and what reaches cx is lost.
    Copy(c, work, x + s, y, w / 2 - s, h, old, x + s - k, y);
    Copy(c, work, cx, y, w / 2 - s, h, old, cx + k, y);
}
OP(UnveilOut) {
    SETUP;
    Copy(c, work, cx - s, y, 2 * s, h, in, cx - s, y);
    // The halves part and leave through the window's sides. Their widths are measured from the
    // window's edges, so an odd w leaves no column out.
    Copy(c, work, x, y, cx - s - x, h, old, x + k, y);
    Copy(c, work, cx + s, y, x + w - (cx + s), h, old, cx + s - k, y);
}

namespace {
// The close and open effects at 8 steps per update jump the last step short
// of the middle, so that the window shows the whole incoming.
I CloseStep(I s, I k, I h) { return (k == 8 && s == h / 2 - 1) ? s + 4 : s; }
}  // namespace

OP(UnveilClose) {
    SETUP;
    // With k 8 and h 16, step 7 becomes 11: the two incoming strips overlap and fill all 16 rows.
    // The overlap does no harm, as both read in at their own place, and the old halves get -3
    // rows, which Copy skips.
    const I t = CloseStep(s, k, h);
    Copy(c, work, x, y, w, t, in, x, y);
    Copy(c, work, x, y + h - t, w, t, in, x, y + h - t);
    Copy(c, work, x, y + t, w, h / 2 - t, old, x, y + t - k);
    Copy(c, work, x, cy, w, h / 2 - t, old, x, cy + k);
}
OP(UnveilOpen) {
    SETUP;
    const I t = CloseStep(s, k, h);
    // With h 16 and t 11 the band spans rows -3 to 18 of the window, and the clip cuts it to 0-15.
    Copy(c, work, x, cy - t, w, 2 * t, in, x, cy - t);
    Copy(c, work, x, y, w, cy - t - y, old, x, y + k);
    Copy(c, work, x, cy + t, w, y + h - (cy + t), old, x, cy + t - k);
}

// Wipes: nothing moves.
OP(WandLeft) {
    SETUP;
    Copy(c, work, x, y, w, h, old, x, y);
    Copy(c, work, x + w - s, y, s, h, in, x + w - s, y);
}
OP(WandRight) {
    SETUP;
    Copy(c, work, x, y, w, h, old, x, y);
    Copy(c, work, x, y, s, h, in, x, y);
}
OP(WandUp) {
    SETUP;
    Copy(c, work, x, y, w, h, old, x, y);
    Copy(c, work, x, y + h - s, w, s, in, x, y + h - s);
}
OP(WandDown) {
    SETUP;
    Copy(c, work, x, y, w, h, old, x, y);
    Copy(c, work, x, y, w, s, in, x, y);
}
OP(WandIn) {
    SETUP;
    Copy(c, work, x, y, w, h, old, x, y);
    Copy(c, work, x, y, s, h, in, x, y);
    Copy(c, work, x + w - s, y, s, h, in, x + w - s, y);
}
OP(WandOut) {
    SETUP;
    Copy(c, work, x, y, w, h, old, x, y);
    Copy(c, work, cx - s, y, 2 * s, h, in, cx - s, y);
}
OP(WandClose) {
    SETUP;
    const I t = CloseStep(s, k, h);
    Copy(c, work, x, y, w, h, old, x, y);
    Copy(c, work, x, y, w, t, in, x, y);
    Copy(c, work, x, y + h - t, w, t, in, x, y + h - t);
}
OP(WandOpen) {
    SETUP;
    const I t = CloseStep(s, k, h);
    Copy(c, work, x, y, w, h, old, x, y);
    Copy(c, work, x, cy - t, w, 2 * t, in, x, cy - t);
}

namespace {
// The rows and spans of a diamond of radius r around the window's centre.
template <class Span>
void Diamond(I x, I y, I h, I w, I r, Span span) {
    // Rows a and a + 1 are the middle pair, 7 and 8 for h 16; column b is 31 for w 64. Radius 2
    // gives spans of 6, 4 and 2 columns going up and down from that pair.
    const I a = h / 2 - 1, b = w / 2 - 1;
    for (I j = 0; j <= r; ++j) {
        const I length = 2 * (r - j) + 2;
        // The length need not shrink with the clamp: a start left of the window means r - j is at
        // least w / 2, so the span is wider than the window and Copy cuts its right end.
        const I start = std::max(x + b - r + j, x);
        span(y + a - j, start, length);
        span(y + a + 1 + j, start, length);
    }
}
}  // namespace

OP(WandDiamondOut) {
    SETUP;
    // At these two speeds the closing step is a single full copy; for 16 rows by 64 columns it is
    // step 39.
    if ((k == 4 || k == 8) && s == (h + w) / 2 - 1) {
        Copy(c, work, x, y, w, h, in, x, y);
        return;
    }
    Copy(c, work, x, y, w, h, old, x, y);
    Diamond(x, y, h, w, s, [&](I row, I col, I n) { Copy(c, work, col, row, n, 1, in, col, row); });
}
OP(WandDiamondIn) {
    SETUP;
    Copy(c, work, x, y, w, h, in, x, y);
    // The radius would still be 1 here, leaving old spans of 4 and 2 columns around the centre, so
    // the effect has to return before drawing them.
    if (s == (h + w) / 2 - 1) return;
    Diamond(x, y, h, w, (h + w) / 2 - s, [&](I row, I col, I n) { Copy(c, work, col, row, n, 1, old, col, row); });
}

// Even bands move down, bringing in the incoming's bottom rows first; odd bands move up, top rows
// first. The old part shifts by k as in the scrolls. The minimum of 1 keeps the loop advancing
// when w is below the divisor. With w 70 and divisor 16 the bands are 4 wide, and the 18th gets
// the 2 columns left.
#define SPLICE_VERTICAL(name, divisor)                                   \
    OP(name) {                                                           \
        SETUP;                                                           \
        const I b = std::max<I>(w / (divisor), 1);                       \
        I band = 0;                                                      \
        for (I bx = x; bx < x + w; bx += b, ++band) {                    \
            const I bw = std::min(b, x + w - bx);                        \
            if (band % 2 == 0) {                                         \
                Copy(c, work, bx, y, bw, s, in, bx, y + h - s);          \
                Copy(c, work, bx, y + s, bw, h - s, old, bx, y + s - k); \
            } else {                                                     \
                Copy(c, work, bx, y + h - s, bw, s, in, bx, y);          \
                Copy(c, work, bx, y, bw, h - s, old, bx, y + k);         \
            }                                                            \
        }                                                                \
    }
// The same with rows for columns: even bands move right, odd bands left. With h 16, divisor 8
// gives bands of 2 rows and divisor 4 bands of 4.
#define SPLICE_HORIZONTAL(name, divisor)                                 \
    OP(name) {                                                           \
        SETUP;                                                           \
        const I b = std::max<I>(h / (divisor), 1);                       \
        I band = 0;                                                      \
        for (I by = y; by < y + h; by += b, ++band) {                    \
            const I bh = std::min(b, y + h - by);                        \
            if (band % 2 == 0) {                                         \
                Copy(c, work, x, by, s, bh, in, x + w - s, by);          \
                Copy(c, work, x + s, by, w - s, bh, old, x + s - k, by); \
            } else {                                                     \
                Copy(c, work, x + w - s, by, s, bh, in, x, by);          \
                Copy(c, work, x, by, w - s, bh, old, x + k, by);         \
            }                                                            \
        }                                                                \
    }
SPLICE_VERTICAL(SpliceVerticalNarrow, 16)
SPLICE_VERTICAL(SpliceVerticalWide, 8)
SPLICE_HORIZONTAL(SpliceHorizontalNarrow, 8)
SPLICE_HORIZONTAL(SpliceHorizontalWide, 4)

// Venetian blinds: 8-pixel slats, each clipped to the window.
OP(VenetianDown) {
    SETUP;
    Copy(c, work, x, y, w, h, old, x, y);
    // The incoming slides down inside its slat: at s 3 the slat's top three rows show its rows
    // 5-7, and at s 8 the slat is complete and in place.
    for (I sy = y; sy < y + h; sy += 8) Copy(c, work, x, sy, w, s, in, x, sy + 8 - s);
}
OP(VenetianUp) {
    SETUP;
    Copy(c, work, x, y, w, h, old, x, y);
    for (I sy = y; sy < y + h; sy += 8) Copy(c, work, x, sy + 8 - s, w, s, in, x, sy);
}
OP(VenetianRight) {
    SETUP;
    // The flag decides what shows in the part of a slat not yet covered: the kOff fill or the old
    // picture. The vertical blinds do not consult it.
    if (m_legacyGrammar)
        Fill(c, work, x, y, w, h, colour::kOff);
    else
        Copy(c, work, x, y, w, h, old, x, y);
    for (I sx = x; sx < x + w; sx += 8) Copy(c, work, sx, y, s, h, in, sx + 8 - s, y);
}
OP(VenetianLeft) {
    SETUP;
    if (m_legacyGrammar)
        Fill(c, work, x, y, w, h, colour::kOff);
    else
        Copy(c, work, x, y, w, h, old, x, y);
    for (I sx = x; sx < x + w; sx += 8) Copy(c, work, sx + 8 - s, y, s, h, in, sx, y);
}

// Zooms: n steps, each moving the quarters (or halves) by (w / 2) / n.
namespace {
// One step per 8 columns, rounded up: w 60 gives 8. The minimum of 1 keeps the divisions by n
// defined.
I ZoomSteps(I w) { return std::max<I>((w + 7) / 8, 1); }
}  // namespace

OP(ZoomCenterOut) {
    SETUP;
    // Multiplying before dividing makes the last step exact: with w 60 and n 8, a is 11 at step 3
    // and the full 30 at step 8. The quarters slide out from the centre, outer corners first.
    const I n = ZoomSteps(w), a = s * (w / 2) / n, b = s * (h / 2) / n;
    Copy(c, work, x, y, w, h, old, x, y);
    Copy(c, work, cx - a, cy - b, a, b, in, x, y);
    Copy(c, work, cx - a, cy, a, b, in, x, y + h - b);
    Copy(c, work, cx, cy - b, a, b, in, x + w - a, y);
    Copy(c, work, cx, cy, a, b, in, x + w - a, y + h - b);
}
OP(ZoomTopOut) {
    SETUP;
    // Here b grows to the full height, as two halves come down from the middle of the top edge,
    // bottom rows first.
    const I n = ZoomSteps(w), a = s * (w / 2) / n, b = s * h / n;
    Copy(c, work, x, y, w, h, old, x, y);
    Copy(c, work, cx - a, y, a, b, in, x, y + h - b);
    Copy(c, work, cx, y, a, b, in, x + w - a, y + h - b);
}
OP(ZoomBottomOut) {
    SETUP;
    const I n = ZoomSteps(w), a = s * (w / 2) / n, b = s * h / n;
    Copy(c, work, x, y, w, h, old, x, y);
    Copy(c, work, cx - a, y + h - b, a, b, in, x, y);
    Copy(c, work, cx, y + h - b, a, b, in, x + w - a, y);
}
OP(ZoomCenterIn) {
    SETUP;
    // Dividing first gives a whole number of pixels per step, the same one used as source offset
    // below. So a step reads just where the previous one drew, which again needs old to hold that
    // result. When h / 2 is below n, dy is 0 and the quarters move sideways only.
    const I n = ZoomSteps(w), dx = (w / 2) / n, dy = (h / 2) / n, ax = s * dx, ay = s * dy;
    const I qw = w / 2 - ax, qh = h / 2 - ay;
    Copy(c, work, x, y, w, h, in, x, y);
    Copy(c, work, x + ax, y + ay, qw, qh, old, x + ax - dx, y + ay - dy);
    Copy(c, work, x + ax, cy, qw, qh, old, x + ax - dx, cy + dy);
    Copy(c, work, cx, y + ay, qw, qh, old, cx + dx, y + ay - dy);
    Copy(c, work, cx, cy, qw, qh, old, cx + dx, cy + dy);
}
OP(ZoomTopIn) {
    SETUP;
    const I n = ZoomSteps(w), dx = (w / 2) / n, dy = (h & ~I{1}) / n, ax = s * dx, ay = s * dy;
    const I hw = w / 2 - ax, hh = h - ay;
    Copy(c, work, x, y, w, h, in, x, y);
    // Reading dy rows lower lifts the old halves out through the top edge while dx draws them
    // together.
    Copy(c, work, x + ax, y, hw, hh, old, x + ax - dx, y + dy);
    Copy(c, work, cx, y, hw, hh, old, cx + dx, y + dy);
}
OP(ZoomBottomIn) {
    SETUP;
    const I n = ZoomSteps(w), dx = (w / 2) / n, dy = (h & ~I{1}) / n, ax = s * dx, ay = s * dy;
    const I hw = w / 2 - ax, hh = h - ay;
    Copy(c, work, x, y, w, h, in, x, y);
    // The mirror case: reading dy rows higher makes the halves sink towards the bottom edge.
    Copy(c, work, x + ax, y + ay, hw, hh, old, x + ax - dx, y + ay - dy);
    Copy(c, work, cx, y + ay, hw, hh, old, cx + dx, y + ay - dy);
}

// Page turns: the incoming behind the turned corner, the page's back as a
// full-on triangle of one-pixel rows.
namespace {
// The fold's size d in pixels, d capped to the width (m) and to the height (M), the part of d
// beyond the height (e), and the triangle's row count (n). For 16 rows by 64 columns, d 24 gives m
// 24, M 16, e 8, n 16; d 72 gives m 64, e 56, n 8. From d = h + w on, n is 0 and the incoming
// stands alone.
struct Turn {
    I d, m, M, e, n;
};
Turn TurnOf(I s, I k, I h, I w) {
    Turn t;
    t.d = 8 * s * k;
    t.m = std::min(w, t.d);
    t.M = std::min(h, t.d);
    t.e = std::max<I>(t.d - h, 0);
    t.n = t.d <= h ? t.d : std::max<I>(h + t.m - t.d, 0);
    return t;
}
}  // namespace

// The last three arguments are expressions in i and in the locals d, m, M, e and n, evaluated anew
// for each triangle row, so those names are part of the macro's contract. The incoming is laid
// first, as a d by d corner square or, once d exceeds h, a full-height strip; the triangle then
// covers part of it.
#define PAGE_TURN(name, left, bottom, rowStart, colStart, width)                                      \
    OP(name) {                                                                                        \
        SETUP;                                                                                        \
        const Turn t = TurnOf(s, k, h, w);                                                            \
        const I d = t.d, m = t.m, M = t.M, e = t.e, n = t.n;                                          \
        (void)M, (void)e, (void)n;                                                                    \
        Copy(c, work, x, y, w, h, old, x, y);                                                         \
        if (d <= h) {                                                                                 \
            const I bx = (left) ? x : x + w - d, by = (bottom) ? y + h - d : y;                       \
            Copy(c, work, bx, by, d, d, in, bx, by);                                                  \
        } else {                                                                                      \
            const I bx = (left) ? x : x + w - m;                                                      \
            Copy(c, work, bx, y, m, h, in, bx, y);                                                    \
        }                                                                                             \
        for (I i = 0; i < n; ++i) Fill(c, work, (colStart), (rowStart), (width), 1, colour::kFullOn); \
    }
// With h 16 and d 8, rows 8-15 are filled from column i with 8 - i pixels: row 8 has columns 0-7,
// row 15 just column 7. The incoming shows below the diagonal.
PAGE_TURN(PageTurnBottomLeft, true, true, y + h - M + i, x + e + i, M - i)
PAGE_TURN(PageTurnBottomRight, false, true, y + h - M + i, x + w - m, n - i)
PAGE_TURN(PageTurnTopLeft, true, false, y + d - m + i, x + m - 1 - i, i + 1)
PAGE_TURN(PageTurnTopRight, false, false, y + d - m + i, x + w - m, i + 1)

void CEffect::SlotMoveData(unsigned x_, unsigned y_, unsigned h_, unsigned w_, unsigned offset, CImage* work,
                           CImage* upper, CImage* lower) {
    const I x = x_, y = y_, h = h_, w = w_, o = offset;
    const Clip c{x, y, w, h};
    // A smaller offset moves both pictures down. With h 16 and o 5, rows 0-10 show upper's rows
    // 5-15 and rows 11-15 show lower's rows 0-4; o 0 shows upper alone.
    Copy(c, work, x, y, w, h - o, upper, x, y + o);
    Copy(c, work, x, y + h - o, w, o, lower, x, y);
}

void CEffect::SlotMachine(ARGS, CImage* spare) {
    SETUP;
    if (spare == nullptr) return;
    // Reels need at least one 8-row band each.
    if (h < 7) {
        // Height 7 is still let through, as it is rounded up to 8 below.
        Change(x_, y_, h_, w_, s_, k_, old, work, in);
        return;
    }
    // The reels read the old picture from spare on later steps, so a run has to pass through s ==
    // k before them; otherwise spare keeps whatever it held.
    if (s == k) Copy(c, spare, x, y, w, h, old, x, y);
    // Spare cells go to the outer reels in pairs or to the middle one, keeping the layout
    // symmetric: 64 columns give 24, 16, 24 and 56 give 16, 24, 16.
    const I cells = w / 8, q = cells / 3, r = cells % 3;
    const I w1 = 8 * (r == 2 ? q + 1 : q), w2 = 8 * (r == 1 ? q + 1 : q), w3 = w1;
    const I reelX[3] = {x, x + w - w3 - w2, x + w - w3};
    const I reelW[3] = {w1, w2, w3};
    const I hp = h + (h & 1), B = std::max<I>((hp + 1) / 8, 1), p = s * k;
    // The reels stop from left to right: for height 16 at progress 6, 12 and 16.
    const I stop[3] = {hp / 4 + hp / 8, hp - hp / 4, hp};
    for (int i = 0; i < 3; ++i) {
        const Clip rc{reelX[i], y, reelW[i], h};
        if (p >= stop[i]) {
            Copy(rc, work, reelX[i], y, reelW[i], h, in, reelX[i], y);
            continue;
        }
        // Reel i runs i + 1 times as fast as the first. The offset falls by 8 rows as P grows by
        // one, then wraps after B bands: with B 2 it alternates 8, 0, so the reel turns downwards.
        const I P = s * (i + 1) * k;
        const I o = 8 * (B - P % B) - 8;
        // The picture on top swaps whenever P passes a multiple of B, which makes the reel an
        // endless strip of old and incoming in turn. The two flips below exchange the pictures
        // without touching the offset.
        bool oldUpper = P % (2 * B) >= B;
        if (i == 1 && k % 2 == 0) oldUpper = !oldUpper;
        if (i == 2 && (2 * k + 1) % 3 != 0) oldUpper = !oldUpper;
        SlotMoveData(static_cast<unsigned>(reelX[i]), y_, h_, static_cast<unsigned>(reelW[i]), static_cast<unsigned>(o),
                     work, oldUpper ? spare : in, oldUpper ? in : spare);
    }
}

// Cell rolls that nothing calls: every 8-column cell rolls on its own.
OP(Rvt_RollRight) {
    SETUP;
    Copy(c, work, x, y, w, h, old, x, y);
    // With s + 1 columns, step 0 already shows one column and step 7 the full cell.
    for (I cx8 = x; cx8 < x + w; cx8 += 8) Copy(c, work, cx8, y, s + 1, h, in, cx8 + 8 - (s + 1), y);
}
OP(Rvt_RollLeft) {
    SETUP;
    Fill(c, work, x, y, w, h, colour::kOff);
    for (I cx8 = x; cx8 < x + w; cx8 += 8) Copy(c, work, cx8 + 8 - (s + 1), y, s + 1, h, in, cx8, y);
}
