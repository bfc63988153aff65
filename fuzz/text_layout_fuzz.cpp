// A message's windows laid out and drawn: the markup's text runs and data
// fields (their formats as the message gives them) measured, wrapped,
// justified and drawn. The first four bytes choose the drawing depth, the
// display state and what the real-time data holds; the rest is the markup.
// Every line index stays inside the window and every drawn piece inside the
// image (AddressSanitizer watches the image, exactly as large as it claims).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "display/data_fields.h"
#include "display/internal_fonts.h"
#include "display/render.h"
#include "display/simple_parser.h"
#include "display/text_layout.h"
#include "platform/strftime2.h"
#include "support/check.h"

namespace {

constexpr uint16_t kWidth = 64, kHeight = 32;

// Answers the layout's requests for field values from constants and the input's bytes, so that an
// input gives the same text on each run.
class Sources : public CDataFieldSources {
public:
    const char* ReadRTD(uint16_t offset) override { return offset < sizeof rtd ? rtd + offset : nullptr; }
    // A fixed instant broken down as UTC, so that neither the host's clock nor its time zone
    // changes the result.
    void LocalTime(struct tm* t) override {
        const time_t s = 1700000000;
        gmtime_r(&s, t);
    }
    int TimeDateField(uint8_t, const char* format, char* out, int size, struct tm* t) override {
        FUZZ_CHECK(std::memchr(format, 0, kRunFormatSize + 1) != nullptr, "time format ends");
        return int(strftime2(out, size_t(size), format, t));
    }
    int TemperatureField(const char* format, char* out, int size, int*) override {
        // The format is copied as plain text, at most 20 characters of it, so conversion
        // directives inside it are not interpreted.
        return std::snprintf(out, size_t(size), "%.20s", format);
    }
    int HumidityField(const char* format, char* out, int size) override {
        return std::snprintf(out, size_t(size), "%.20s", format);
    }
    int32_t CounterValue(uint8_t number) override {
        // Counters are numbered from 1: number 2 reads counters[1], which is -65. Anything outside
        // 1 to 3 stops here instead of indexing past the array.
        FUZZ_CHECK(number >= 1 && number <= 3, "counter number");
        return counters[number - 1];
    }
    char rtd[20000];
    // INT32_MIN is included because its magnitude does not fit in an int32_t, an edge case for
    // code that negates before printing digits.
    int32_t counters[3] = {7, -65, INT32_MIN};
};

// Whatever font name the markup gives, the answer is the one font passed as user.
CPellorFont* FindFont(void* user, const char*) { return static_cast<CPellorFont*>(user); }

// Passes the parser's text events on to the layout and ignores the others. Message and Line hand
// out the parser's own members, so that the layout's context points at the same message and line
// index the parser uses.
class LayoutParser : public SimpleParser {
public:
    void OnHorizontalJustification() override { layout.HorizontalJustification(); }
    void OnWindowFound() override { layout.BeginWindow(); }
    void OnFrameFound() override {}
    void OnEndFrame() override {}
    void OnEndWindow() override {}
    void OnEndDimRendering() override { layout.EndDimRendering(); }
    void OnRenderText(bool draw) override {
        layout.RenderRun(draw);
        // Checked after the run, since the layout can move the line index through the context's
        // pointer while it renders.
        FUZZ_CHECK(m_CurrentLine < CWindow::kLines, "line index");
    }
    void OnLineBreakFound(bool draw) override { layout.LineBreak(draw); }
    void OnOutputFound() override {}
    uint32_t GetSignHeight() override { return kHeight; }
    uint32_t GetSignWidth() override { return kWidth; }
    void ClearPrevious() override {}
    CImage* GetDisplayImage() override { return nullptr; }

