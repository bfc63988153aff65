// Glyphs, styled text runs and travelling text.
#include <algorithm>
#include <climits>

#include "display/display.h"
#include "display/render.h"
#include "display/render_raster.h"
#include "display/utf8.h"

using raster::View;

namespace {

// Glyph bits of one column, one byte per eight rows, bit 0 on top.
template <int B, bool Inverting>
void DrawGlyph(const View& v, const uint8_t* glyph, int bytesHigh, int64_t x, int64_t y, int64_t w, int64_t h,
               uint32_t pixel) {
    // These loops do no bounds test, so the caller must already have clipped x, y, w and h to the
    // image.
    uint8_t* column = v.At(x, y);
    // The glyph pointer moves by the full column size even when the height was clipped, because
    // the stored columns do not shrink with it.
    for (int64_t c = 0; c < w; ++c, column += B, glyph += bytesHigh) {
        for (int b = 0; b * 8 < h; ++b) {
            unsigned bits = glyph[b];
            const int64_t rowsLeft = h - b * 8;
            // Drops the rows below the clipped height: with h = 13, the second byte keeps 5 rows,
            // mask 0x1F.
            if (rowsLeft < 8) bits &= (1u << rowsLeft) - 1;
            uint8_t* p = column + b * 8 * v.stride;
            while (bits) {
                // Visits only the set pixels: the lowest set bit gives the row and is then
                // cleared. The loop condition matters, as __builtin_ctz is undefined for 0.
                const int r = __builtin_ctz(bits);
                bits &= bits - 1;
                uint8_t* q = p + r * v.stride;
                if constexpr (Inverting)
                    raster::Invert(q, B);
                else
                    raster::Store(q, pixel, B);
            }
        }
    }
}

template <int B>
void DrawGlyphAs(const View& v, const uint8_t* glyph, int bytesHigh, int64_t x, int64_t y, int64_t w, int64_t h,
                 uint32_t pixel) {
    // Inverting is decided once for each glyph, which keeps the test out of the pixel loop.
    if (pixel == colour::kInvert)
        DrawGlyph<B, true>(v, glyph, bytesHigh, x, y, w, h, pixel);
    else
        DrawGlyph<B, false>(v, glyph, bytesHigh, x, y, w, h, pixel);
}

// With two bytes to a column, column 2, row 11 is bit 3 of byte 5.
inline bool GlyphBit(const uint8_t* glyph, int bytesHigh, int c, int r) {
    return (glyph[c * bytesHigh + (r >> 3)] >> (r & 7)) & 1;
}

// Clamps instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464.
inline uint16_t Saturate16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF)); }

// The drawable area of a window on an image: pixels outside are skipped.
struct Edges {
    // Right and bottom are exclusive. A window wholly off the image leaves an empty range, which
    // no pixel passes.
    int64_t left, top, right, bottom;
};

Edges EdgesOf(const View& v, const CWindow* window) {
    Edges e{0, 0, v.width, v.height};
    if (window != nullptr) {
        e.left = std::max<int64_t>(e.left, window->x);
        e.top = std::max<int64_t>(e.top, window->y);
        // The sum is 64-bit so that a window near the coordinate limit cannot wrap to a small
        // edge.
        e.right = std::min<int64_t>(e.right, int64_t{window->x} + window->width);
        e.bottom = std::min<int64_t>(e.bottom, int64_t{window->y} + window->height);
    }
    return e;
}

// One styled run on one image: where glyph pixels may land and in what.
struct StyledRun {
    // Holds what stays the same for all glyphs of a run. The colours are already converted to the
    // depth of the view, so they must not be converted again when pixels are written.
    View v;
    Edges e;
    uint32_t fg, second;
    int dx, dy;
    bool bold, italic, shadow, outline;
    int64_t lineX, top;
    int fontHeight, bytesHigh;
};

// SetPixel with the colour converted once: clipped to the image only.
template <int B>
inline void PutAs(const View& v, int64_t x, int64_t y, uint32_t pixel) {
    if (x < 0 || y < 0 || x >= v.width || y >= v.height) return;
    uint8_t* p = v.At(x, y);
    if (pixel == colour::kInvert)
        raster::Invert(p, B);
    else
        raster::Store(p, pixel, B);
}

