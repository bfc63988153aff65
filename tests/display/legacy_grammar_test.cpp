// The older generation's messages: the control-code grammar walked through
// the recording parser, its graphic files (".OGR") from flash, and the
// conversion of older inline images into the image part.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/render_colour.h"
#include "support/monitor_fixture.h"
#include "support/recording_parser.h"

namespace {

using displaytest::RecordingParser;

// Legacy messages are walked with the flag set.
std::unique_ptr<RecordingParser> Legacy() {
    auto p = std::make_unique<RecordingParser>();
    p->SetLegacyGrammar(1);
    return p;
}

// The length is passed along because messages contain zero bytes, at which a plain C string would
// end.
std::string S(const char* text, size_t n) { return std::string(text, n); }
// Takes string literals only, since sizeof of a pointer would give the wrong length; the 1 is the
// closing zero. The messages are written in pieces because a hex escape swallows the hex digits
// behind it: "\x0c050" in one piece would be a single escape.
#define B(x) S(x, sizeof(x) - 1)

// The walk reads graphics from flash: a monitor is on for every test.
class LegacyGrammar : public montest::Monitor {};

// The log lists the callbacks in order. T0 and T1 are the text runs of the first and the second
// pass over a window, and a number behind "=" is what a parse step returned: 1 for a frame, 0 at
// the end.
struct WalkCase {
    const char* what;
    std::string message;
    const char* log;
};

// A form feed starts a frame and is followed by three digits of hold time, or by two digits, G,
// two digits of seconds and a name. 0x02 opens a window with a two-digit effect, 0x03 closes it,
// and 0x1b starts a command. Input cut off inside a command or a hold time ends the walk with 0
// and without the closing callbacks.
TEST_F(LegacyGrammar, CallbacksInOrder) {
    const WalkCase cases[] = {
        {"one window, two passes",
         B("\x0c"
           "050\x02"
           "01Hi\x03"),
         "CP F W T0:Hi B0 D T1:Hi /W /F =1 =0"},
        {"CR breaks the line, LF is dropped",
         B("\x0c"
           "010\x02"
           "00ab\r\ncd\x03"),
         "CP F W T0:ab B0 T0:cd B0 D T1:ab B1 T1:cd /W /F =1 =0"},
        {"text outside a window reaches nobody; frames in turn",
         B("junk\x0c"
           "010zz\x02"
           "00a\x03yy\x0c"
           "020"),
         "CP F W T0:a B0 D T1:a /W /F =1 CP F /F =1 =0"},
        {"the date is a field of its own, commands split runs",
         B("\x0c"
           "010\x02"
           "00a\x1b"
           "Db\x1b"
           "C01c\x03"),
         "CP F W T0:a T0:#3 T0:b T0:c B0 D T1:a T1:#3 T1:b T1:c /W /F =1 =0"},
        {"H skips five bytes, letters without argument none",
         B("\x0c"
           "010\x02"
           "00\x1bHxxxxxa\x1bSb\x03"),
         "CP F W T0:a T0:b B0 D T1:a T1:b /W /F =1 =0"},
        {"a graphic frame",
         B("\x0c"
           "07G03NAME\0\0\0\0\0\0\0\0\0\0\0\0\0"),
         "CP F /F =1 =0"},
        {"a command cut off by the end",
         B("\x0c"
           "010\x02"
           "00a\x1b"
           "C0"),
         "CP F W T0:a =0"},
        {"a hold time cut off by the end",
         B("\x0c"
           "01"),
         "CP =0"},
    };
    // Every case gets a new parser, so nothing carries over from a message that was cut off.
    for (const WalkCase& c : cases) EXPECT_EQ(c.log, Legacy()->WalkAll(c.message)) << c.what;
}

TEST_F(LegacyGrammar, OnlyTheFlagSelectsTheGrammarAndAMessageNeedsAFrame) {
    // The content does not switch the grammar: without the flag a control-code message is refused,
    // and with it markup is.
    EXPECT_EQ("refused", RecordingParser().WalkAll(B("\x0c"
                                                     "050\x02"
                                                     "01Hi\x03")))
        << "no \"/MS>\" in it";
    EXPECT_EQ("refused", Legacy()->WalkAll("<MS><FR/></MS>")) << "no form feed";
    EXPECT_EQ("refused", Legacy()->WalkAll(""));
}

TEST_F(LegacyGrammar, HoldTimesEffectsAndCommandsFillTheRecord) {
    auto p = Legacy();
    std::vector<uint32_t> holds, effects;
    CTextFormat atRun{};
    CLine line{};
    // The hook sees the record as it stands at each callback. Later commands change it, so the
    // format and the line are copied at the moment run x is drawn.
    p->hook = [&](const std::string& e, const CMessage& m) {
        if (e == "F") holds.push_back(m.frame.holdTime);
        if (e == "W") effects.push_back(m.window.entryEffect);
        if (e == "T1:x") {
            atRun = m.textFormat;
            // The CR in front of x has moved the text on to the second line, index 1.
            line = m.window.lines[1];
        }
    };
    p->WalkAll(
        B("\x0c"
          "025\x02"
          "12\x1b"
          "C05\x1b"
          "F\x1bR1520\x1bN1\r\x1bJRx\x03\x0c"
          "07G03NONE"));
    // Hold times are kept in hundredths of a second: 025 tenths become 250, and 03 seconds become
    // 300. The second frame is reported although no graphic called NONE was stored.
    EXPECT_EQ((std::vector<uint32_t>{250, 300}), holds) << "tenths, then seconds of a graphic frame";
    // Only the first frame has a window, and its digits 12 are the effect.
    EXPECT_EQ((std::vector<uint32_t>{12}), effects);
    // The digits 05 are a bit mask: 5 is bit 0 plus bit 2, red and blue.
    EXPECT_EQ(colour_tag::kRgb8 | 5u, atRun.textColour) << "red and blue";
    EXPECT_TRUE(atRun.style & text_style::kFlash);
    // The digits 1520 split into two pairs, 15 on and 20 off.
    EXPECT_EQ(15, atRun.flashOn);
    EXPECT_EQ(20, atRun.flashOff);
    EXPECT_STRNE("", atRun.fontName) << "font 1 by name";
    EXPECT_EQ(2, line.hJustify) << "right, on the second line";
    EXPECT_EQ(2, p->Message().window.lines[5].hJustify) << "and on every later line";
}

TEST_F(LegacyGrammar, SetFrameCountsFormFeeds) {
    auto p = Legacy();
    std::vector<uint32_t> holds;
    p->hook = [&](const std::string& e, const CMessage& m) {
        if (e == "F") holds.push_back(m.frame.holdTime);
    };
    p->WalkAll(B("\x0c"
                 "010\x0c"
                 "020\x0c"
                 "030"),
               1);
    // The message has three form feeds, so frame 4 does not exist and frame 3 is the last that can
    // be selected.
    EXPECT_EQ(0, p->SetFrame(4));
    ASSERT_EQ(1, p->SetFrame(3));
    // Drops the hold times of the walk above, leaving only those of the selected frame.
    holds.clear();
    EXPECT_EQ(1, p->ParseNextFrame());
    EXPECT_EQ(1, p->ParseNextFrame());
    EXPECT_EQ((std::vector<uint32_t>{300, 300}), holds) << "the selected frame each time";
}

// ---- legacy graphics ----

class LegacyGraphics : public montest::Monitor {
protected:
    // A column of 128 rows takes 16 bytes, a plane 384 * 16 = 6,144 and the whole file 18,432.
    static constexpr uint32_t kRows = 128, kColumns = 384, kGroups = kRows / 8;
    // Three planes of the sign's size, column after column, bit 0 on top.
    static std::vector<uint8_t> Planes(uint8_t (*colour)(uint32_t x, uint32_t y)) {
        std::vector<uint8_t> f(3 * kColumns * kGroups, 0);
        // Bit n of a colour goes to plane n. The pixel at x 2, y 10 in plane 1 is in byte 6,144 +
        // 2 * 16 + 1 = 6,177, at bit 2.
        for (uint32_t x = 0; x < kColumns; ++x)
            for (uint32_t y = 0; y < kRows; ++y)
                for (uint32_t plane = 0; plane < 3; ++plane)
                    if (colour(x, y) >> plane & 1)
                        f[plane * kColumns * kGroups + x * kGroups + y / 8] |= uint8_t(1u << (y % 8));
        return f;
    }
    void Flash(const std::string& name, const std::vector<uint8_t>& bytes) {
        // Removes a file of the same name first, so a test can store new contents under it. The
        // result is not checked, as there may be none.
        mon_tfsunlink(name.c_str());
        ASSERT_EQ(0, mon_tfsadd(name.c_str(), "", "", bytes.data(), int(bytes.size())));
    }
};

// Uses all eight colours, and rows and columns step differently, so swapped planes or axes would
// show. At x 4, y 2 the colour is (1 + 10) % 8 = 3.
uint8_t Stripes(uint32_t x, uint32_t y) { return uint8_t((x / 3 + y * 5) % 8); }

TEST_F(LegacyGraphics, ThreePlanesBecomeOneThreeBitPixelEach) {
    Flash("LOGO.OGR", Planes(Stripes));
    auto p = Legacy();
    // The slot's own 4,096 bytes cannot hold the graphic's 384 * 128 = 49,152 pixels, so its
    // picture has to lie elsewhere.
    std::vector<uint8_t> own(64 * 64, 0xEE);
    uint8_t* buffers[CFrame::kImages] = {own.data()};
    p->SetImageSlots(buffers, uint32_t(own.size()));
    const CImage* shown = nullptr;
    p->hook = [&](const std::string& e, const CMessage& m) {
        if (e == "F") shown = m.frame.backgroundImage;
    };
    EXPECT_EQ("CP F /F =1 =0", p->WalkAll(B("\x0c"
                                            "00G05LOGO\0\0\0\0\0\0\0\0\0\0\0\0\0")));
    ASSERT_NE(nullptr, shown);
    EXPECT_EQ(3, shown->bitsPerPixel);
    EXPECT_EQ(kColumns, shown->width);
    EXPECT_EQ(kRows, shown->height);
    // The id is the name as written in the message, without the ".OGR" of the file.
    EXPECT_STREQ("LOGO", shown->id);
    int wrong = 0;
    // The converted picture is stored row by row with one byte for each pixel, although its depth
    // is 3.
    for (uint32_t y = 0; y < kRows; ++y)
        for (uint32_t x = 0; x < kColumns; ++x) wrong += shown->data[y * kColumns + x] != Stripes(x, y);
    EXPECT_EQ(0, wrong);

    // A graphic missing, or too short for the sign, is no image.
    Flash("SHORT.OGR", std::vector<uint8_t>(100, 0xFF));
    // A pointer that is not null and is never followed: the null expected below can then only come
    // from the hook.
    shown = reinterpret_cast<const CImage*>(1);
    p->WalkAll(
        B("\x0c"
          "00G05MISSING\0\0\0\0\0\0\0\0\0\0"));
    EXPECT_EQ(nullptr, shown);
    shown = reinterpret_cast<const CImage*>(1);
    p->WalkAll(
        B("\x0c"
          "00G05SHORT\0\0\0\0\0\0\0\0\0\0\0\0"));
    EXPECT_EQ(nullptr, shown);

    // The next message's images go to slot 0's own buffer again.
    p->WalkAll(
        B("\x0c"
          "00G05LOGO\0\0\0\0\0\0\0\0\0\0\0\0\0"));
    // The walk before this one showed the large graphic again; a markup message after it must find
    // slot 0 back on the buffer it was given.
    p->SetLegacyGrammar(0);
    p->WalkAll("<MS><FR/></MS>");
    EXPECT_EQ(own.data(), p->Message().frame.images[0].data);
}

// ---- older inline images ----

std::string Base64(const std::vector<uint8_t>& in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        // Bytes missing from the last group count as zero and their characters are written as "=".
        // The single byte 0x4D gives "TQ==".
        uint32_t v =
            uint32_t(in[i]) << 16 | (i + 1 < in.size() ? in[i + 1] << 8 : 0) | (i + 2 < in.size() ? in[i + 2] : 0);
        out += k[v >> 18 & 63];
        out += k[v >> 12 & 63];
        out += i + 1 < in.size() ? k[v >> 6 & 63] : '=';
        out += i + 2 < in.size() ? k[v & 63] : '=';
    }
    return out;
}