    CMessage& Message() { return m_Message; }
    uint8_t& Line() { return m_CurrentLine; }
    CTextLayout layout;
};

// Made once in LLVMFuzzerInitialize and reused for each input; g_state and the context fields are
// set again every time.
LayoutParser* g_parser;
CRender* g_render;
CPellorFont* g_font;
Sources* g_sources;
CWindowState g_state;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_parser = new LayoutParser;
    g_render = new CRender(nullptr);
    g_font = new CPellorFont;
    g_font->LoadInternalFont(internal_fonts::kImages[0], internal_fonts::kNames[0]);
    g_sources = new Sources;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 100000) return 0;
    static const uint8_t kDepths[] = {1, 3, 6, 8, 15, 24};
    // The first byte wraps around the table: 9 % 6 = 3 selects a depth of 8.
    const uint8_t depth = kDepths[data[0] % sizeof kDepths];
    CImage image;
    image.bitsPerPixel = depth;
    // Rounded up to whole bytes: depths 1 to 8 take one byte a pixel, 15 takes two and 24 takes
    // three.
    image.bytesPerPixel = uint8_t((depth + 7) / 8);
    image.width = kWidth;
    image.height = kHeight;
    image.empty = 0;
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * image.bytesPerPixel);
    image.data = pixels.data();
    image.length = uint32_t(pixels.size());

    // The real-time data: a repeated pattern from the input's bytes.
    std::memset(g_sources->rtd, data[2], sizeof g_sources->rtd);
    for (size_t i = 0; i < sizeof g_sources->rtd; i += 97) g_sources->rtd[i] = char(data[3]);
    // Runs after the fill, which would otherwise overwrite it. Bytes 4 and 6 become data[2] and
    // byte 7 data[3], each with the top bit set; byte 5 is data[3] unchanged.
    for (int i = 0; i < 4; ++i) g_sources->rtd[i + 4] = char(data[(i % 2) + 2] | (i == 1 ? 0 : 0x80));

    g_state = CWindowState();
    CTextLayout::Context& c = g_parser->layout.context();
    c.message = &g_parser->Message();
    c.currentLine = &g_parser->Line();
    c.render = g_render;
    c.drawing = &image;
    c.fonts = FontLookup{&FindFont, g_font};
    c.windowState = &g_state;
    c.fields = g_sources;
    c.signHeight = kHeight;
    // Gives 2, 3 or 4. For data[1] = 0x11, 17 % 3 = 2 makes the state 4, and the set 0x10 bit on
    // the next line makes newFrame false.
    c.displayState = uint8_t(2 + data[1] % 3);
    c.newFrame = (data[1] & 0x10) == 0;

    // A copy exactly as long as the markup, so that AddressSanitizer catches a read past its end.
    std::vector<uint8_t> markup(data + 4, data + size);
    if (!g_parser->SetMemory(markup.data(), uint32_t(markup.size()))) return 0;
    // At most eight frames are walked, which ends the loop even if ParseNextFrame keeps finding
    // another.
    for (int walks = 0; walks < 8 && g_parser->ParseNextFrame(); ++walks) g_parser->ParseCurrentFrame();

    // The formatters on the raw bytes as a format.
    char format[kRunFormatSize];
    // One byte is kept back for the terminator. A zero byte in the input ends the format earlier
    // for the string formatters, while WordWrap below still gets all n bytes.
    const size_t n = size - 4 < sizeof format - 1 ? size - 4 : sizeof format - 1;
    std::memcpy(format, data + 4, n);
    format[n] = '\0';
    char out[data_fields::kFieldMax + 1];
    // The value runs from -128 to 127. The returned length has to match the string actually
    // written, as well as stay within kFieldMax.
    const int len = data_fields::FormatCounter(format, int32_t(data[2]) - 128, out, sizeof out);
    FUZZ_CHECK(len >= 0 && len <= data_fields::kFieldMax && size_t(len) == std::strlen(out), "counter field bound");
    // The time value stays within 255 of INT32_MIN, where negating or subtracting can overflow.
    data_fields::FormatTimer(*g_sources, 0, format, INT32_MIN + data[3], out, sizeof out);
    FUZZ_CHECK(std::strlen(out) <= size_t(data_fields::kFieldMax), "timer field bound");
    CWindow w;
    w.width = uint16_t(data[3]);
    CTextFormat f;
    f.style = data[1];
    const uint32_t fit = text_layout::WordWrap(format, uint32_t(n), data[2], w, f, *g_font);
    FUZZ_CHECK(fit <= n, "wrap inside the text");
    // With data[2] zero and text present, at least one character must be taken even if the window
    // width is 0; a caller wrapping line by line could otherwise never advance.
    FUZZ_CHECK(fit > 0 || n == 0 || data[2] != 0, "an empty line takes a character");
    return 0;
}