// The first pass draws the shadow and outline of each glyph pixel in the
// second colour, the second the pixel itself (and its bold twin).
template <int B>
void DrawStyledGlyph(const StyledRun& s, const uint8_t* glyph, int width, int64_t advance, bool face) {
    const View& v = s.v;
    const Edges& e = s.e;
    const int extra = s.bold ? 1 : 0;
    for (int c = 0; c < width; ++c, glyph += s.bytesHigh) {
        for (int b = 0; b * 8 < s.fontHeight; ++b) {
            unsigned bits = glyph[b];
            const int rowsLeft = s.fontHeight - b * 8;
            if (rowsLeft < 8) bits &= (1u << rowsLeft) - 1;
            while (bits) {
                const int r = b * 8 + __builtin_ctz(bits);
                bits &= bits - 1;
                // Italic shifts each row by half its distance from the top. With a font height of
                // 16, row 0 moves 9 pixels right and row 15 moves 2.
                const int64_t x =
                    s.italic ? (c - r / 2 + s.fontHeight / 2) + s.lineX + advance + 1 : s.lineX + advance + c;
                const int64_t y = s.top + r;
                // The glyph pixel itself decides: if it lies outside the window, its shadow,
                // outline and bold twin are skipped with it.
                if (x < e.left || y < e.top || x >= e.right || y >= e.bottom) continue;
                if (face) {
                    PutAs<B>(v, x, y, s.fg);
                    if (s.bold) PutAs<B>(v, x + 1, y, s.fg);
                    continue;
                }
                // "Within the right edge": the shadow or outline pixel
                // itself stays left of it.
                if (s.shadow && x + s.dx + 1 <= e.right && y + s.dy < e.bottom) {
                    // The shadow is three copies, diagonal, below and beside the pixel, so it
                    // joins up with the glyph. Bold text repeats them one pixel to the right.
                    for (int k = 0; k <= extra; ++k) {
                        PutAs<B>(v, x + s.dx + k, y + s.dy, s.second);
                        PutAs<B>(v, x + k, y + s.dy, s.second);
                        PutAs<B>(v, x + s.dx + k, y, s.second);
                    }
                }
                if (s.outline && x + 2 <= e.right && y + 1 < e.bottom) {
                    // Paints the eight neighbours, and one more column for bold so that the twin
                    // is enclosed too. Where this covers a glyph pixel, the later face pass paints
                    // over it.
                    for (int oy = -1; oy <= 1; ++oy)
                        for (int ox = -1; ox <= 1 + extra; ++ox)
                            if (ox != 0 || oy != 0) PutAs<B>(v, x + ox, y + oy, s.second);
                }
            }
        }
    }
}

}  // namespace

int CRender::ConvertUTF8toUCS(const char* text, const char* end, int* code) { return ConvUTF8toUCS(text, end, code); }

// Returns the number of bytes used, or a negative number when the bytes do not decode, in which
// case callers skip one byte and try again. In raw mode each byte is a character and cannot fail.
// The text must not be at its end, because the raw path reads without checking.
int CRender::NextChar(const char* text, const char* end, bool raw, int* code) {
    if (raw) {
        *code = static_cast<unsigned char>(*text);
        return 1;
    }
    return ConvUTF8toUCS(text, end, code);
}

// Overwrites the colours in the caller's format, so after this call they are pixel values for the
// given depth.
void CRender::GetColorValue(uint8_t depth, CTextFormat* format) {
    if (format == nullptr) return;
    format->textColour = colour::ToPixel(format->textColour, depth);
    format->textBackground = colour::ToPixel(format->textBackground, depth);
    format->effectColour = colour::ToPixel(format->effectColour, depth);
}

// Expects textColour as a finished pixel value, so GetColorValue has to run first. The glyph
// height is returned even when nothing is drawn.
int CRender::RenderChar(CImage* target, const uint8_t* glyph, int x, int y, uint8_t glyphWidth, uint8_t glyphHeight,
                        CTextFormat* format, CWindow* window) {
    const View v = raster::Of(target);
    if (!v.Usable() || glyph == nullptr || format == nullptr) return glyphHeight;
    int64_t right = v.width, bottom = v.height;
    // Only the window's right and bottom edges limit the glyph; its left and top edges are not
    // looked at here.
    if (window != nullptr) {
        right = std::min<int64_t>(right, int64_t{window->x} + window->width);
        bottom = std::min<int64_t>(bottom, int64_t{window->y} + window->height);
    }
    // A glyph starting left of or above the image is not drawn at all.
    if (x < 0 || y < 0 || x >= right || y >= bottom) return glyphHeight;
    const int64_t w = std::min<int64_t>(glyphWidth, right - x);
    const int64_t h = std::min<int64_t>(glyphHeight, bottom - y);
    // Taken from the full glyph height, not the clipped one, since it is the distance between
    // stored columns: 13 rows take 2 bytes.
    const int bytesHigh = (glyphHeight + 7) / 8;
    const uint32_t pixel = format->textColour;
    switch (v.bpp) {
        case 1: DrawGlyphAs<1>(v, glyph, bytesHigh, x, y, w, h, pixel); break;
        case 2: DrawGlyphAs<2>(v, glyph, bytesHigh, x, y, w, h, pixel); break;
        case 3: DrawGlyphAs<3>(v, glyph, bytesHigh, x, y, w, h, pixel); break;
        default: DrawGlyphAs<4>(v, glyph, bytesHigh, x, y, w, h, pixel); break;
    }
    return glyphHeight;
}

