// The markup parser through a recording fixture: which callbacks a message
// gives, in which order, and what the message record holds at each.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "display/effect_id.h"
#include "support/recording_parser.h"

namespace {

using displaytest::RecordingParser;

// In the log, F and /F bracket a frame, W and /W a window, T0: and T1: are runs of the first and
// second pass, B0 and B1 their line breaks, and D stands between the passes. The number after = is
// 1 for a frame walked to its end and 0 when no complete frame was left.
struct WalkCase {
    const char* what;
    const char* markup;
    const char* log;
};

// The first pass closes the last line with a break of its own and the second does not:
// Hello<BR>World gives B0 twice but B1 once, and even an empty window gives one B0. Markup cut off
// inside a frame keeps the callbacks already made, lacks the /F and ends in =0.
const WalkCase kWalks[] = {
    {"self-closing frame", "<MS type=\"RGB32K\"><FR ht=\"2.5\"/></MS>", "F /F =1 =0"},
    {"window of width 0 is skipped whole", "<MS><FR><WD w=\"0\">abc<BR>d</WD></FR></MS>", "F /F =1 =0"},
    {"window of height 0 too", "<MS><FR><WD h=\"-3\">abc</WD></FR></MS>", "F /F =1 =0"},
    {"two passes, line ends outside the runs", "<MS><FR><WD>\r\nHello<BR>World</WD></FR></MS>",
     "F W T0:Hello B0 T0:World B0 D T1:Hello B1 T1:World /W /F =1 =0"},
    {"text outside a window reaches nobody", "<MS>out<FR>abc<WD>in</WD>def</FR>xyz</MS>",
     "F W T0:in B0 D T1:in /W /F =1 =0"},
    {"a run across CR/LF is two runs of its own characters", "<MS><FR><WD>Hel\r\nlo<BR></WD></FR></MS>",
     "F W T0:Hel T0:lo B0 B0 D T1:Hel T1:lo B1 /W /F =1 =0"},
    {"a comment splits a run; frames in it are not frames", "<MS><FR><WD>ab<!-- x<FR/> -->cd</WD></FR></MS>",
     "F W T0:ab T0:cd B0 D T1:ab T1:cd /W /F =1 =0"},
    {"unknown tags and OUT are skipped, not drawn",
     "<MS><FR><WD>a<XYZ q=\"1\">b<OUT port=\"1\" on=\"2\"/>c<HRN>d</WD></FR></MS>",
     "F W T0:a T0:b T0:c T0:d B0 D T1:a T1:b T1:c T1:d /W /F =1 =0"},
    {"self-closing window", "<MS><FR><WD/></FR></MS>", "F W B0 D /W /F =1 =0"},
    {"ignore-text drops the runs", "<MS><FR><WD ignt=\"1\">abc<BR>d</WD></FR></MS>", "F W B0 B0 D B1 /W /F =1 =0"},
    {"data fields are flushed at once",
     "<MS><FR><WD>x<TIME fmt=\"%H\"/><CNTR num=\"2\"/><RTD buf=\"1\"/>y</WD></FR></MS>",
     "F W T0:x T0:#3 T0:#7 T0:#2 T0:y B0 D T1:x T1:#3 T1:#7 T1:#2 T1:y /W /F =1 =0"},
    {"frames in sequence", "<MS><FR ht=\"1\"/><FR ht=\"2\"></FR></MS>", "F /F =1 F /F =1 =0"},
    {"a space before the closing '>'", "<MS><FR/></MS >", "F /F =1 =0"},
    {"\"/MS\" in a text ends the markup there", "<MS><FR><WD>a /MS b</WD></FR></MS>",
     "F W T0:a /MS b B0 D T1:a /MS b /W =0"},
    {"a value cut off by the end", "<MS><FR ht=\"/MS>", "=0"},
    {"a comment cut off by the end", "<MS><FR><!-- /MS>", "F =0"},
    {"a value cut off in a window", "<MS><FR><WD>a<FO fc=\"/MS>", "F W T0:a =0"},
    {"no end of markup", "<MS><FR></FR>", "refused"},
    {"'/' then '/' does not start the end", "<MS><FR/>//MS>", "refused"},
    {"attribute names need '=' after them", "<MS><FR htx=\"5\" ht =\"1\"/></MS>", "F /F =1 =0"},
};

// One parser walks all rows in turn, so a row can also fail through what the one before left
// behind, such as the half-open window of a cut-off value.
TEST(SimpleParserWalk, CallbacksInOrder) {
    auto p = std::make_unique<RecordingParser>();
    for (const WalkCase& c : kWalks) EXPECT_EQ(c.log, p->WalkAll(c.markup)) << c.what;
}

// The hold time is kept in hundredths, so 2.5 becomes 250. It is read inside the F callback, when
// the frame's attributes are already in the record; the colour tag belongs to the message and is
// still there after the walk.
TEST(SimpleParserWalk, SelfClosingFrameHoldsForItsTime) {
    auto p = std::make_unique<RecordingParser>();
    uint32_t hold = 0;
    p->hook = [&](const std::string& e, const CMessage& m) {
        if (e == "F") hold = m.frame.holdTime;
    };
    EXPECT_EQ("F /F =1 =0", p->WalkAll("<MS type=\"RGB32K\"><FR ht=\"2.5\"/></MS>"));
    EXPECT_EQ(250u, hold);
    EXPECT_EQ(colour_tag::kRgb32k, p->Message().colourTag);
}

// Thirty breaks would carry the index from 0 to 30. It must stop at 24, and the surplus breaks all
// land on that line.
TEST(SimpleParserWalk, LineIndexStopsAtTheLastLine) {
    auto p = std::make_unique<RecordingParser>();
    std::string many;
    for (int i = 0; i < 30; ++i) many += "<BR>";
    p->WalkAll("<MS><FR><WD><FO sz=\"9\"/>" + many + "</WD></FR></MS>");
    EXPECT_EQ(24, p->Line());
    // Empty lines took the font size.
    EXPECT_EQ(9, p->Message().window.lines[0].height);
    EXPECT_EQ(9, p->Message().window.lines[24].height);
}

// The frame inside the comment is not counted, so frame 1 holds for 100 and frame 2 for 200. A
// hold of 900 would mean that the comment had been searched for frames.
TEST(SimpleParserFrames, SetFrameSelectsAndRefusesMissingFrames) {
    auto p = std::make_unique<RecordingParser>();
    std::string m = "<MS><!-- <FR ht=\"9\"/> --><FR ht=\"1\"/><FR ht=\"2\"/></MS>";
    uint32_t hold = 0;
    p->hook = [&](const std::string& e, const CMessage& msg) {
        if (e == "F") hold = msg.frame.holdTime;
    };
    p->WalkAll(m);
    ASSERT_EQ(1, p->SetFrame(2));
    EXPECT_EQ(0, p->SetFrame(3));
    // The selection stays on frame 2, and is shown again at every walk.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(1, p->ParseNextFrame());
        EXPECT_EQ(200u, hold);
    }
    ASSERT_EQ(1, p->SetFrame(1));
    EXPECT_EQ(1, p->ParseNextFrame());
    EXPECT_EQ(100u, hold);
    EXPECT_EQ(1, p->ParseCurrentFrame());
    EXPECT_EQ(100u, hold);
    // Selecting 0 lifts the selection but keeps the position: frame 1 was shown last, so the next
    // walk gives frame 2 with its hold of 200, and the one after that finds no frame and answers
    // 0.
    ASSERT_EQ(1, p->SetFrame(0));
    EXPECT_EQ(1, p->ParseNextFrame());
    EXPECT_EQ(200u, hold);
    EXPECT_EQ(0, p->ParseNextFrame());
}

