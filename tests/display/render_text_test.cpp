// Glyphs and text runs: measuring, clipping at window edges, flashing and
// the travelling text of the travel holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "display/render.h"
#include "display/z5display.h"
#include "support/art_font.h"
#include "support/image_kit.h"

using image_kit::OwnedImage;

namespace {

// Checks glyph drawing, text measuring, flashing and travelling text against a small font drawn as
// text art. The fixture builds that font and a 20 by 10 window at the origin, which the tests then
// resize or move. Passing a null image measures without drawing; passing an OwnedImage lets a test
// look at single pixels. The travel tests also hand a CWindowState from call to call, since the
// position in the text is kept there and not in the line.
class RenderText : public testing::Test {
protected:
    void SetUp() override {
        art = art_font::Load(std::string(RENDER_TEST_DIR) + "/render_font.txt");
        // The expected heights and rows below are written for 7-row glyphs. A failure here also
        // keeps the test body from running.
        ASSERT_EQ(art.height, 7);
        bytes = art_font::Build(art);
        font.LoadInternalFont(bytes.data(), "ART");
        window.x = 0;
        window.y = 0;
        window.width = 20;
        window.height = 10;
    }

    const art_font::Glyph& GlyphOf(uint8_t code) const {
        for (const art_font::Glyph& g : art.glyphs)
            if (g.code == code) return g;
        // A code absent from the art ends the test with an exception instead of comparing against
        // an empty glyph.
        throw std::runtime_error("no glyph");
    }

    // The glyph's set pixels placed at (x, y), cut at right and bottom.
    void Stamp(OwnedImage& image, uint8_t code, int x, int y, int right, int bottom, uint32_t value) const {
        const art_font::Glyph& g = GlyphOf(code);
        for (size_t r = 0; r < g.rows.size(); ++r)
            for (size_t c = 0; c < g.rows[r].size(); ++c) {
                const int px = x + static_cast<int>(c), py = y + static_cast<int>(r);
                // Left and top are not checked, so callers must pass x and y of at least 0.
                if (g.rows[r][c] == '#' && px < right && py < bottom) image.SetPixel(px, py, value);
            }
    }

    art_font::Font art;
    // Declared before font and so destroyed after it, which keeps the pointer given to
    // LoadInternalFont valid for the font's whole life.
    std::vector<uint8_t> bytes;
    CPellorFont font;
    CRender render{nullptr};
    CWindow window;
};

}  // namespace