// Measures and draws with one set of rules: without a target, or with the text hidden by flashing,
// the characters are only added up. In each case the run's width is added to the line and the
// line's height is raised if needed. Drawing starts at line->x, whatever width the line already
// has.
bool CRender::RenderTextString(const char* text, uint32_t length, CLine* line, CWindow* window, CTextFormat* format,
                               CImage* target, unsigned, unsigned, uint8_t* flashCounter, CPellorFont* font) {
    if (line == nullptr || format == nullptr || font == nullptr || !font->IsLoaded()) return true;
    if (text == nullptr) length = 0;
    const int fontHeight = font->GetFontHeight();
    const int bytesHigh = font->GetBytesHigh();
    const int separator = font->GetHorizontalSeparator();

    // The flash bit is worked on a copy: the caller's format keeps asking
    // for flashing on every later call.
    uint8_t style = format->style;
    bool hidden = false;
    if (target != nullptr && (style & text_style::kFlash)) {
        style &= static_cast<uint8_t>(~text_style::kFlash);
        int on = format->flashOn, off = format->flashOff;
        const int rate = m_display != nullptr ? m_display->GetFrameRate() : 10;
        // On and off times are scaled down for slow displays: at a rate of 4, an on time of 5
        // becomes 2.
        if (rate < 10) {
            on = on * rate / 10;
            off = off * rate / 10;
        }
        if (flashCounter != nullptr) {
            // With on = 5 and off = 3, the text shows up to count 5, is hidden from 6 to 8, and 9
            // goes back to 1. The counter is not advanced here, so the caller has to do that.
            // Without a counter the text stays visible.
            if (*flashCounter > on + off) {
                *flashCounter = 1;
            } else if (*flashCounter > on) {
                style |= text_style::kFlash;
                hidden = true;
            }
        }
    }
    const bool bold = style & text_style::kBold;
    const bool italic = style & text_style::kItalic;
    const bool shadow = style & text_style::kShadow;
    const bool outline = style & text_style::kOutline;
    const bool raw = m_legacyGrammar || (style & text_style::kSingleByte);
    const int extra = bold ? 1 : 0;

    int64_t lineX = line->x;
    int vOffset = 0;
    // Makes room for the outline: one column on the left and one row below the glyphs. A shadow
    // takes one more row below.
    if (outline) {
        lineX += 1;
        vOffset -= 1;
    }
    if (shadow) vOffset -= 1;
    // line->y is the bottom of the text, so the top is found by going up by the height.
    const int64_t top = int64_t{line->y} + vOffset - (m_legacyGrammar ? line->height : fontHeight);

    const char* const end = text + length;
    const View v = raster::Of(target);
    // Hidden text takes the measuring branch, so the line keeps its size while the text flashes.
    const bool draw = v.Usable() && !hidden;
    int64_t advance = 0;

    // This quick path needs a style with no bit set at all; even the single-byte bit alone leads
    // to the styled path.
    if (draw && style == 0) {
        GetColorValue(target->bitsPerPixel, format);
        for (const char* p = text; p < end;) {
            int code;
            const int used = NextChar(p, end, raw, &code);
            // A byte that does not decode is skipped without adding width. All the loops here must
            // do the same, or measured and drawn widths would differ.
            if (used < 0) {
                ++p;
                continue;
            }
            p += used;
            const uint8_t g = static_cast<uint8_t>(code);
            const int width = font->GetFontWidth(g);
            const int64_t x = lineX + advance;
            // RenderChar takes int coordinates, so positions that would not survive the cast are
            // left out, while the advance still counts them.
            if (width > 0 && x <= INT_MAX && top >= INT_MIN)
                RenderChar(target, font->GetFont(g), static_cast<int>(x), static_cast<int>(top),
                           static_cast<uint8_t>(width), static_cast<uint8_t>(fontHeight), format, window);
            advance += width + separator;
        }
    } else if (draw) {
        StyledRun run;
        run.v = v;
        run.e = EdgesOf(v, window);
        run.fg = colour::ToPixel(format->textColour, v.depth);
        run.second = colour::ToPixel(format->effectColour, v.depth);
        run.dx = format->shadowX;
        run.dy = format->shadowY;
        run.bold = bold;
        run.italic = italic;
        run.shadow = shadow;
        run.outline = outline;
        run.lineX = lineX;
        run.top = top;
        run.fontHeight = fontHeight;
        run.bytesHigh = bytesHigh;
        const bool twoPass = shadow || outline;
        // The whole run gets its shadows and outlines before any face is drawn. Done glyph by
        // glyph, the outline of one character could cover the edge of the one before. Without
        // shadow or outline the first pass is left out.
        for (int pass = twoPass ? 0 : 1; pass < 2; ++pass) {
            advance = 0;
            for (const char* p = text; p < end;) {
                int code;
                const int used = NextChar(p, end, raw, &code);
                if (used < 0) {
                    ++p;
                    continue;
                }
                p += used;
                const uint8_t g = static_cast<uint8_t>(code);
                const int width = font->GetFontWidth(g);
                switch (v.bpp) {
                    case 1: DrawStyledGlyph<1>(run, font->GetFont(g), width, advance, pass == 1); break;
                    case 2: DrawStyledGlyph<2>(run, font->GetFont(g), width, advance, pass == 1); break;
                    case 3: DrawStyledGlyph<3>(run, font->GetFont(g), width, advance, pass == 1); break;
                    default: DrawStyledGlyph<4>(run, font->GetFont(g), width, advance, pass == 1); break;
                }
                // Bold text is one pixel wider for each character because of the twin. The
                // measuring loop adds the same amount.
                advance += width + separator + extra;
            }
        }
    } else {
        for (const char* p = text; p < end;) {
            int code;
            const int used = NextChar(p, end, raw, &code);
            if (used < 0) {
                ++p;
                continue;
            }
            p += used;
            advance += font->GetFontWidth(static_cast<uint8_t>(code)) + separator + extra;
        }
    }

    // The slant reaches past the last character by half the font height, so it is added once for
    // the run and not for each character.
    int64_t width = int64_t{line->width} + advance + (italic ? fontHeight / 2 : 0);
    int64_t height = std::max<int64_t>(line->height, fontHeight);
    // An outlined line needs two rows more than the font. With a font height of 16, 16 and 17 both
    // become 18, while a line already taller is left alone.
    if (outline) {
        if (height == fontHeight)
            height += 2;
        else if (height == fontHeight + 1)
            height += 1;
        width += 2;
    }
    if (shadow) {
        width += 1;
        // After an outline the height no longer equals the font height, so the two extra rows
        // serve the shadow as well.
        if (height == fontHeight) height += 1;
    }
    line->width = Saturate16(width);
    line->height = Saturate16(height);
    return true;
}