struct TypeCase {
    const char* type;
    uint32_t tag;
};

// The keyword may stand anywhere in the value, as in 64x160RGB8, and is known in all capitals or
// all small letters, but not mixed as in Rgb32k. MONO16 contains MONO1 and so gets its tag.
TEST(SimpleParserColours, MessageTypeKeywords) {
    const TypeCase cases[] = {
        {"MONO16", colour_tag::kMono1},
        {"64x160RGB8", colour_tag::kRgb8},
        {"64 X 160 TRI3", colour_tag::kTri3},
        {"rgb32k", colour_tag::kRgb32k},
        {"RGB32K", colour_tag::kRgb32k},
        {"TRI256", colour_tag::kTri256},
        {"mono64", colour_tag::kMono64},
        {"FOO", 0},
        {"Rgb32k", 0},
        {"", 0},
    };
    auto p = std::make_unique<RecordingParser>();
    for (const TypeCase& c : cases) {
        uint32_t fg = 0, bg = 0;
        // The hook is set anew for each type because it refers to the fg and bg of this turn of
        // the loop, which are gone when the turn ends.
        p->hook = [&](const std::string& e, const CMessage& m) {
            if (e == "F") fg = m.frame.foreground, bg = m.frame.background;
        };
        // Both attributes carry 5, so the tag is the sole difference between them: RGB32K gives
        // 0x10000005 for fg and 5 for bg, while FOO leaves both at 5.
        p->WalkAll(std::string("<MS type=\"") + c.type + "\"><FR fg=\"5\" bg=\"5\"/></MS>");
        EXPECT_EQ(c.tag, p->Message().colourTag) << c.type;
        // The frame's fg takes the tag, its bg stays plain.
        EXPECT_EQ(c.tag | 5u, fg) << c.type;
        EXPECT_EQ(5u, bg) << c.type;
    }
}