// Width is added to what the line already has (5 + 10 = 15), while height is only raised to the
// tallest need: an outlined run needs 9, so a line of 8 becomes 9, and a shadowed run needing 8
// leaves a line of 9 alone. The outline's 2 columns belong to the run and not to each glyph, as
// the empty text shows. Outline with shadow adds 3 columns but still 2 rows. A byte that does not
// decode adds no width.
TEST_F(RenderText, MeasuringWidensTheLineAndRaisesItsHeight) {
    struct Case {
        const char* name;
        std::string text;
        uint8_t style;
        uint16_t width0, height0;
        uint16_t width, height;
        bool legacy;
    };
    using namespace text_style;
    // "AB": two glyphs of 4 columns, each advancing 4 + 1.
    const Case cases[] = {
        {"plain", "AB", 0, 0, 0, 10, 7, false},
        {"outline", "AB", kOutline, 0, 0, 12, 9, false},
        {"shadow", "AB", kShadow, 0, 0, 11, 8, false},
        {"outline and shadow", "AB", kOutline | kShadow, 0, 0, 13, 9, false},
        {"bold", "AB", kBold, 0, 0, 12, 7, false},
        {"italic", "AB", kItalic, 0, 0, 13, 7, false},
        {"outline on a line one taller", "AB", kOutline, 0, 8, 12, 9, false},
        {"shadow on a taller line", "AB", kShadow, 0, 9, 11, 9, false},
        {"on a started line", "AB", 0, 5, 0, 15, 7, false},
        {"a byte that does not decode",
         "A\x80"
         "B",
         0, 0, 0, 10, 7, false},
        {"entity", "&amp;", 0, 0, 0, 6, 7, false},
        {"UTF-8", "\xC3\xA9", 0, 0, 0, 5, 7, false},
        {"single bytes", "\xC3\xA9", kSingleByte, 0, 0, 2, 7, false},
        {"legacy grammar", "\xC3\xA9", 0, 0, 0, 2, 7, true},
        {"flash, not drawn", "AB", kFlash, 0, 0, 10, 7, false},
        {"empty", "", kOutline, 0, 0, 2, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTextFormat format;
        format.style = c.style;
        CLine line;
        line.width = c.width0;
        line.height = c.height0;
        // The setting stays on the shared render, so each case sets it; otherwise the legacy case
        // would change the ones after it.
        render.SetLegacyGrammar(c.legacy);
        // Measuring must leave the flash counter alone, also for the flashing case.
        uint8_t counter = 5;
        EXPECT_TRUE(render.RenderTextString(c.text.data(), static_cast<uint32_t>(c.text.size()), &line, &window,
                                            &format, nullptr, 0, 0, &counter, &font));
        EXPECT_EQ(line.width, c.width);
        EXPECT_EQ(line.height, c.height);
        EXPECT_EQ(counter, 5);
    }
}

// RenderChar takes the glyph's top left corner. A start inside the window is cut at whichever edge
// comes first, window or image: x 18 in a window 30 wide keeps columns 18 and 19 of the 20-wide
// image. A start at -1, or on the first column or row past the window, draws nothing at all rather
// than the part that would still fit.
TEST_F(RenderText, GlyphIsCutAtTheWindowAndImageEdges) {
    struct Case {
        int x, y;
        uint16_t windowWidth, windowHeight;
    };
    const Case cases[] = {
        {0, 0, 10, 10},  {10, 0, 10, 10}, {9, 0, 10, 10},  {7, 5, 10, 10}, {3, 5, 10, 8},
        {-1, 0, 10, 10}, {0, -1, 10, 10}, {18, 0, 30, 10}, {2, 9, 10, 12}, {0, 10, 10, 10},
    };
    for (uint8_t depth : {8, 15, 24}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "depth " << int{depth} << " at " << c.x << "," << c.y);
            window.width = c.windowWidth;
            window.height = c.windowHeight;
            CTextFormat format;
            format.textColour = 0x0FFFFFE7;
            // RenderChar draws textColour as a finished pixel value, so the tagged full-on colour
            // has to be converted for the depth first.
            render.GetColorValue(depth, &format);
            OwnedImage image(depth, 20, 10);
            // 5 and 7 are the columns and rows of 'H'. The result is 7 even when nothing is drawn.
            EXPECT_EQ(render.RenderChar(image.get(), font.GetFont('H'), c.x, c.y, 5, 7, &format, &window), 7);
            OwnedImage expect(depth, 20, 10);
            const uint32_t on = depth == 8 ? 0xFF : depth == 15 ? 0xFFFF : 0xFFFFFF;
            // Mirrors the rule for the start point; without it Stamp would draw the visible part
            // of a glyph starting at -1.
            if (c.x >= 0 && c.y >= 0 && c.x < c.windowWidth && c.y < c.windowHeight && c.x < 20 && c.y < 10)
                Stamp(expect, 'H', c.x, c.y, std::min(20, int{c.windowWidth}), std::min(10, int{c.windowHeight}), on);
            std::ostringstream diff;
            EXPECT_EQ(image_kit::Diff(image.image(), expect.image(), diff), 0) << diff.str();
        }
    }
    // A glyph starting one pixel left of the window's right edge draws only
    // its first column.
    window.width = 10;
    CTextFormat format;
    format.textColour = 0x11;
    OwnedImage image(8, 20, 10);
    render.RenderChar(image.get(), font.GetFont('H'), 9, 0, 5, 7, &format, &window);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_EQ(image.Pixel(x, y), (x == 9 && y < 7) ? 0x11u : 0u) << x << "," << y;
}