// Without a target this prepares the travel length and line size. With one, a right-to-left call
// draws at most a single pixel column at the window's right edge, and the state remembers which
// character and column come next.
bool CRender::RenderTravelText(const char* text, uint32_t length, CLine* line, CWindow* window, CTextFormat* format,
                               CImage* target, unsigned, unsigned, CWindowState* state, CPellorFont* font) {
    constexpr uint32_t kTravelRightToLeft = 64;
    constexpr uint32_t kTravelBottomToTop = 66;
    if (line == nullptr || window == nullptr || format == nullptr || state == nullptr || font == nullptr ||
        !font->IsLoaded())
        return true;
    if (text == nullptr) length = 0;
    const uint32_t hold = window->holdEffect;
    if (hold != kTravelRightToLeft && hold != kTravelBottomToTop) return true;
    const int fontHeight = font->GetFontHeight();
    const int separator = font->GetHorizontalSeparator();
    const uint8_t style = format->style;
    const bool raw = m_legacyGrammar || (style & text_style::kSingleByte);
    const char* const end = text + length;

    if (target == nullptr) {
        if (hold == kTravelRightToLeft) {
            // Lengths are added only before the travel has begun; measuring again later would push
            // the end further away.
            if (state->travelPosition == 0) {
                // The first run starts from the window's width and later runs add to it. A window
                // of 64 and ten characters of 8 plus a gap of 1 give 154 steps.
                if (state->lastStep == 0) state->lastStep = window->width;
                for (const char* p = text; p < end;) {
                    int code;
                    const int used = NextChar(p, end, raw, &code);
                    if (used < 0) {
                        ++p;
                        continue;
                    }
                    p += used;
                    state->lastStep += font->GetFontWidth(static_cast<uint8_t>(code)) + separator;
                }
            }
        } else {
            // Only the window's height is set here; RenderEffect raises it by the height of the
            // travel image when the travel starts.
            if (state->lastStep == 0) state->lastStep = window->height;
            int64_t width = line->width;
            for (const char* p = text; p < end;) {
                int code;
                const int used = NextChar(p, end, raw, &code);
                if (used < 0) {
                    ++p;
                    continue;
                }
                p += used;
                width += font->GetFontWidth(static_cast<uint8_t>(code));
            }
            line->width = Saturate16(width);
        }
        if (line->height < fontHeight) line->height = static_cast<uint16_t>(fontHeight);
        return true;
    }

    if (hold == kTravelBottomToTop) {
        // The window is filled just once, before the first step, and the text itself is not drawn
        // here.
        if (state->travelPosition == 0)
            PatBltIt(target, window->x, window->y, window->width, window->height, colour::kDefault);
        return true;
    }

    // Right to left: the run holds text positions [offset, offset + length)
    // of the window's text; only the character under the index is read,
    // never past the run.
    const uint32_t offset = state->textOffset;
    // Moved on even when this run draws nothing, so that the next run knows where it begins. The
    // first run of a pass must find it at 0.
    state->textOffset = offset + length;
    // The current character belongs to an earlier run.
    if (state->travelCharIndex < offset) return true;
    uint32_t at = state->travelCharIndex - offset;
    int code = 0;
    int used = -1;
    // Bytes that do not decode are stepped over in the saved index too, so the next call does not
    // meet them again.
    while (at < length && (used = NextChar(text + at, end, raw, &code)) < 0) {
        ++at;
        ++state->travelCharIndex;
    }
    // The current character belongs to a later run: with an offset of 0 and a length of 10, index
    // 12 is not here.
    if (at >= length) return true;
    int width = font->GetFontWidth(static_cast<uint8_t>(code));
    // With a width of 8 and a gap of 1, columns 0 to 7 show the glyph, 8 is blank, and 9 moves on
    // to column 0 of the next character. RenderEffect advances the column.
    if (state->travelColumn >= width + separator) {
        state->travelCharIndex += used;
        state->travelColumn = 0;
        at += used;
        while (at < length && (used = NextChar(text + at, end, raw, &code)) < 0) {
            ++at;
            ++state->travelCharIndex;
        }
        // The next character starts the following run. The index already points there, so that run
        // can draw it in the same pass.
        if (at >= length) return true;
        width = font->GetFontWidth(static_cast<uint8_t>(code));
    }
    const int column = state->travelColumn;
    if (column >= width) return true;  // the gap between characters
    int vOffset = 0;
    if (style & text_style::kOutline) vOffset -= 1;
    if (style & text_style::kShadow) vOffset -= 1;
    const int64_t top = int64_t{line->y} + vOffset - (m_legacyGrammar ? line->height : fontHeight);
    // New columns appear only at the window's last column; moving the earlier ones left is done
    // elsewhere, by the shift in Travel.
    const int64_t x = int64_t{window->x} + window->width - 1;
    const uint8_t* glyph = font->GetFont(static_cast<uint8_t>(code));
    const int bytesHigh = font->GetBytesHigh();
    const View v = raster::Of(target);
    // Checked after the index has moved, so an unusable image does not stop the text's progress.
    if (!v.Usable()) return true;
    const uint32_t pixel = colour::ToPixel(format->textColour, v.depth);
    for (int r = 0; r < fontHeight; ++r) {
        if (!GlyphBit(glyph, bytesHigh, column, r)) continue;
        const int64_t y = top + r;
        // Rows are limited to the window here, while raster::Put checks the position against the
        // image.
        if (y < 0 || y < window->y || y >= int64_t{window->y} + window->height) continue;
        raster::Put(v, x, y, pixel);
    }
    return true;
}
