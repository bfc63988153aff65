// Text layout through the markup parser: a parser whose callbacks hand each
// run to the layout, measuring and drawing windows of wrapped and justified
// lines. The drawn images are compared pixel by pixel with images stamped
// here from the glyph art at hand-computed places.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "display/data_fields.h"
#include "display/render.h"
#include "display/simple_parser.h"
#include "display/text_layout.h"
#include "platform/strftime2.h"
#include "support/art_font.h"
#include "support/image_kit.h"

namespace {

using image_kit::OwnedImage;

// Glyphs 5 columns wide (space blank), each code with its own pattern so a
// wrong character shows.
art_font::Font MakeArt(uint8_t height) {
    art_font::Font f;
    f.height = height;
    // The separators add one blank column after a glyph and one blank row under it, so a character
    // advances 5 + 1 = 6 columns and a SMALL line takes 7 + 1 = 8 rows. The hand-computed places
    // below rest on these sums.
    f.vSeparator = 1;
    f.hSeparator = 1;
    for (int c = 32; c < 256; ++c) {
        art_font::Glyph g;
        g.code = static_cast<uint8_t>(c);
        for (int r = 0; r < height; ++r) {
            std::string row;
            // The top row is solid for anything but a space, so a drawn character always shows.
            // Below it a dot is bit (r + x) % 7 of the code: for 'A', 0x41, bits 0 and 6 are set,
            // so row 1 (bits 1 to 5) is empty and row 2 (bits 2 to 6) has only its last dot lit.
            for (int x = 0; x < 5; ++x) row += c != ' ' && (r == 0 || ((c >> ((r + x) % 7)) & 1)) ? '#' : '.';
            g.rows.push_back(row);
        }
        f.glyphs.push_back(g);
    }
    return f;
}

// The order of the members matters: art is made first, then the bytes built from it, then the
// fonts loaded from the bytes. The fonts are given raw pointers into the byte vectors, which
// therefore live in the same struct.
struct Fonts {
    Fonts() : smallArt(MakeArt(7)), tallArt(MakeArt(16)), smallBytes(Build(smallArt)), tallBytes(Build(tallArt)) {
        small.LoadInternalFont(smallBytes.data(), "SMALL");
        tall.LoadInternalFont(tallBytes.data(), "TALL");
    }
    static std::vector<uint8_t> Build(const art_font::Font& f) { return art_font::Build(f); }
    static CPellorFont* Find(void* user, const char* name) {
        Fonts* self = static_cast<Fonts*>(user);
        // A name other than TALL falls back to SMALL, so a lookup never returns null.
        return std::strcmp(name, "TALL") == 0 ? &self->tall : &self->small;
    }
    // Follows the same rule as Find, so the expected stamps come from the art of the font the
    // layout was given.
    const art_font::Font& ArtOf(const char* name) const { return std::strcmp(name, "TALL") == 0 ? tallArt : smallArt; }

    art_font::Font smallArt, tallArt;
    std::vector<uint8_t> smallBytes, tallBytes;
    CPellorFont small, tall;
};

// Data field values as the sign's owners would give them.
class FakeSources : public CDataFieldSources {
public:
    // Data that a test does not write reads as blanks: "XYZ" put at 19994 reads as "XYZ" and three
    // spaces over six bytes.
    FakeSources() { std::memset(rtd, ' ', sizeof rtd); }
    // Only the start is checked. Offset 19995 still gets a pointer although six bytes from there
    // pass the end at 20000, so checking the length is up to the caller.
    const char* ReadRTD(uint16_t offset) override { return offset < sizeof rtd ? rtd + offset : nullptr; }
    void LocalTime(struct tm* t) override {
        const time_t s = now;
        // UTC, so the expected times hold in whatever time zone the tests run.
        gmtime_r(&s, t);
    }
    int TimeDateField(uint8_t, const char* format, char* out, int size, struct tm* t) override {
        return int(strftime2(out, size_t(size), format, t));
    }
    int TemperatureField(const char* format, char* out, int size, int* cache) override {
        int c = celsius;
        // A cache still holding kNoTemperatureCache is filled by the first read; later reads
        // return the kept value even after celsius changes. With a null cache the current value is
        // used.
        if (cache) {
            if (*cache == data_fields::kNoTemperatureCache) *cache = c;
            c = *cache;
        }
        // Counts calls, including those answered from the cache.
        ++temperatureReads;
        // The format is put in front of the number as plain text: "T" and 21 give "T21".
        return std::snprintf(out, size_t(size), "%s%d", format, c);
    }
    int HumidityField(const char* format, char* out, int size) override {
        return std::snprintf(out, size_t(size), "%sH", format);
    }
    // Counters are numbered from 1, so 1, 2 and 3 give 7, -65 and 0. Other numbers must not reach
    // this array.
    int32_t CounterValue(uint8_t number) override { return counters[number - 1]; }