TEST(SimpleParserColours, FrameAndWindowDefaultsAndInheritance) {
    auto p = std::make_unique<RecordingParser>();
    CFrame frame;
    CWindow window;
    CTextFormat text;
    // Copies are kept because the checks run after the walk, while the values wanted are those at
    // the callback.
    p->hook = [&](const std::string& e, const CMessage& m) {
        if (e == "F") frame = m.frame;
        if (e == "W") window = m.window, text = m.textFormat;
    };
    p->WalkAll("<MS><FR><WD></WD></FR></MS>");
    EXPECT_EQ(0u, frame.holdTime);
    // 71 is the hold code of SLT, so a frame without hd holds as if it had named SLT.
    EXPECT_EQ(71u, frame.holdEffect);
    EXPECT_EQ(255u, frame.foreground);
    EXPECT_EQ(0u, frame.background);
    EXPECT_EQ(384, window.width);
    EXPECT_EQ(128, window.height);
    EXPECT_EQ(0, window.x);
    EXPECT_EQ(0, window.y);
    EXPECT_EQ(255u, window.foreground);
    EXPECT_EQ(7, text.fontSize);

    p->WalkAll(
        "<MS type=\"RGB32K\"><FR fg=\"5\" bg=\"7\" en=\"SLT\" ex=\"ZIC\" hd=\"TRL\" enr=\"3\" exr=\"4\" "
        "hdr=\"6\"><WD x=\"10\" y=\"20\" w=\"30\" h=\"40\" ls=\"2\" ww=\"1\" trans=\"1\"></WD></FR></MS>");
    // A name's code depends on its use: SLT is 11 as an entry effect but 71 as a hold effect.
    EXPECT_EQ(11u, frame.entryEffect);
    EXPECT_EQ(35u, frame.exitEffect);
    EXPECT_EQ(64u, frame.holdEffect);
    EXPECT_EQ(colour_tag::kRgb32k | 5u, window.foreground);
    // The frame's bg is stored without a tag and the window inherits it that way, although the
    // inherited fg has one.
    EXPECT_EQ(7u, window.background);
    EXPECT_EQ(11u, window.entryEffect);
    EXPECT_EQ(35u, window.exitEffect);
    EXPECT_EQ(64u, window.holdEffect);
    EXPECT_EQ(3u, window.entrySpeed);
    EXPECT_EQ(4u, window.exitSpeed);
    EXPECT_EQ(6u, window.holdSpeed);
    EXPECT_EQ(10, window.x);
    EXPECT_EQ(20, window.y);
    EXPECT_EQ(30, window.width);
    EXPECT_EQ(40, window.height);
    EXPECT_EQ(2, window.lineSpacing);
    EXPECT_EQ(1, window.wordWrap);
    EXPECT_EQ(1, window.transparent);
    // The window's own colours are tagged; its fg becomes the text colour.
    p->WalkAll("<MS type=\"RGB32K\"><FR><WD bg=\"3\" fg=\"4\"></WD></FR></MS>");
    EXPECT_EQ(colour_tag::kRgb32k | 3u, window.background);
    EXPECT_EQ(colour_tag::kRgb32k | 4u, window.foreground);
    EXPECT_EQ(colour_tag::kRgb32k | 4u, text.textColour);
}

