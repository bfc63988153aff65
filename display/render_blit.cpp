// The block operations: fill, copy with depth conversion, patterned copy and
// in-place shift, and the pixel, row and column setters built on the fill.
#include <algorithm>
#include <bit>
#include <cstring>

#include "display/render.h"
#include "display/render_raster.h"

using raster::Rect;
using raster::View;

CRender::CRender(CDisplay* display) : CEffect(display) {
    m_holdTimeExpired = 0;
    init_conversion_tables();
}

namespace {

// Fills one row of bytes with a pixel pattern by doubling what is written.
void FillRow(uint8_t* row, int64_t bytes, uint32_t pixel, int bpp) {
    if (bpp == 1) {
        std::memset(row, static_cast<int>(pixel & 0xFF), static_cast<size_t>(bytes));
        return;
    }
    raster::Store(row, pixel, bpp);
    int64_t done = bpp;
    while (done < bytes) {
        const int64_t n = std::min(done, bytes - done);
        std::memcpy(row + done, row, static_cast<size_t>(n));
        done += n;
    }
}

void InvertBytes(uint8_t* __restrict p, int64_t bytes) {
    for (int64_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

bool IsMono(uint8_t depth) { return depth >= 1 && depth <= 3; }

// Source pixel s read least significant byte first.
template <int SB>
inline uint32_t Read(const uint8_t* p) {
    if constexpr (SB == 1)
        return p[0];
    else if constexpr (SB == 2)
        return p[0] | (p[1] << 8);
    else
        return p[0] | (p[1] << 8) | (p[2] << 16);
}

// A key of a wider pixel is compared with its first two bytes read high
// byte first.
template <int SB>
inline bool IsKey(const uint8_t* p, uint16_t key) {
    if constexpr (SB == 1)
        return p[0] == colour::kKey8;
    else
        return ((p[0] << 8) | p[1]) == key;
}

// Two views over one buffer: a copy between them must not read what it has
// already written.
bool Shared(const View& t, const View& s) {
    const auto t0 = reinterpret_cast<uintptr_t>(t.data), s0 = reinterpret_cast<uintptr_t>(s.data);
    return t0 < s0 + static_cast<uintptr_t>(s.height * s.stride) &&
           s0 < t0 + static_cast<uintptr_t>(t.height * t.stride);
}

// The order that reads every source pixel before it is overwritten: rows
// from the bottom and pixels from the right when the target starts later
// in the buffer.
struct Order {
    bool rowsUp = false;
    bool pixelsLeft = false;
};

Order OrderFor(const View& t, const Rect& r, const View& s, int64_t sx, int64_t sy) {
    Order o;
    if (!Shared(t, s)) return o;
    const bool later = t.At(r.x, r.y) > s.At(sx, sy);
    o.rowsUp = later;
    o.pixelsLeft = later;
    return o;
}

// SS is the source's bytes per pixel: SB bytes of each are read.
template <int TB, int SB, int SS, bool Transparent, class Conv>
void CopyConverted(const View& t, const Rect& r, const View& s, int64_t sx, int64_t sy, uint16_t key, Conv conv) {
    // Locals: byte stores may alias anything, the sizes must not be re-read.
    const int64_t w = r.w, h = r.h;
    for (int64_t row = 0; row < h; ++row) {
        uint8_t* __restrict tp = t.At(r.x, r.y + row);
        const uint8_t* __restrict sp = s.At(sx, sy + row);
        for (int64_t i = 0; i < w; ++i) {
            const uint8_t* p = sp + i * SS;
            if constexpr (Transparent) {
                if (IsKey<SB>(p, key)) continue;
            }
            raster::Store(tp + i * TB, conv(Read<SB>(p)), TB);
        }
    }
}

template <int TB, int SB, int SS = SB, class Conv>
void Convert(const View& t, const Rect& r, const View& s, int64_t sx, int64_t sy, bool transparent, uint16_t key,
             Conv conv) {
    // Within one image the rows may overlap: walk them without the
    // no-alias promise.
    if (Shared(t, s)) {
        const Order o = OrderFor(t, r, s, sx, sy);
        for (int64_t n = 0; n < r.h; ++n) {
            const int64_t row = o.rowsUp ? r.h - 1 - n : n;
            for (int64_t m = 0; m < r.w; ++m) {
                const int64_t i = o.pixelsLeft ? r.w - 1 - m : m;
                const uint8_t* p = s.At(sx + i, sy + row);
                if (transparent && IsKey<SB>(p, key)) continue;
                raster::Store(t.At(r.x + i, r.y + row), conv(Read<SB>(p)), TB);
            }
        }
        return;
    }
    if (transparent)
        CopyConverted<TB, SB, SS, true>(t, r, s, sx, sy, key, conv);
    else
        CopyConverted<TB, SB, SS, false>(t, r, s, sx, sy, key, conv);
}

// Eight pixels of B bytes are B 64-bit words: the key bytes (the first one
// or two of each pixel) of 8 pixels, or of 32 at once in pairs of words, are
// checked under masks that leave the other bytes out. Built from bytes, so
// any byte order reads them alike.
template <int B>
struct KeyBlock {
    using Pair = uint64_t __attribute__((vector_size(16)));
    static constexpr int kPixels = 8, kWide = 4;  // a wide check: four blocks
    static constexpr int kPairs = kWide * B / 2;
    uint64_t pattern[B] = {}, mask[B] = {};
    Pair widePattern[kPairs] = {}, wideMask[kPairs] = {};
    explicit KeyBlock(uint16_t key) {
        uint8_t p[sizeof widePattern] = {}, m[sizeof wideMask] = {};
        for (int n = 0; n < kWide * kPixels; ++n) {
            if constexpr (B == 1) {
                p[n] = colour::kKey8;
                m[n] = 0xFF;
            } else {
                p[n * B] = static_cast<uint8_t>(key >> 8);
                p[n * B + 1] = static_cast<uint8_t>(key);
                m[n * B] = m[n * B + 1] = 0xFF;
            }
        }
        std::memcpy(pattern, p, sizeof pattern);
        std::memcpy(mask, m, sizeof mask);
        std::memcpy(widePattern, p, sizeof widePattern);
        std::memcpy(wideMask, m, sizeof wideMask);
    }
    // The 8 pixels from p are all key.
    bool AllKey(const uint8_t* p) const {
        uint64_t differ = 0;
        for (int j = 0; j < B; ++j) {
            uint64_t v;
            std::memcpy(&v, p + 8 * j, 8);
            differ |= (v & mask[j]) ^ pattern[j];
        }
        return differ == 0;
    }
    // The 32 pixels from p are all key.
    bool AllKeyWide(const uint8_t* p) const {
        Pair differ = {};
        for (int j = 0; j < kPairs; ++j) {
            Pair v;
            std::memcpy(&v, p + sizeof(Pair) * j, sizeof v);
            differ |= (v & wideMask[j]) ^ widePattern[j];
        }
        return (differ[0] | differ[1]) == 0;
    }
};

template <int B>
void CopyKeyed(const View& t, const Rect& r, const View& s, int64_t sx, int64_t sy, uint16_t key, Order o) {
    constexpr int K = B == 1 ? 1 : 2;
    if (!o.rowsUp && !o.pixelsLeft) {
        // Forward order: a pixel written never overlaps one read after it
        // (the target starts no later in the buffer), so each pixel moves
        // on its own as it is met. Text on a transparent window is mostly
        // key, its glyphs runs of one or two pixels: whole blocks of key are
        // passed at once, and a pixel is a fixed-size copy, not a call.
        const KeyBlock<B> block(key);
        constexpr int N = KeyBlock<B>::kPixels;
        const int64_t w = r.w;
        auto pixel = [&](uint8_t* tp, const uint8_t* sp, int64_t i) {
            if (!IsKey<K>(sp + i * B, key)) std::memcpy(tp + i * B, sp + i * B, B);
        };
        for (int64_t row = 0; row < r.h; ++row) {
            uint8_t* tp = t.At(r.x, r.y + row);
            const uint8_t* sp = s.At(sx, sy + row);
            int64_t i = 0;
            while (i + N <= w) {
                constexpr int kWide = KeyBlock<B>::kWide;
                if (i + kWide * N <= w && block.AllKeyWide(sp + i * B)) {
                    i += kWide * N;
                    continue;
                }
                if (!block.AllKey(sp + i * B))
                    for (int n = 0; n < N; ++n) pixel(tp, sp, i + n);
                i += N;
            }
            for (; i < w; ++i) pixel(tp, sp, i);
        }
        return;
    }
    for (int64_t n = 0; n < r.h; ++n) {
        const int64_t row = o.rowsUp ? r.h - 1 - n : n;
        uint8_t* tp = t.At(r.x, r.y + row);
        const uint8_t* sp = s.At(sx, sy + row);
        for (int64_t m = 0; m < r.w; ++m) {
            const int64_t i = o.pixelsLeft ? r.w - 1 - m : m;
            if (IsKey<K>(sp + i * B, key)) continue;
            std::memcpy(tp + i * B, sp + i * B, B);
        }
    }
}

// Same depth: whole rows when opaque.
void CopySame(const View& t, const Rect& r, const View& s, int64_t sx, int64_t sy, bool transparent, uint16_t key) {
    const Order o = OrderFor(t, r, s, sx, sy);
    if (transparent) {
        switch (t.bpp) {
            case 1: CopyKeyed<1>(t, r, s, sx, sy, key, o); return;
            case 2: CopyKeyed<2>(t, r, s, sx, sy, key, o); return;
            case 3: CopyKeyed<3>(t, r, s, sx, sy, key, o); return;
            default: CopyKeyed<4>(t, r, s, sx, sy, key, o); return;
        }
    }
    const int64_t bytes = r.w * t.bpp;
    if (r.x == 0 && sx == 0 && r.w == t.width && t.width == s.width) {
        std::memmove(t.At(0, r.y), s.At(0, sy), static_cast<size_t>(bytes * r.h));
        return;
    }
    for (int64_t n = 0; n < r.h; ++n) {
        const int64_t row = o.rowsUp ? r.h - 1 - n : n;
        std::memmove(t.At(r.x, r.y + row), s.At(sx, sy + row), static_cast<size_t>(bytes));
    }
}

// 1, 2, 3: bit 0 red (or on), bit 1 green, bit 2 blue.
constexpr uint32_t Mono6(uint32_t s) { return (s & 1) ? 63 : 0; }
constexpr uint32_t Mono8(uint32_t s) { return ((s & 1) ? 0xF0u : 0) | ((s & 2) ? 0x0Fu : 0); }
constexpr uint32_t Mono15(uint32_t s) {
    return ((s & 1) ? 0xFC00u : 0) | ((s & 2) ? 0x03E0u : 0) | ((s & 4) ? 0x001Fu : 0);
}
constexpr uint32_t Mono24(uint32_t s) {
    return ((s & 1) ? 0xFF0000u : 0) | ((s & 2) ? 0x00FF00u : 0) | ((s & 4) ? 0x0000FFu : 0);
}

// Returns false when the pair has no conversion.
bool CopyPair(const View& t, const Rect& r, const View& s, int64_t sx, int64_t sy, bool tr, uint16_t key) {
    const uint8_t td = t.depth, sd = s.depth;
    if (td == sd || (IsMono(td) && IsMono(sd))) {
        CopySame(t, r, s, sx, sy, tr, key);
        return true;
    }
    if (td == 6) {
        if (IsMono(sd))
            Convert<1, 1>(t, r, s, sx, sy, tr, key, Mono6);
        else if (sd == 8)
            Convert<1, 1>(t, r, s, sx, sy, tr, key, [](uint32_t v) { return (v >> 2) & 0x3C; });
        else if (sd == 15)
            Convert<1, 2>(t, r, s, sx, sy, tr, key, [](uint32_t v) {
                const uint32_t h = v >> 8;
                return ((h >> 1) & 0x3E) | (h >> 7);
            });
        else {
            auto low = [](uint32_t v) { return v & 0xFF; };
            switch (s.bpp) {
                case 1: Convert<1, 1>(t, r, s, sx, sy, tr, key, low); break;
                case 2: Convert<1, 2>(t, r, s, sx, sy, tr, key, low); break;
                case 3: Convert<1, 2, 3>(t, r, s, sx, sy, tr, key, low); break;
                default: Convert<1, 2, 4>(t, r, s, sx, sy, tr, key, low); break;
            }
        }
        return true;
    }
    if (td == 8) {
        if (IsMono(sd))
            Convert<1, 1>(t, r, s, sx, sy, tr, key, Mono8);
        else if (sd == 6)
            Convert<1, 1>(t, r, s, sx, sy, tr, key, [](uint32_t v) { return (v << 2) & 0xF0; });
        else if (sd == 15)
            Convert<1, 2>(t, r, s, sx, sy, tr, key, [](uint32_t v) {
                const uint32_t h = v >> 8, l = v & 0xFF;
                return ((h & 0x78) << 1) | ((h << 2) & 0x0C) | (l >> 6);
            });
        else
            return false;
        return true;
    }
    if (td == 15) {
        if (IsMono(sd))
            Convert<2, 1>(t, r, s, sx, sy, tr, key, Mono15);
        else if (sd == 6)
            Convert<2, 1>(t, r, s, sx, sy, tr, key,
                          [](uint32_t v) { return (((v & 0x3E) << 1) | ((v & 1) << 7)) << 8; });
        else if (sd == 8)
            Convert<2, 1>(t, r, s, sx, sy, tr, key, [](uint32_t v) {
                const uint32_t high = ((v >> 4) << 3) | ((v >> 2) & 3);
                return (high << 8) | ((v << 6) & 0xFF);
            });
        else
            return false;
        return true;
    }
    // Message images are never 24 bits: without these a 24-bit sign would
    // show none of them. Levels are widened by shifting, as colours are.
    if (td == 24) {
        if (IsMono(sd))
            Convert<3, 1>(t, r, s, sx, sy, tr, key, Mono24);
        else if (sd == 6)
            Convert<3, 1>(t, r, s, sx, sy, tr, key, [](uint32_t v) { return (v & 0x3F) << 18; });
        else if (sd == 8)
            Convert<3, 1>(t, r, s, sx, sy, tr, key, [](uint32_t v) { return ((v & 0xF0) << 16) | ((v & 0x0F) << 12); });
        else if (sd == 15)
            // Red's low bit is bit 15, as a copy from depth 6 puts it.
            Convert<3, 2>(t, r, s, sx, sy, tr, key, [](uint32_t v) {
                const uint32_t red = ((v >> 9) & 0x3E) | ((v >> 15) & 1);
                return (red << 18) | (((v >> 5) & 0x1F) << 11) | ((v & 0x1F) << 3);
            });
        else
            return false;
        return true;
    }
    return false;
}

// Calls run(column, count) for each run of columns in [from, end) whose bit
// is set in the pattern of `period` (8 or 16) columns: bit c mod period of
// the word selects column c (c >= 0).
template <class Run>
void ForMaskRuns(uint16_t word, int period, int64_t from, int64_t end, Run run) {
    const uint32_t all = (1u << period) - 1, bits = word & all;
    if (bits == 0 || from >= end) return;
    // Twice over, so that the period's bits from any phase read as one word.
    const uint32_t twice = bits | bits << period;
    auto ahead = [&](int64_t c) { return (twice >> (c & (period - 1))) & all; };
    if (bits == all) {
        run(from, end - from);
        return;
    }
    int64_t c = from;
    while (c < end) {
        c += std::countr_zero(ahead(c));  // never all clear: some bit is set
        if (c >= end) break;
        const int64_t start = c;
        c = std::min(end, c + std::countr_one(ahead(c)));  // never all set
        run(start, c - start);
    }
}

// One row of a patterned copy between two buffers: the selected columns of
// [begin, end), pixels of B bytes. A dense pattern (at most four of sixteen
// columns left out, as the twinkle's) moves sixteen columns at a time as one
// fixed-size copy and puts back the columns left out; what remains goes by
// runs, a short run pixel by pixel in fixed-size copies rather than calls.
template <int B>
void CopyMaskRow(uint8_t* to, const uint8_t* from, uint16_t word, int period, int64_t begin, int64_t end) {
    constexpr int kMostHoles = 4;
    // At most that many columns of sixteen left out: clearing that many of
    // their bits leaves none. (No population count: without a machine
    // instruction for it that is a library call.)
    uint32_t left = ~uint32_t(word) & 0xFFFF;
    for (int n = 0; n < kMostHoles; ++n) left &= left - 1;
    if (period == 16 && left == 0) {
        const uint32_t twice = uint32_t(word) | uint32_t(word) << 16;
        // The same columns of every sixteen from begin are left out.
        const uint32_t holes = ~(twice >> (begin & 15)) & 0xFFFF;
        for (; begin + 16 <= end; begin += 16) {
            uint8_t kept[kMostHoles * B];
            uint8_t* k = kept;
            for (uint32_t h = holes; h; h &= h - 1, k += B) std::memcpy(k, to + (begin + std::countr_zero(h)) * B, B);
            std::memcpy(to + begin * B, from + begin * B, 16 * B);
            k = kept;
            for (uint32_t h = holes; h; h &= h - 1, k += B) std::memcpy(to + (begin + std::countr_zero(h)) * B, k, B);
        }
    }
    ForMaskRuns(word, period, begin, end, [&](int64_t c, int64_t n) {
        if (n > 4) {
            std::memcpy(to + c * B, from + c * B, static_cast<size_t>(n * B));
            return;
        }
        for (int64_t i = c; i < c + n; ++i) std::memcpy(to + i * B, from + i * B, B);
    });
}

}  // namespace

bool CRender::PatBltIt(CImage* target, int x, int y, unsigned width, unsigned height, uint32_t colour) {
    const View v = raster::Of(target);
    Rect r;
    if (!v.Usable() || !raster::ClipFill(v, x, y, width, height, &r)) return true;
    const uint32_t pixel = colour::ToPixel(colour, v.depth);
    const int64_t bytes = r.w * v.bpp;
    const bool whole = r.x == 0 && r.w == v.width;
    if (pixel == colour::kInvert) {
        if (whole) {
            InvertBytes(v.At(0, r.y), bytes * r.h);
        } else {
            for (int64_t row = 0; row < r.h; ++row) InvertBytes(v.At(r.x, r.y + row), bytes);
        }
        return true;
    }
    // A pixel of one repeated byte (off, full on, any one-byte pixel) is a
    // byte fill: no pattern to double, no rows to copy.
    bool oneByte = true;
    for (int i = 1; i < v.bpp; ++i) oneByte = oneByte && ((pixel >> (8 * i)) & 0xFF) == (pixel & 0xFF);
    if (oneByte) {
        const int value = static_cast<int>(pixel & 0xFF);
        if (whole) {
            std::memset(v.At(0, r.y), value, static_cast<size_t>(bytes * r.h));
        } else {
            for (int64_t row = 0; row < r.h; ++row)
                std::memset(v.At(r.x, r.y + row), value, static_cast<size_t>(bytes));
        }
        return true;
    }
    uint8_t* first = v.At(r.x, r.y);
    FillRow(first, bytes, pixel, v.bpp);
    for (int64_t row = 1; row < r.h; ++row) std::memcpy(v.At(r.x, r.y + row), first, static_cast<size_t>(bytes));
    return true;
}

bool CRender::BitBltIt(CImage* target, int x, int y, unsigned width, unsigned height, CImage* source, int sourceX,
                       int sourceY, uint32_t colour, uint16_t key) {
    const View t = raster::Of(target);
    // A depth-6 target reads a source of an unlisted depth, depth 0 too, as bytes.
    const View s = raster::Of(source, 1);
    if (!t.Usable() || !s.Usable()) return true;
    int64_t tx = x, ty = y, sx = sourceX, sy = sourceY, w = width, h = height;
    // A negative target corner moves the source instead (travel and moves
    // rely on the width staying whole).
    if (tx < 0) {
        sx -= tx;
        tx = 0;
    }
    if (ty < 0) {
        sy -= ty;
        ty = 0;
    }
    // A negative source corner moves the target, so nothing before the
    // source is read.
    if (sx < 0) {
        tx -= sx;
        w += sx;
        sx = 0;
    }
    if (sy < 0) {
        ty -= sy;
        h += sy;
        sy = 0;
    }
    if (tx >= t.width || ty >= t.height || sx >= s.width || sy >= s.height) return true;
    w = std::min({w, t.width - tx, s.width - sx});
    h = std::min({h, t.height - ty, s.height - sy});
    if (w <= 0 || h <= 0) return true;
    CopyPair(t, Rect{tx, ty, w, h}, s, sx, sy, colour == colour::kDefault, key);
    return true;
}

bool CRender::MaskBltIt(CImage* target, int x, int y, unsigned width, unsigned height, CImage* source, int, int sourceY,
                        CImage* mask, unsigned, unsigned, uint32_t) {
    const View t = raster::Of(target);
    const View s = raster::Of(source);
    if (!t.Usable() || !s.Usable() || mask == nullptr || mask->data == nullptr || mask->height == 0) return true;
    if (mask->length != 0 && mask->length < 2u * mask->height) return true;
    const uint8_t d = t.depth;
    const bool oneByte = IsMono(d) || d == 6 || d == 8;
    if (!oneByte && d != 15 && d != 24) return true;
    const bool sixteen = !oneByte || mask->width == 2;

    int64_t sy = sourceY;
    int64_t ty = y;
    if (ty < 0) {
        sy -= ty;
        ty = 0;
    }
    Rect r;
    if (!raster::ClipFill(t, std::max(x, 0), ty, width, height, &r)) return true;
    const int bpp = t.bpp;
    // The source is read with the target's row length at the target's column.
    const int64_t sourceBytes = s.height * s.stride;
    const int period = sixteen ? 16 : 8;
    const bool shared = Shared(t, s);
    for (int64_t row = 0; row < r.h; ++row) {
        const int64_t srow = sy + row;
        if (srow < 0) continue;
        if (srow >= s.height) break;
        const int64_t tr = r.y + row;
        const uint8_t* m = mask->data + 2 * (tr % mask->height);
        const uint16_t word = static_cast<uint16_t>((m[0] << 8) | m[1]);  // high byte first
        // Columns past the source's width, or whose pixel would end past
        // the source's bytes, are skipped: both lie after the rest.
        const int64_t end = std::min({r.x + r.w, s.width, sourceBytes / bpp - srow * t.width});
        if (end <= r.x) continue;
        const uint8_t* from = s.data + srow * t.width * bpp;
        if (shared) {
            // One buffer: pixel by pixel, in the order the columns go.
            for (int64_t c = r.x; c < end; ++c)
                if ((word >> (c & (period - 1))) & 1)
                    std::memcpy(t.At(c, tr), from + c * bpp, static_cast<size_t>(bpp));
            continue;
        }
        uint8_t* to = t.At(0, tr);
        switch (bpp) {
            case 1: CopyMaskRow<1>(to, from, word, period, r.x, end); break;
            case 2: CopyMaskRow<2>(to, from, word, period, r.x, end); break;
            case 3: CopyMaskRow<3>(to, from, word, period, r.x, end); break;
            default: CopyMaskRow<4>(to, from, word, period, r.x, end); break;
        }
    }
    return true;
}

bool CRender::ShiftBltIt(CImage* image, int x, int y, unsigned width, unsigned height, unsigned amount,
                         uint8_t direction) {
    const View v = raster::Of(image);
    if (!v.Usable()) return true;
    const uint8_t d = v.depth;
    if (!(IsMono(d) || d == 6 || d == 8 || d == 15 || d == 24)) return true;
    Rect r;
    if (!raster::ClipFill(v, std::max(x, 0), std::max(y, 0), width, height, &r)) return true;
    const int bpp = v.bpp;
    const int64_t bytes = r.w * bpp;
    if (direction == kShiftLeft || direction == kShiftRight) {
        // More than the width leaves the whole rectangle in the default colour.
        const int64_t a = std::min<int64_t>(amount, r.w);
        const int64_t keep = (r.w - a) * bpp;
        for (int64_t row = 0; row < r.h; ++row) {
            uint8_t* p = v.At(r.x, r.y + row);
            if (keep > 0) {
                if (direction == kShiftLeft)
                    std::memmove(p, p + a * bpp, static_cast<size_t>(keep));
                else
                    std::memmove(p + a * bpp, p, static_cast<size_t>(keep));
            }
        }
        const int64_t fillX = direction == kShiftLeft ? r.x + r.w - a : r.x;
        PatBltIt(image, static_cast<int>(fillX), static_cast<int>(r.y), static_cast<unsigned>(a),
                 static_cast<unsigned>(r.h), colour::kDefault);
        return true;
    }
    if (direction == kShiftUp || direction == kShiftDown) {
        const int64_t a = std::min<int64_t>(amount, r.h);
        const int64_t rows = r.h - a;
        if (direction == kShiftUp) {
            for (int64_t row = 0; row < rows; ++row)
                std::memmove(v.At(r.x, r.y + row), v.At(r.x, r.y + row + a), static_cast<size_t>(bytes));
        } else {
            for (int64_t row = rows - 1; row >= 0; --row)
                std::memmove(v.At(r.x, r.y + row + a), v.At(r.x, r.y + row), static_cast<size_t>(bytes));
        }
        const int64_t fillY = direction == kShiftUp ? r.y + rows : r.y;
        PatBltIt(image, static_cast<int>(r.x), static_cast<int>(fillY), static_cast<unsigned>(r.w),
                 static_cast<unsigned>(a), colour::kDefault);
    }
    return true;
}

bool CRender::SetPixel(CImage* image, int x, int y, uint32_t colour) { return PatBltIt(image, x, y, 1, 1, colour); }

bool CRender::SetRow(CImage* image, int row, uint32_t colour) {
    if (image == nullptr) return true;
    return PatBltIt(image, 0, row, image->width, 1, colour);
}

bool CRender::SetColumn(CImage* image, int column, uint32_t colour) {
    if (image == nullptr) return true;
    return PatBltIt(image, column, 0, 1, image->height, colour);
}

bool CRender::SetOddRows(CImage* image, uint32_t colour) {
    if (image == nullptr) return true;
    for (int row = 1; row < image->height; row += 2) SetRow(image, row, colour);
    return true;
}

bool CRender::SetEvenRows(CImage* image, uint32_t colour) {
    if (image == nullptr) return true;
    for (int row = 0; row < image->height; row += 2) SetRow(image, row, colour);
    return true;
}

bool CRender::SetOddColumns(CImage* image, uint32_t colour) {
    if (image == nullptr) return true;
    for (int column = 1; column < image->width; column += 2) SetColumn(image, column, colour);
    return true;
}

bool CRender::SetEvenColumns(CImage* image, uint32_t colour) {
    if (image == nullptr) return true;
    for (int column = 0; column < image->width; column += 2) SetColumn(image, column, colour);
    return true;
}

bool CRender::RenderBackground(short x, short y, uint16_t width, uint16_t height, uint32_t colour, CImage* target,
                               CImage* background) {
    if (target == nullptr) return false;
    if (colour != colour::kVerticalGradient && colour != colour::kHorizontalGradient)
        PatBltIt(target, x, y, width, height, colour);
    if (background != nullptr) BitBltIt(target, x, y, width, height, background, 0, 0, 0, colour::kKey16);
    return true;
}