TEST_F(RenderText, TallGlyphsUseTwoBytesPerColumn) {
    const art_font::Font tall = art_font::Load(std::string(RENDER_TEST_DIR) + "/render_font_tall.txt");
    ASSERT_EQ(tall.height, 10);
    const std::vector<uint8_t> tallBytes = art_font::Build(tall);
    CPellorFont tallFont;
    tallFont.LoadInternalFont(tallBytes.data(), "TALL");
    // The glyphs reach row 10, which the fixture's window of 10 rows would cut off.
    window.height = 12;
    CTextFormat format;
    format.textColour = 0x0FFFFFE7;
    CLine line;
    line.x = 1;
    // RenderTextString takes y as the row just below the glyphs: 11 - 10 puts the top at row 1.
    line.y = 11;
    OwnedImage image(24, 14, 12);
    render.RenderTextString("LT", 2, &line, &window, &format, image.get(), 0, 0, nullptr, &tallFont);
    // 'L' at 1..4, separator 2, 'T' at 7..11; rows 1..10.
    std::string picture;
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 14; ++x) picture += image.Pixel(x, y) == 0xFFFFFF ? '#' : '.';
        picture += '\n';
    }
    EXPECT_EQ(picture,
              "..............\n"
              ".#.....#####..\n"
              ".#.......#....\n"
              ".#.......#....\n"
              ".#.......#....\n"
              ".#.......#....\n"
              ".#.......#....\n"
              ".#.......#....\n"
              ".#.......#....\n"
              ".#.......#....\n"
              ".####....#....\n"
              "..............\n");
    // 4 + 2 for 'L' and 5 + 2 for 'T': the separator after the last glyph counts too.
    EXPECT_EQ(line.width, 13);
    EXPECT_EQ(line.height, 10);
}

// At rate 120 counters 0 to 3 show the text, 4 to 6 hide it, and 7 is past the cycle, so it shows
// and goes back to 1. At rate 5 each phase is 3 * 5 / 10 = 1 in whole numbers, so 2 hides and 3
// wraps to 1. Apart from that wrap the call does not move the counter; advancing it is up to the
// caller. Without a counter the text is drawn steadily.
TEST_F(RenderText, FlashShowsAndHidesByTheCounter) {
    struct Case {
        uint8_t rate;
        uint8_t counter;
        bool counted;  // a counter is passed
        bool drawn;
        uint8_t after;
    };
    // On 3, off 3 tenths; below 10 frames per second they scale by rate / 10.
    const Case cases[] = {
        {120, 0, true, true, 0},  {120, 3, true, true, 3}, {120, 4, true, false, 4},
        {120, 6, true, false, 6}, {120, 7, true, true, 1}, {5, 1, true, true, 1},
        {5, 2, true, false, 2},   {5, 3, true, true, 1},   {120, 4, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << int{c.rate} << " counter " << int{c.counter});
        // The render reads the frame rate through this pointer, so the display has to outlive it.
        auto display = std::make_unique<CZ5Display>();
        display->SetFrameRate(c.rate);
        CRender flashing(display.get());
        CTextFormat format;
        format.style = text_style::kFlash;
        format.textColour = 0x0FFFFFE7;
        CLine line;
        line.y = 8;
        OwnedImage image(8, 20, 10);
        uint8_t counter = c.counter;
        flashing.RenderTextString("AB", 2, &line, &window, &format, image.get(), 0, 0, c.counted ? &counter : nullptr,
                                  &font);
        bool any = false;
        for (uint8_t b : image.bytes()) any = any || b != 0;
        EXPECT_EQ(any, c.drawn);
        // Hidden text takes up its full width, so whatever follows on the line does not jump as it
        // flashes.
        EXPECT_EQ(line.width, 10);
        if (c.counted) {
            EXPECT_EQ(counter, c.after);
        }
        // The caller's format keeps flashing for the next call.
        EXPECT_EQ(format.style, text_style::kFlash);
    }
}

// The travel is the window's width plus the width of every run: 20 + 10 = 30 for "AB", then 2 more
// for 'i' and its separator, as the same state gathers both calls. Once travelPosition has left 0
// another call adds nothing, so the end of the travel stays put.
TEST_F(RenderText, TravelRightToLeftMeasuresTheWholeText) {
    window.holdEffect = 64;
    CWindowState state;
    CTextFormat format;
    CLine line;
    render.RenderTravelText("AB", 2, &line, &window, &format, nullptr, 0, 0, &state, &font);
    EXPECT_EQ(state.lastStep, 20u + 5 + 5);
    render.RenderTravelText("i\x80", 2, &line, &window, &format, nullptr, 0, 0, &state, &font);
    EXPECT_EQ(state.lastStep, 32u);
    EXPECT_EQ(line.height, 7);
    state.travelPosition = 3;
    render.RenderTravelText("AB", 2, &line, &window, &format, nullptr, 0, 0, &state, &font);
    EXPECT_EQ(state.lastStep, 32u);
}