TEST(SimpleParserColours, GradientsRandomColoursAndTextColour) {
    auto p = std::make_unique<RecordingParser>();
    CFrame frame;
    std::vector<uint32_t> textColours;
    p->hook = [&](const std::string& e, const CMessage& m) {
        if (e == "F") frame = m.frame;
        if (e.rfind("T1:", 0) == 0) textColours.push_back(m.textFormat.textColour);
    };
    p->WalkAll("<MS type=\"TRI256\"><FR bg=\"HGRAD\"/></MS>");
    // The gradient names become fixed values whose top four bits are 0: even a TRI256 message puts
    // no tag on them.
    EXPECT_EQ(0x0FFFFFEFu, frame.background);
    p->WalkAll("<MS type=\"TRI256\"><FR bg=\"VGRAD\" gfr=\"12\" gto=\"34\"/></MS>");
    EXPECT_EQ(0x0FFFFFEEu, frame.background);
    EXPECT_EQ(12u, frame.gradientFrom);
    EXPECT_EQ(34u, frame.gradientTo);

    // The top four bits hold the tag and the rest the random colour. That colour must not be 0,
    // nor 0x7FFF for RGB32K; MONO1 leaves one possible value, and an unknown type gives a fixed
    // 255.
    const struct {
        const char* type;
        uint32_t low, high;
    } random[] = {
        {"RGB32K", 0x10000001, 0x10007FFE},
        {"TRI256", 0x20000001, 0x200000FE},
        {"MONO64", 0x30000001, 0x3000003E},
        {"RGB8", 0x40000001, 0x40000006},
        {"TRI3", 0x50000001, 0x50000003},
        {"MONO1", 0x60000001, 0x60000001},
        {"FOO", 255, 255},
    };
    for (const auto& r : random) {
        // One random draw proves little, so each type is walked twenty times to give a value out
        // of range more chance to show.
        for (int i = 0; i < 20; ++i) {
            p->WalkAll(std::string("<MS type=\"") + r.type + "\"><FR fg=\"RDM\"/></MS>");
            EXPECT_GE(frame.foreground, r.low) << r.type;
            EXPECT_LE(frame.foreground, r.high) << r.type;
        }
    }

    // A window's fg colours the runs until a FO clr changes it.
    textColours.clear();
    p->WalkAll("<MS type=\"RGB8\"><FR><WD fg=\"2\">a<FO clr=\"3\"/>b</WD></FR></MS>");
    EXPECT_EQ((std::vector<uint32_t>{0x40000002, 0x40000003}), textColours);
}

// Flushing a run replaces the top four bits of the stored colours with the tag for the depth in
// bc: with depth 8, 0x10000005 becomes 0x20000005. A depth that has no tag, such as 7, leaves the
// plain colour 5.
TEST(SimpleParserColours, RetagAtRunFlush) {
    struct Case {
        int depth;
        uint32_t nibble;
    };
    const Case cases[] = {{1, 0x6}, {2, 0x5}, {3, 0x4}, {6, 0x3}, {8, 0x2}, {15, 0x1}, {7, 0x0}};
    auto p = std::make_unique<RecordingParser>();
    for (const Case& c : cases) {
        CWindow window;
        CTextFormat text;
        CWindow before;
        p->hook = [&](const std::string& e, const CMessage& m) {
            if (e == "W") before = m.window;
            if (e == "T0:x") window = m.window, text = m.textFormat;
        };
        p->WalkAll("<MS type=\"RGB32K\"><FR><WD bc=\"" + std::to_string(c.depth) +
                   "\" fg=\"5\" bg=\"6\"><S clr=\"8\"/><FO clr=\"9\"/>x</WD></FR></MS>");
        uint32_t top = c.nibble << 28;
        // Nothing is retagged before a run is flushed.
        EXPECT_EQ(colour_tag::kRgb32k | 5u, before.foreground) << c.depth;
        EXPECT_EQ(top | 5u, window.foreground) << c.depth;
        EXPECT_EQ(top | 6u, window.background) << c.depth;
        EXPECT_EQ(top | 9u, text.textColour) << c.depth;
        // No attribute sets a text background, so its colour bits are 0 and the tag stands alone.
        EXPECT_EQ(top, text.textBackground) << c.depth;
        EXPECT_EQ(top | 8u, text.effectColour) << c.depth;
    }
}