    char rtd[20000];
    int64_t now = 0;
    int celsius = 21;
    int temperatureReads = 0;
    int32_t counters[3] = {7, -65, 0};
};

// The display task's part: the parser's callbacks into the layout.
class LayoutParser : public SimpleParser {
public:
    // The layout works through pointers on the parser's own message and current line, so both
    // sides see each other's changes at once. These pointers, and the one to state, refer to this
    // very object, so it has to stay where it was made.
    LayoutParser(Fonts& fonts, CDataFieldSources& sources, CImage* drawing) : render(nullptr) {
        CTextLayout::Context& c = layout.context();
        c.message = &m_Message;
        c.currentLine = &m_CurrentLine;
        c.render = &render;
        c.drawing = drawing;
        c.fonts = FontLookup{&Fonts::Find, &fonts};
        c.fields = &sources;
        c.windowState = &state;
        c.signHeight = 32;
        c.newFrame = true;
    }
    void OnHorizontalJustification() override { layout.HorizontalJustification(); }
    void OnWindowFound() override { layout.BeginWindow(); }
    void OnFrameFound() override {}
    void OnEndFrame() override {}
    void OnEndWindow() override { drawn.push_back(m_Message.window); }
    void OnEndDimRendering() override {
        // The copy is taken after the layout has finished the measuring pass, so measured holds
        // the lines with their final places.
        layout.EndDimRendering();
        measured.push_back(m_Message.window);
    }
    void OnRenderText(bool draw) override { layout.RenderRun(draw); }
    void OnLineBreakFound(bool draw) override { layout.LineBreak(draw); }
    void OnOutputFound() override {}
    uint32_t GetSignHeight() override { return 32; }
    uint32_t GetSignWidth() override { return 96; }
    void ClearPrevious() override {}
    CImage* GetDisplayImage() override { return nullptr; }

    bool Walk(const std::string& markup) {
        // The parser gets a pointer to these bytes and later tests walk the same frame again, so
        // they are kept in a member and not in the argument.
        bytes.assign(markup.begin(), markup.end());
        return SetMemory(bytes.data(), uint32_t(bytes.size())) && ParseNextFrame() == 1;
    }