// travelCharIndex and travelColumn pick the one glyph column to draw. 'H' has columns 0 to 4 and
// separator 5, so column 6 moves on to column 0 of 'i' and the index becomes 1. The index counts
// bytes across all runs, including those that do not decode.
TEST_F(RenderText, TravelRightToLeftDrawsOneColumnIntoTheRightEdge) {
    window.holdEffect = 64;
    window.x = 2;
    window.width = 10;  // rightmost column 11
    CTextFormat format;
    format.textColour = 0x0FFFFFE7;
    CLine line;
    line.y = 8;  // glyph rows 1..7
    struct Step {
        uint32_t index;
        uint8_t column;
        std::vector<std::string> runs;
        std::string columnPicture;  // rows 0..9 of column 11
        uint32_t indexAfter;
    };
    const Step steps[] = {
        {0, 0, {"Hi"}, ".#######..", 0},     {0, 2, {"Hi"}, "....#.....", 0},
        {0, 5, {"Hi"}, "..........", 0},      // the separator column
        {0, 6, {"Hi"}, ".#.#####..", 1},      // past H: 'i' starts
        {1, 0, {"H", "i"}, ".#.#####..", 1},  // the second run holds index 1
        {1, 2, {"Hi"}, "..........", 2},      // past the end of the text
        {0, 0, {"\x80H"}, ".#######..", 1},   // a byte that does not decode is skipped
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "index " << s.index << " column " << int{s.column});
        // Fresh for each step, because textOffset must start at 0 to tell which run holds the
        // index; each call then adds its run's length.
        CWindowState state;
        state.travelCharIndex = s.index;
        state.travelColumn = s.column;
        OwnedImage image(8, 14, 10);
        uint32_t total = 0;
        for (const std::string& run : s.runs) {
            render.RenderTravelText(run.data(), static_cast<uint32_t>(run.size()), &line, &window, &format, image.get(),
                                    0, 0, &state, &font);
            total += static_cast<uint32_t>(run.size());
        }
        std::string picture;
        for (int y = 0; y < 10; ++y) picture += image.Pixel(11, y) == 0xFF ? '#' : '.';
        EXPECT_EQ(picture, s.columnPicture);
        EXPECT_EQ(state.travelCharIndex, s.indexAfter);
        EXPECT_EQ(state.textOffset, total);
        // Nothing outside column 11 may be touched, not even by the rest of the glyph.
        int elsewhere = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 14; ++x) elsewhere += x != 11 && image.Pixel(x, y) != 0;
        EXPECT_EQ(elsewhere, 0);
    }
}

TEST_F(RenderText, TravelBottomToTopAndOtherHolds) {
    window.holdEffect = 66;
    CWindowState state;
    CTextFormat format;
    CLine line;
    render.RenderTravelText("AB", 2, &line, &window, &format, nullptr, 0, 0, &state, &font);
    EXPECT_EQ(state.lastStep, 10u);
    // Two glyphs of 4 columns without separators, unlike the 10 that RenderTextString measures for
    // the same text.
    EXPECT_EQ(line.width, 8);
    EXPECT_EQ(line.height, 7);
    OwnedImage image(8, 24, 12);
    render.RenderTravelText("AB", 2, &line, &window, &format, image.get(), 0, 0, &state, &font);
    // 133 is 0x85, the transparent key at depth 8. At position 0 the call fills the window with it
    // and draws no text; the image is larger than the window to show that the fill stops at its
    // edges.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 24; ++x) EXPECT_EQ(image.Pixel(x, y), (x < 20 && y < 10) ? 133u : 0u);
    OwnedImage later(8, 24, 12);
    // Past position 0 the fill is not repeated, so a fresh image stays blank.
    state.travelPosition = 1;
    render.RenderTravelText("AB", 2, &line, &window, &format, later.get(), 0, 0, &state, &font);
    EXPECT_EQ(later.bytes(), std::vector<uint8_t>(later.bytes().size(), 0));

    // A hold that is neither of the two travel effects above returns true and leaves state and
    // line as they were.
    window.holdEffect = 71;
    CWindowState untouched;
    CLine same;
    EXPECT_TRUE(render.RenderTravelText("AB", 2, &same, &window, &format, nullptr, 0, 0, &untouched, &font));
    EXPECT_EQ(untouched.lastStep, 0u);
    EXPECT_EQ(same.height, 0);
}