TEST(SimpleParserFields, TextFormatAndDataFieldAttributes) {
    auto p = std::make_unique<RecordingParser>();
    CTextFormat format;
    CCurrentRun time{}, counter{}, rtd{}, temp{};
    CLine line0, line1;
    uint8_t vjust = 0;
    p->hook = [&](const std::string& e, const CMessage& m) {
        // The number after # is the kind of field: 3 for TIME, 8 for TMR, 2 for RTD and 4 for
        // TEMP. They share one run record, so each is copied at its own callback.
        if (e == "T1:#3") time = m.run;
        if (e == "T1:#8") counter = m.run;
        if (e == "T1:#2") rtd = m.run;
        if (e == "T1:#4") temp = m.run;
        if (e == "T1:x") format = m.textFormat;
        // The lines are read at /W, when both passes have added their widths.
        if (e == "/W") line0 = m.window.lines[0], line1 = m.window.lines[1], vjust = m.window.vJustify;
    };
    p->WalkAll(
        "<MS><FR><WD><FO fc=\"KEB23X15.FNT\" sz=\"23\"/><B><I><U><FL on=\"0.5\" off=\"1.2\"><S x=\"2\" y=\"3\"/>"
        "<O w=\"4\"/>x</FL></B><TIME fmt=\"%H:%M\" zn=\"-5\" lang=\"2\"/><TMR num=\"3\" fmt=\"%S\"/>"
        "<RTD buf=\"1\" partition=\"2\" item=\"300\" len=\"9\" ctrl=\"XTD\" stext=\"st\" js=\"C\"/>"
        "<TEMP fmt=\"%dC\"/><JS h=\"R\" v=\"B\"/><TB w=\"5\"/><BR><TB/></WD></FR></MS>");
    EXPECT_STREQ("KEB23X15.FNT", format.fontName);
    EXPECT_EQ(23, format.fontSize);
    EXPECT_EQ(text_style::kBold | text_style::kItalic | text_style::kUnderline | text_style::kFlash |
                  text_style::kShadow | text_style::kOutline,
              format.style);
    // Flash times are kept in tenths: 0.5 becomes 5 and 1.2 becomes 12.
    EXPECT_EQ(5, format.flashOn);
    EXPECT_EQ(12, format.flashOff);
    EXPECT_EQ(2, format.shadowX);
    EXPECT_EQ(3, format.shadowY);
    EXPECT_EQ(4, format.outlineWidth);
    EXPECT_STREQ("%H:%M", time.time.format);
    EXPECT_EQ(-5, time.time.zone);
    EXPECT_EQ(2, time.time.language);
    EXPECT_EQ(3, counter.counter.number);
    EXPECT_STREQ("%S", counter.counter.format);
    EXPECT_EQ(1, rtd.rtd.buffer);
    EXPECT_EQ(2, rtd.rtd.partition);
    EXPECT_EQ(300, rtd.rtd.item);
    EXPECT_EQ(9, rtd.rtd.length);
    EXPECT_EQ(1, rtd.rtd.control);
    EXPECT_STREQ("st", rtd.rtd.staticText);
    EXPECT_EQ(3, rtd.rtd.justify);
    EXPECT_STREQ("%dC", temp.temperature.format);
    EXPECT_EQ(2, line0.hJustify);
    EXPECT_EQ(2, line1.hJustify);  // copied to every later line
    EXPECT_EQ(2, vjust);
    // Tabs of both passes add up on the line they are on.
    EXPECT_EQ(10, line0.width);
    EXPECT_EQ(2, line1.width);
}

// Each value is longer than its field, and the length that remains is the field's limit. Comparing
// as strings also needs the terminating zero directly after the last kept character.
TEST(SimpleParserFields, LongValuesAreCutToTheirFields) {
    auto p = std::make_unique<RecordingParser>();
    CTextFormat format;
    CCurrentRun time{}, rtd{}, counter{};
    p->hook = [&](const std::string& e, const CMessage& m) {
        if (e == "T0:#3") time = m.run;
        if (e == "T0:#7") counter = m.run;
        if (e == "T0:#2") rtd = m.run;
        if (e == "T0:x") format = m.textFormat;
    };
    std::string big(300, 'A');
    p->WalkAll("<MS><FR><WD><FO fc=\"" + big + "\"/>x<TIME fmt=\"" + big + "\"/><RTD stext=\"" + big +
               "\"/><CNTR num=\"4\" fmt=\"" + big + "\"/></WD></FR></MS>");
    EXPECT_EQ(std::string(110, 'A'), format.fontName);
    EXPECT_EQ(std::string(49, 'A'), time.time.format);
    EXPECT_EQ(std::string(42, 'A'), rtd.rtd.staticText);
    EXPECT_EQ(std::string(49, 'A'), counter.counter.format);
    EXPECT_EQ(4, counter.counter.number);
}

// ZICXX matches by its start, while a name that is too short or unknown gives 0. The lookups do
// not share codes: RDM is 62 for an exit and 81 for a hold.
TEST(EffectCodes, LookupsByTheirFirstThreeCharacters) {
    EXPECT_EQ(35u, GetEntryEffectIdentifier("ZIC"));
    EXPECT_EQ(35u, GetEntryEffectIdentifier("ZICXX"));
    EXPECT_EQ(0u, GetEntryEffectIdentifier("ZI"));
    EXPECT_EQ(0u, GetExitEffectIdentifier("QQQ"));
    EXPECT_EQ(62u, GetExitEffectIdentifier("RDM"));
    EXPECT_EQ(81u, GetHoldEffectIdentifier("RDM"));
    EXPECT_EQ(71u, GetHoldEffectIdentifier("SLT"));
    EXPECT_EQ(64u, GetHoldEffectIdentifier("TRL"));
}

}  // namespace