    CRender render;
    CTextLayout layout;
    CWindowState state;
    std::vector<CWindow> measured, drawn;
    std::vector<uint8_t> bytes;
};

// The expectation: glyph art stamped at a bottom row and a column, kept
// inside the window.
struct Stamp {
    const char* text;
    // bottom is the row just below the glyph, the same measure as a line's y: bottom 7 with a
    // height of 7 covers rows 0 to 6.
    int x, bottom;
    uint32_t pixel;
    const char* font = "SMALL";
};
void StampText(OwnedImage& image, const Fonts& fonts, const Stamp& s, int wx, int wy, int ww, int wh) {
    const art_font::Font& art = fonts.ArtOf(s.font);
    int x = s.x;
    for (const char* p = s.text; *p; ++p) {
        for (const art_font::Glyph& g : art.glyphs) {
            if (g.code != static_cast<uint8_t>(*p)) continue;
            for (int r = 0; r < art.height; ++r)
                for (int c = 0; c < 5; ++c) {
                    const int px = x + c, py = s.bottom - art.height + r;
                    // Dots outside the window are dropped. In the TALL case B has bottom 33 and
                    // covers rows 17 to 32, of which row 32 is cut by a window 32 high; C with
                    // bottom 50 starts at row 34 and vanishes altogether.
                    if (g.rows[r][c] == '#' && px >= wx && px < wx + ww && py >= wy && py < wy + wh)
                        image.SetPixel(px, py, s.pixel);
                }
        }
        x += 6;
    }
}

// Counts lit pixels, since two blank images would also compare as equal.
int Lit(const OwnedImage& image) {
    int n = 0;
    for (int y = 0; y < image.image().height; ++y)
        for (int x = 0; x < image.image().width; ++x) n += image.Pixel(x, y) != 0;
    return n;
}

struct LayoutCase {
    const char* what;
    const char* markup;
    // Repeats the window given in the markup, because the stamps are clipped to it.
    int wx, wy, ww, wh;
    std::vector<Stamp> expected;
    std::vector<int> lineX, lineY;  // after the measuring pass
};

class TextLayout : public testing::Test {
protected:
    Fonts fonts;
    FakeSources sources;
};

TEST_F(TextLayout, MeasuresJustifiesAndDrawsWindows) {
    // Widths leave out the gap after the last character. Right: AB is 11 wide, so x = 10 + 40 - 11
    // = 39. Centre: ABC is 17 wide, so x = (40 - 17) / 2 = 11. The wrapped "HELLO " keeps its
    // space and is 35 wide, giving 20 + 2 = 22, while WORLD is 29 wide, giving 20 + 5 = 25.
    // Downwards a line counts 8 rows: two lines at the bottom of a window ending at 24 start at 24
    // - 16 = 8, so their y values are 15 and 23.
    const LayoutCase cases[] = {
        {"right-justified text ends flush with the window's right edge",
         "<MS><FR><WD x=\"10\" y=\"2\" w=\"40\" h=\"16\"><JS h=\"R\"/>AB</WD></FR></MS>",
         10,
         2,
         40,
         16,
         {{"AB", 39, 13, 0xFF}},
         {39},
         {13}},
        {"centred and left lines, middle of the window",
         "<MS><FR><WD x=\"0\" y=\"0\" w=\"40\" h=\"20\"><JS h=\"C\"/>ABC<BR><JS h=\"L\"/>D</WD></FR></MS>",
         0,
         0,
         40,
         20,
         {{"ABC", 11, 9, 0xFF}, {"D", 0, 17, 0xFF}},
         {11, 0},
         {9, 17}},
        {"a word that does not fit goes to the next line after the space",
         "<MS><FR><WD x=\"4\" y=\"0\" w=\"40\" h=\"32\" ww=\"1\"><JS v=\"T\"/>HELLO WORLD</WD></FR></MS>",
         4,
         0,
         40,
         32,
         {{"HELLO ", 4, 7, 0xFF}, {"WORLD", 4, 15, 0xFF}},
         {4, 4},
         {7, 15}},
        {"wrapped lines are centred each on their own, away from the sign's left edge",
         "<MS><FR><WD x=\"20\" y=\"0\" w=\"40\" h=\"32\" ww=\"1\"><JS h=\"C\" v=\"T\"/>HELLO WORLD</WD></FR></MS>",
         20,
         0,
         40,
         32,
         {{"HELLO ", 22, 7, 0xFF}, {"WORLD", 25, 15, 0xFF}},
         {22, 25},
         {7, 15}},
        {"a word longer than the window breaks where it stops fitting",
         "<MS><FR><WD x=\"0\" y=\"0\" w=\"40\" h=\"32\" ww=\"1\"><JS v=\"T\"/>ABCDEFGHIJ</WD></FR></MS>",
         0,
         0,
         40,
         32,
         {{"ABCDEF", 0, 7, 0xFF}, {"GHIJ", 0, 15, 0xFF}},
         {0, 0},
         {7, 15}},
        {"lines taller than the window are placed from the top",
         "<MS><FR><WD x=\"0\" y=\"0\" w=\"40\" h=\"32\"><JS v=\"M\"/><FO fc=\"TALL\"/>A<BR>B<BR>C</WD></FR></MS>",
         0,
         0,
         40,
         32,
         {{"A", 0, 16, 0xFF, "TALL"}, {"B", 0, 33, 0xFF, "TALL"}, {"C", 0, 50, 0xFF, "TALL"}},
         {0, 0, 0},
         {16, 33, 50}},
        {"bottom justification",
         "<MS><FR><WD x=\"0\" y=\"4\" w=\"40\" h=\"20\"><JS v=\"B\"/>A<BR>B</WD></FR></MS>",
         0,
         4,
         40,
         20,
         {{"A", 0, 15, 0xFF}, {"B", 0, 23, 0xFF}},
         {0, 0},
         {15, 23}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The images are taller than the sign's 32 rows, so text drawn below the window shows up
        // as a difference.
        OwnedImage image(8, 96, 64), expected(8, 96, 64);
        LayoutParser p(fonts, sources, image.get());
        ASSERT_TRUE(p.Walk(c.markup));
        ASSERT_EQ(p.measured.size(), 1u);
        for (size_t i = 0; i < c.lineX.size(); ++i) {
            EXPECT_EQ(p.measured[0].lines[i].x, c.lineX[i]) << "line " << i;
            EXPECT_EQ(p.measured[0].lines[i].y, c.lineY[i]) << "line " << i;
        }
        // The line after the last expected one has to be unused, or text broken into too many
        // lines could go unnoticed here.
        EXPECT_EQ(p.measured[0].lines[c.lineX.size()].height, 0);
        for (const Stamp& s : c.expected) StampText(expected, fonts, s, c.wx, c.wy, c.ww, c.wh);
        EXPECT_EQ(image_kit::Diff(image.image(), expected.image(), std::cout), 0);
        EXPECT_GT(Lit(image), 20) << "the text was drawn";
    }
    // Middle justification gave way to top with lines too tall.
    OwnedImage image(8, 96, 64);
    LayoutParser p(fonts, sources, image.get());
    // Index 5 is the TALL case, so the number has to follow if a case is inserted before it. Its
    // three lines of 17 rows need 51, more than the window's 32, and vJustify comes out as 0, the
    // top.
    ASSERT_TRUE(p.Walk(cases[5].markup));
    EXPECT_EQ(p.measured[0].vJustify, 0);
}

TEST_F(TextLayout, NothingIsDrawnUnlessTheImageWasJustCleared) {
    OwnedImage image(8, 96, 32);
    LayoutParser p(fonts, sources, image.get());
    // Set before the walk, because the constructor turns newFrame on and the callbacks read it
    // while walking.
    p.layout.context().newFrame = false;
    ASSERT_TRUE(p.Walk("<MS><FR><WD x=\"0\" y=\"0\" w=\"40\" h=\"16\">AB</WD></FR></MS>"));
    OwnedImage blank(8, 96, 32);
    EXPECT_EQ(image_kit::Diff(image.image(), blank.image(), std::cout), 0);
}

// WordWrap returns how many bytes of the run go on the current line. HELLO WORLD in 40 columns:
// six characters take 36, a seventh does not fit, and the break falls after the space, giving 6.
// Without a space the result is as much as fits. On an empty line it is at least one character,
// since a result of 0 there would leave a narrow window stuck at the same place.
TEST(WordWrap, CountsStylesAndAlwaysGetsOn) {
    Fonts fonts;
    CWindow w;
    w.width = 40;
    struct Case {
        const char* text;
        // Columns already taken on the line. With 30 of 40 used, one 6-wide character fits in the
        // remaining 10; with 36 used none fits in 4, and the result is 0.
        uint32_t used;
        uint8_t style;
        uint16_t width;
        uint32_t expected;
    };
    const Case cases[] = {
        {"HELLO WORLD", 0, 0, 40, 6},
        {"ABCDEFGHIJ", 0, 0, 40, 6},
        {"ABC", 0, 0, 40, 3},                                             // all fit
        {"ABC ", 0, 0, 24, 4},                                            // ends in a space: breaks after it
        {"AB CD", 36, 0, 40, 0},                                          // nothing fits on a line with text on it
        {"AB CD", 30, 0, 40, 1},                                          // no space before: what fits
        {"AB", 0, 0, 4, 1},                                               // an empty line takes one character anyway
        {"AB CD", 0, text_style::kBold, 39, 3},                           // 8 a character: "AB CD" would take 40
        {"AB CD", 0, text_style::kOutline | text_style::kShadow, 40, 3},  // 9 a character
        {"A\xC3\xA9"
         "B",
         0, 0, 12, 3},            // two-byte character counted once
        {"AB\xC3", 0, 0, 40, 3},  // a cut sequence is skipped, not read past
        {"AB\x80\x80"
         "C",
         0, 0, 40, 5},  // stray continuation bytes are skipped
    };
    for (const Case& c : cases) {
        CTextFormat f;
        // The style widens each character. Bold makes five characters 5 * 8 = 40 wide, too much
        // for 39, and outline with shadow makes them 45, too much for 40; both times the break
        // goes back to just after the space, at 3.
        f.style = c.style;
        w.width = c.width;
        EXPECT_EQ(text_layout::WordWrap(c.text, uint32_t(std::strlen(c.text)), c.used, w, f, fonts.small), c.expected)
            << c.text << " used " << c.used << " width " << c.width;
    }
    // Single-byte text: every byte is a character.
    CTextFormat raw;
    raw.style = text_style::kSingleByte;
    w.width = 12;
    // Read as UTF-8 these bytes are two characters and all 3 would fit in 12 columns. As single
    // bytes the first two fill the line and the X is left over.
    EXPECT_EQ(text_layout::WordWrap("\xC3\xA9X", 3, 0, w, raw, fonts.small), 2u);
}

TEST(WordWrap, TheLastLineFullEndsTheRun) {
    // One character to a line: 25 lines take one each and the rest of the
    // run is dropped rather than looped over.
    Fonts fonts;
    FakeSources sources;
    OwnedImage image(8, 96, 64);
    LayoutParser p(fonts, sources, image.get());
    const std::string text(400, 'A');
    // The window is high enough for far more than 25 lines, so it is the number of lines and not
    // the height that ends the run.
    ASSERT_TRUE(p.Walk("<MS><FR><WD x=\"0\" y=\"0\" w=\"6\" h=\"1000\" ww=\"1\">" + text + "</WD></FR></MS>"));
    ASSERT_EQ(p.drawn.size(), 1u);
    // If the rest were piled onto the last line, that line would hold 400 - 24 = 376 characters
    // and be 2256 wide.
    for (int i = 0; i < CWindow::kLines; ++i) EXPECT_EQ(p.drawn[0].lines[i].width, 6) << "line " << i;
}

// Here 1 is left, 2 is right, 3 is centred and 0 leaves the text alone. Spaces inside the text are
// kept. With an odd number of spare blanks the smaller half goes in front: "A" in six columns has
// five spare, two before it and three after.
TEST(Justification, RealTimeDataFields) {
    struct Case {
        const char* in;
        uint8_t js;
        const char* out;
    };
    const Case cases[] = {
        {"  AB  ", 3, "  AB  "}, {"  AB  ", 1, "AB    "}, {"  AB  ", 2, "    AB"}, {"  AB  ", 0, "  AB  "},
        {"A     ", 3, "  A   "}, {"     A", 1, "A     "}, {"A B   ", 2, "   A B"}, {"      ", 3, "      "},
        {"ABCDEF", 3, "ABCDEF"}, {" ABC  ", 3, " ABC  "}, {"ABC   ", 3, " ABC  "},
    };
    for (const Case& c : cases) {
        char buf[16];
        std::strcpy(buf, c.in);
        // Works in place without changing the length, so the terminator stays put and the
        // comparison covers trailing blanks too.
        data_fields::SetRTDJustification(buf, uint32_t(std::strlen(buf)), c.js);
        EXPECT_STREQ(buf, c.out) << '"' << c.in << "\" js " << int(c.js);
    }
}

TEST(Justification, Lines) {
    CWindow w;
    w.x = 10;
    w.width = 40;
    struct Case {
        uint16_t width;
        uint8_t js;
        uint16_t x;
        uint8_t jsAfter;
    };
    for (const Case& c : {Case{11, 2, 39, 2}, Case{11, 1, 24, 1}, Case{11, 0, 10, 0}, Case{40, 2, 10, 2},
                          Case{41, 2, 10, 0}, Case{0, 1, 30, 1}}) {
        CLine line;
        line.width = c.width;
        line.hJustify = c.js;
        text_layout::SetHorizontalJustification(line, w);
        EXPECT_EQ(line.x, c.x) << c.width << " js " << int(c.js);
        EXPECT_EQ(line.hJustify, c.jsAfter);
    }
}

// The format comes from markup and must not act as a printf format as a whole. The first integer
// conversion is formatted, the rest is copied as text, and %% becomes one %. Without a usable
// conversion the result is empty, even when there is text, as with "Count".
TEST(DataFields, CounterFormats) {
    struct Case {
        const char* format;
        int32_t value;
        const char* out;
    };
    const Case cases[] = {
        {"%03d", 7, "007"},
        {"Count", 7, ""},    // no conversion: nothing drawn
        {"%s%d", 7, "%s7"},  // only the integer conversion is formatted
        {"%n%d", 7, "%n7"},
        {"%d%d", 7, "7%d"},  // one conversion only
        {"%%d=%d", 7, "%d=7"},
        {"%5ld", -7, "   -7"},
        {"%-4i|", 7, "7   |"},
        {"%+d", 7, "+7"},
        {"%x", -1, "ffffffff"},
        {"%#X", 255, "0XFF"},
        {"%o", 8, "10"},
        {"%u", -1, "4294967295"},
        {"%49d", 1, "                                                1"},
        {"%50d", 1, ""},  // too wide: plain text, and no conversion left
        {"%.3d", 1, ""},  // precision is not taken
        {"%", 1, ""},
        {"abc%", 1, ""},
    };
    for (const Case& c : cases) {
        char out[data_fields::kFieldMax + 1];
        // Filled with a visible character, so a missing terminator or an output left untouched
        // shows.
        std::memset(out, 'Z', sizeof out);
        const int n = data_fields::FormatCounter(c.format, c.value, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.format;
        EXPECT_EQ(n, int(std::strlen(c.out))) << c.format;
    }
    // The field bounds the text.
    char out[data_fields::kFieldMax + 1];
    const std::string longFormat = std::string(40, 'x') + "%20d";
    // Forty letters and a number padded to 20 make 60 characters. The cut at kFieldMax, 50, leaves
    // ten blanks of padding and loses the digit.
    EXPECT_EQ(data_fields::FormatCounter(longFormat.c_str(), 5, out, sizeof out), data_fields::kFieldMax);
    EXPECT_EQ(std::string(out), std::string(40, 'x') + std::string(10, ' '));
    char tiny[4];
    // Unlike snprintf, the result is the length stored and not the length wanted: "00042" in four
    // bytes becomes "000" and a terminator, and 3 is returned.
    EXPECT_EQ(data_fields::FormatCounter("%05d", 42, tiny, sizeof tiny), 3);
    EXPECT_STREQ(tiny, "000");
}

// Flags may repeat without limit in a host's markup; they are read, never
// copied, and a conversion too wide for the field leaves the field empty.
TEST(DataFields, CounterFormatsFromHosts) {
    struct Case {
        const char* format;
        int32_t value;
        const char* out;
        // Tells a conversion that cannot be taken, being too wide or having a precision, from a
        // format that has no integer conversion. Both draw nothing, but "%s" is not a refusal.
        bool refused;
    };
    const Case cases[] = {
        {"%-+ 012d", 7, "+7          ", false},
        {"%0#####u", 7, "7", false},
        {"%0#####x/", 255, "0xff/", false},
        {"%-------------------------------------------d|", 3, "3|", false},
        {"%0-+ #0-+ #0-+ #0-+ #9X", 1, "0X1      ", false},
        {"%49.1d", 1, "", true},
        {"%50d", 1, "", true},
        {"%999d", 1, "", true},
        {"%----50i", 1, "", true},
        {"%s", 1, "", false},
    };
    for (const Case& c : cases) {
        char out[data_fields::kFieldMax + 1];
        std::memset(out, 'Z', sizeof out);
        // Reset for each row, so an earlier refusal cannot carry over.
        bool refused = false;
        const int n = data_fields::FormatCounter(c.format, c.value, out, sizeof out, &refused);
        EXPECT_STREQ(out, c.out) << c.format;
        EXPECT_EQ(n, int(std::strlen(c.out))) << c.format;
        EXPECT_EQ(refused, c.refused) << c.format;
    }
}

// A field whose format does not fit is drawn empty and said once, however
// many frames draw it.
TEST(DataFields, RefusedFormatsAreSaidOnce) {
    struct Sources : FakeSources {
        // Keeps each report in order, so a repeated one would show as an extra entry.
        void FormatRefused(const char* format) override { said.push_back(format); }
        std::vector<std::string> said;
    } s;
    CMessage m{};
    m.runKind = run_kind::kCounter;
    // The flags are harmless by themselves; the width of 123 at the end is what does not fit the
    // field.
    std::snprintf(m.run.counter.format, sizeof m.run.counter.format, "%s", "%-+ #0-+ #0-+ #0-+ #0-+ #0123d");
    m.run.counter.number = 1;
    struct tm now {};
    char out[data_fields::kFieldMax + 1];
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(data_fields::ProduceField(m, s, &now, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    m.runKind = run_kind::kTime;
    // With the zeroed tm this is "Sunday January" four times, 4 * 14 + 3 = 59 characters, over the
    // limit of 50.
    std::snprintf(m.run.time.format, sizeof m.run.time.format, "%s", "%A %B %A %B %A %B %A %B");
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(data_fields::ProduceField(m, s, &now, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    m.runKind = run_kind::kTimer;
    // A timer run keeps its format in the counter part of the run, so it is set there.
    std::snprintf(m.run.counter.format, sizeof m.run.counter.format, "%s", "%c %c %c");
    EXPECT_EQ(data_fields::ProduceField(m, s, &now, out, sizeof out), 0);
    std::snprintf(m.run.counter.format, sizeof m.run.counter.format, "%s", "%M:%S");
    // A format that fits is drawn normally after a refusal: two digits, a colon and two digits
    // make 5.
    EXPECT_EQ(data_fields::ProduceField(m, s, &now, out, sizeof out), 5);
    EXPECT_EQ(s.said,
              (std::vector<std::string>{"%-+ #0-+ #0-+ #0-+ #0-+ #0123d", "%A %B %A %B %A %B %A %B", "%c %c %c"}));
}

TEST(DataFields, TimerFormats) {
    FakeSources s;
    struct Case {
        const char* format;
        int32_t value;
        const char* out;  // python3: time.strftime(format, time.gmtime(abs(value)))
    };
    const Case cases[] = {
        {"%M:%S", -65, "-01:05"},          {"%M:%S", 65, "01:05"},
        {"%H:%M:%S", 3661, "01:01:01"},    {"%H:%M:%S", INT_MIN, "-03:14:07"},  // clamped to 2147483647 s
        {"%H:%M:%S", INT_MAX, "03:14:07"}, {"%j", 86400 * 40, "041"},
    };
    for (const Case& c : cases) {
        char out[data_fields::kFieldMax + 1];
        // The absolute value is formatted as a time since the epoch and a minus is put in front,
        // so -65 gives "-01:05". INT_MIN has no positive counterpart in 32 bits, hence the clamp.
        // %j counts days from 1, so 40 full days give "041".
        data_fields::FormatTimer(s, 0, c.format, c.value, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.format << " " << c.value;
    }
    char out[data_fields::kFieldMax + 1];
    const std::string longFormat(60, 'y');
    data_fields::FormatTimer(s, 0, longFormat.c_str(), -1, out, sizeof out);
    // The format is cut to kRunFormatSize - 1 characters before use, and the minus sign comes on
    // top of that.
    EXPECT_EQ(std::string(out), "-" + std::string(kRunFormatSize - 1, 'y'));
}

TEST(DataFields, XtdAttributes) {
    EXPECT_STREQ(data_fields::XtdFontName(0, 7), "07X04_1.FNT");
    EXPECT_STREQ(data_fields::XtdFontName(2, 8), "FW08X5_1.FNT");
    EXPECT_STREQ(data_fields::XtdFontName(4, 16), "16X08_2.FNT");
    // Both arguments take part in the choice: 4 gives one font with 16 and another with 17. A
    // number as high as 127 still yields a name.
    EXPECT_STREQ(data_fields::XtdFontName(4, 17), "15X08_2.FNT");
    EXPECT_STREQ(data_fields::XtdFontName(8, 9), "FW15X9_2.FNT");
    EXPECT_STREQ(data_fields::XtdFontName(9, 32), "07X04_1.FNT");
    EXPECT_STREQ(data_fields::XtdFontName(127, 8), "08X04_1.FNT");
    struct Case {
        uint8_t bits, depth;
        uint32_t colour;
    };
    // The same three colour bits become a different pixel at each depth: bit 2 alone is 1 at depth
    // 2 and 0xFF0000 at depth 24. At depth 6 the result is 0 even with all three bits set.
    for (const Case& c : {Case{7, 1, 7}, Case{1, 3, 4}, Case{4, 2, 1}, Case{1, 8, 0}, Case{6, 8, 0xFF},
                          Case{2, 8, 0x0F}, Case{7, 15, 0xFFFF}, Case{2, 15, 0x3E0}, Case{1, 24, 0xFF},
                          Case{4, 24, 0xFF0000}, Case{7, 6, 0}, Case{0, 24, 0}})
        EXPECT_EQ(data_fields::XtdColour(c.bits, c.depth), c.colour) << int(c.bits) << " at " << int(c.depth);
}

TEST_F(TextLayout, DataFieldsAreDrawnWithTheirValues) {
    struct Case {
        const char* what;
        const char* field;
        const char* shown;  // what is drawn at the window's left edge
    };
    std::memcpy(sources.rtd + 100, "  AB  ", 6);
    // 19994 + 6 = 20000, the last place where a six-byte item fits; one byte further on the field
    // is drawn empty.
    std::memcpy(sources.rtd + 19994, "XYZ", 3);
    sources.now = 1700000000;  // 2023-11-14 22:13:20 (date -u -d @1700000000)
    // A counter number of 9, or none at all, draws counter 1, whose value is 7. An XTD field needs
    // four attribute bytes before its item, and item 3 has no room for them.
    const Case cases[] = {
        {"counter", "<CNTR num=\"1\" fmt=\"%03d\"/>", "007"},
        {"counter without a conversion", "<CNTR num=\"1\" fmt=\"Count\"/>", ""},
        {"counter with a string conversion", "<CNTR fmt=\"%s%d\"/>", "%s7"},
        {"counter with a store conversion", "<CNTR num=\"9\" fmt=\"%n%d\"/>", "%n7"},
        {"timer", "<TMR num=\"2\" fmt=\"%M:%S\"/>", "-01:05"},
        {"time", "<TIME fmt=\"%H:%M\"/>", "22:13"},
        {"temperature", "<TEMP fmt=\"T\"/>", "T21"},
        {"humidity", "<HMDTY fmt=\"h\"/>", "hH"},
        {"real-time data centred", "<RTD item=\"100\" len=\"6\" js=\"C\"/>", "  AB  "},
        {"real-time data left", "<RTD item=\"100\" len=\"6\" js=\"L\"/>", "AB    "},
        {"real-time data right", "<RTD item=\"100\" len=\"6\" js=\"R\"/>", "    AB"},
        {"real-time data at the end", "<RTD item=\"19994\" len=\"6\"/>", "XYZ   "},
        {"real-time data past the end", "<RTD item=\"19995\" len=\"6\"/>", ""},
        {"XTD field before item 4", "<RTD item=\"3\" len=\"1\" ctrl=\"XTD\"/>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnedImage image(8, 96, 16), expected(8, 96, 16);
        LayoutParser p(fonts, sources, image.get());
        ASSERT_TRUE(p.Walk(std::string("<MS><FR><WD x=\"0\" y=\"0\" w=\"96\" h=\"16\"><JS v=\"T\"/>") + c.field +
                           "</WD></FR></MS>"));
        StampText(expected, fonts, {c.shown, 0, 7, 0xFF}, 0, 0, 96, 16);
        EXPECT_EQ(image_kit::Diff(image.image(), expected.image(), std::cout), 0);
        // Blanks light no dots, so the pixels cannot tell "AB    " from "AB". The width can: 36
        // against 12.
        EXPECT_EQ(p.drawn[0].lines[0].width, 6 * std::strlen(c.shown));
    }
}

TEST_F(TextLayout, XtdColourAppliesToItsFieldOnly) {
    // Attributes before item 10: no flash change, no font, colour bit 2.
    const uint8_t attributes[4] = {0x00, 0x00, 0x84, 0x00};
    // The four attribute bytes lie directly before the item, at 6 to 9 for item 10.
    std::memcpy(sources.rtd + 6, attributes, 4);
    std::memcpy(sources.rtd + 10, "AB", 2);
    // At 24 bits the default pixel 0xFF and the field's 0xFF0000 can be told apart.
    OwnedImage image(24, 96, 16), expected(24, 96, 16);
    LayoutParser p(fonts, sources, image.get());
    ASSERT_TRUE(
        p.Walk("<MS><FR><WD x=\"0\" y=\"0\" w=\"96\" h=\"16\"><JS v=\"T\"/>C<RTD item=\"10\" len=\"2\" "
               "ctrl=\"XTD\"/>D</WD></FR></MS>"));
    StampText(expected, fonts, {"C", 0, 7, 0xFF}, 0, 0, 96, 16);
    StampText(expected, fonts, {"AB", 6, 7, 0xFF0000}, 0, 0, 96, 16);
    // After the field the colour is the default again, and D follows the two field characters at 6
    // + 2 * 6 = 18.
    StampText(expected, fonts, {"D", 18, 7, 0xFF}, 0, 0, 96, 16);
    EXPECT_EQ(image_kit::Diff(image.image(), expected.image(), std::cout), 0);
    EXPECT_EQ(p.drawn[0].lines[0].width, 24);
}

TEST_F(TextLayout, TravelHoldsMeasureAndKeepTheirValues) {
    OwnedImage image(8, 96, 16);
    LayoutParser p(fonts, sources, image.get());
    // State 2 is outside the hold and state 3 is in it. The layout reads it during the walk, so it
    // is set beforehand.
    p.layout.context().displayState = 2;
    ASSERT_TRUE(p.Walk("<MS><FR><WD x=\"0\" y=\"0\" w=\"40\" h=\"16\" hd=\"TRL\">AB<TEMP fmt=\"t\"/></WD></FR></MS>"));
    // Outside the hold nothing is measured; the entry effect becomes the hold's.
    EXPECT_EQ(p.state.lastStep, 0u);
    EXPECT_EQ(p.drawn[0].entryEffect, p.drawn[0].holdEffect);
    EXPECT_EQ(sources.temperatureReads, 0);

    p.layout.context().displayState = 3;
    p.measured.clear();
    ASSERT_EQ(p.ParseCurrentFrame(), 1);
    // Right to left: the window's width and each character's width and gap:
    // "AB" and "t21".
    EXPECT_EQ(p.state.lastStep, 40u + 5 * 6);
    // The kept temperature is read once per travel.
    p.state.travelPosition = 5;
    sources.celsius = 30;
    // Cleared so that a value still 0 after the walk proves nothing was measured with the travel
    // already at position 5.
    p.state.lastStep = 0;
    ASSERT_EQ(p.ParseCurrentFrame(), 1);
    EXPECT_EQ(p.state.lastStep, 0u) << "measured only at the start of the travel";
}

// A time field on a virtual clock: the frame drawn again a minute later
// shows the new time, laid out afresh (the two goldens are the renderer's
// model's, text_layout_golden.py).
TEST(TextLayoutGolden, TimeFieldFollowsTheClock) {
    if (!image_kit::HavePng()) GTEST_SKIP() << "built without libpng";
    const std::string dir = std::string(RENDER_TEST_DIR);
    const art_font::Font art = art_font::Load(dir + "/text_layout_font.txt");
    ASSERT_GT(art.height, 0);
    const std::vector<uint8_t> bytes = art_font::Build(art);
    CPellorFont digits;
    // The font gets a raw pointer into bytes, which stays in scope as long as digits does.
    digits.LoadInternalFont(bytes.data(), "DIGITS");
    Fonts fonts;
    FakeSources sources;
    sources.now = 1699964370;  // 2023-11-14 12:19:30 (date -u -d @1699964370)
    OwnedImage image(8, 40, 16);
    LayoutParser p(fonts, sources, image.get());
    // Replaces the lookup set by the constructor: whatever name is asked for, the digit font comes
    // back through the user pointer.
    p.layout.context().fonts =
        FontLookup{[](void* user, const char*) { return static_cast<CPellorFont*>(user); }, &digits};
    ASSERT_TRUE(
        p.Walk("<MS><FR><WD x=\"0\" y=\"0\" w=\"40\" h=\"16\"><JS h=\"C\"/><TIME fmt=\"%H:%M\"/>"
               "</WD></FR></MS>"));
    // Each pass compares first and then draws the next minute, from 12:19:30 to 12:20:30. The
    // second pass ends by drawing 12:21, which is compared with nothing.
    for (const char* golden : {"text_layout_time_1219.png", "text_layout_time_1220.png"}) {
        SCOPED_TRACE(golden);
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        ASSERT_TRUE(image_kit::ReadPng(dir + "/golden/" + golden, &rgb, &w, &h));
        EXPECT_EQ(image_kit::DiffRgb(image.image(), rgb, w, h, std::cout), 0);
        // The next minute: the display clears the drawing image and walks
        // the frame again.
        sources.now += 60;
        // The walk draws into the same image, where dots left from the old time could mix with the
        // new.
        image.FillPixels(0);
        ASSERT_EQ(p.ParseCurrentFrame(), 1);
    }
}

}  // namespace