// 16-bit values, high byte first: a run of `repeat` copies, then literals.
std::vector<uint8_t> Rle16(uint16_t value, uint8_t repeat, const std::vector<uint16_t>& literals) {
    // A count byte with its top bit set is a run: the low seven bits count the copies of the one
    // value behind it. Without that bit it is the number of literal values that follow, so both
    // counts must stay below 128.
    std::vector<uint8_t> s = {uint8_t(0x80 | repeat), uint8_t(value >> 8), uint8_t(value)};
    s.push_back(uint8_t(literals.size()));
    for (uint16_t v : literals) {
        s.push_back(uint8_t(v >> 8));
        s.push_back(uint8_t(v));
    }
    return s;
}

TEST(InlineImages, ConvertedToTheImagePartAndFoundThere) {
    auto p = std::make_unique<RecordingParser>();
    std::vector<uint8_t> slots[CFrame::kImages], scratch(64 * 64);
    uint8_t* buffers[CFrame::kImages];
    for (int i = 0; i < CFrame::kImages; ++i) {
        // The filling differs from the expected pixels, so bytes that were never written show.
        slots[i].assign(64 * 64, 0xEE);
        buffers[i] = slots[i].data();
    }
    p->ParserInit(scratch.data(), uint32_t(scratch.size()));
    p->SetImageSlots(buffers, 64 * 64);
    // A 2 x 4 image at depth 3 (packed two to a byte) and a 1 x 3 one at 15.
    const std::string old = "<MS><FR im=\"a\"><WD im=\"b\">x</WD></FR><IMG h=\"2\" w=\"4\" bc=\"3\" id=\"a\">" +
                            Base64(Rle16(5, 3, {1, 2, 3, 4, 7})) +
                            "</IMG></MS><IMG h=\"1\" w=\"3\" bc=\"15\" id=\"b\">" + Base64(Rle16(0x7C1F, 2, {0x0421})) +
                            "</IMG>";
    std::vector<uint8_t> out(1000);
    const uint32_t n = p->ProcessImages(old.data(), uint32_t(old.size()), out.data(), uint32_t(out.size()));
    const std::string got(out.begin(), out.begin() + n);
    // Both images end up behind the markup, also the one that stood inside it. Depth 3 packs the
    // first pixel into the high half of a byte: 5 5, 5 1, 2 3, 4 7 become 55 51 23 47. Depth 15
    // turns each value to low byte first, so 7C1F becomes 1F 7C. No expected byte is zero, which
    // would end these literals early.
    const std::string expect = std::string("<MS><FR im=\"a\"><WD im=\"b\">x</WD></FR></MS>") +
                               "<IM h=\"2\" w=\"4\" bc=\"3\" id=\"a\" len=\"4\"/>" + "\x55\x51\x23\x47" +
                               "<IM h=\"1\" w=\"3\" bc=\"15\" id=\"b\" len=\"6\"/>" + "\x1F\x7C\x1F\x7C\x21\x04";
    EXPECT_EQ(expect, got);

    const CImage *frame = nullptr, *window = nullptr;
    p->hook = [&](const std::string& e, const CMessage& m) {
        if (e == "F") frame = m.frame.backgroundImage;
        if (e == "W") window = m.window.backgroundImage;
    };
    p->WalkAll(got);
    ASSERT_NE(nullptr, frame);
    ASSERT_NE(nullptr, window);
    // The loader unpacks the four bytes again, to one byte for each of the 2 x 4 pixels.
    EXPECT_EQ((std::vector<uint8_t>{5, 5, 5, 1, 2, 3, 4, 7}), std::vector<uint8_t>(frame->data, frame->data + 8));
    EXPECT_EQ(6u, window->length);

    // Too small a buffer, or an image without its end, gives nothing.
    EXPECT_EQ(0u, p->ProcessImages(old.data(), uint32_t(old.size()), out.data(), 60));
    const std::string cut = "<MS><FR/></MS><IMG h=\"1\" w=\"1\" bc=\"8\" id=\"a\">AAAA";
    EXPECT_EQ(0u, p->ProcessImages(cut.data(), uint32_t(cut.size()), out.data(), uint32_t(out.size())));
}

}  // namespace
