// Frame composition through the markup parser: backgrounds into the frame
// copy, each window's text out of the drawing image, and which effect steps
// run for the frame and its windows in each display state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/frame_compose.h"
#include "display/render_colour.h"
#include "display/simple_parser.h"
#include "support/image_kit.h"

namespace {

using image_kit::OwnedImage;

// One call of the composer's step function. The frame flag is true when the state passed was the
// frame's own, which tells a frame's step from that of a window covering the same area.
struct StepCall {
    int x, y, w, h, effect, speed, phase;
    bool frame;
    bool operator==(const StepCall&) const = default;
};
std::ostream& operator<<(std::ostream& o, const StepCall& c) {
    return o << (c.frame ? "frame" : "window") << " " << c.x << "," << c.y << " " << c.w << "x" << c.h << " effect "
             << c.effect << " speed " << c.speed << " phase " << c.phase;
}

// Joins the parser to the composer: the frame and window callbacks go straight to it, and it reads
// the message the parser fills. The text callbacks do nothing, so the tests put text pixels into
// the drawing image by hand. The context holds pointers into this object, which therefore must
// stay where it was built.
class ComposeParser : public SimpleParser {
public:
    ComposeParser() : render(nullptr), drawing(8, 16, 8), frameCopy(8, 16, 8), effect(8, 16, 8) {
        CFrameComposer::Context& c = composer.context();
        c.message = &m_Message;
        c.render = &render;
        c.drawing = drawing.get();
        c.frameCopy = frameCopy.get();
        c.effectImage = effect.get();
        c.flags = &flags;
        c.windowStates = states;
        c.frameState = &frameState;
        c.step = &ComposeParser::Record;
        c.user = this;
        c.signWidth = 16;
        c.signHeight = 8;
    }
    // Static so that it fits a plain function pointer; the object comes back through user. The
    // answer is what the test put in finished, and the composer turns it into effectDone.
    static bool Record(void* user, short x, short y, uint16_t w, uint16_t h, uint8_t effect, int speed,
                       CWindowState* state, uint8_t phase) {
        auto* self = static_cast<ComposeParser*>(user);
        self->steps.push_back({x, y, w, h, effect, speed, phase, state == &self->frameState});
        return self->finished;
    }
    void OnHorizontalJustification() override {}
    void OnWindowFound() override { composer.WindowFound(); }
    void OnFrameFound() override { composer.FrameFound(); }
    void OnEndFrame() override { composer.EndFrame(); }
    void OnEndWindow() override { composer.EndWindow(); }
    void OnEndDimRendering() override {}
    void OnRenderText(bool) override {}
    void OnLineBreakFound(bool) override {}
    void OnOutputFound() override {}
    uint32_t GetSignHeight() override { return 8; }
    uint32_t GetSignWidth() override { return 16; }
    void ClearPrevious() override {}
    CImage* GetDisplayImage() override { return drawing.get(); }

    // The markup is copied into a member so that it outlives this call, as the last test parses
    // the same frame again. False means that the markup was refused or had no complete frame.
    bool Walk(const std::string& markup) {
        bytes.assign(markup.begin(), markup.end());
        return SetMemory(bytes.data(), uint32_t(bytes.size())) && ParseNextFrame() == 1;
    }

    CRender render;
    OwnedImage drawing, frameCopy, effect;
    CFrameComposer composer;
    CFrameComposer::Flags flags;
    // Windows count from 1, so entry 0 stays unused and one more entry than kWindows is needed.
    CWindowState states[CFrameComposer::kWindows + 1];
    CWindowState frameState;
    std::vector<StepCall> steps;
    std::vector<uint8_t> bytes;
    bool finished = true;
};

// The first window has its own entry and exit effects and speeds but takes the hold speed 8 from
// the frame. The second takes all three speeds, 7, 8 and 9, from the frame.
const char kTwoWindows[] =
    "<MS><FR bg=\"3\" enr=\"7\" hdr=\"8\" exr=\"9\">"
    "<WD x=\"2\" y=\"1\" w=\"4\" h=\"3\" bg=\"5\" en=\"RLT\" enr=\"11\" ex=\"BLA\" exr=\"12\"></WD>"
    "<WD x=\"10\" y=\"4\" w=\"3\" h=\"2\" bg=\"6\" trans=\"1\"></WD></FR></MS>";

TEST(FrameCompose, WindowsRunTheirEffectsWhenTheFrameHasNone) {
    struct Case {
        uint8_t state;
        std::vector<StepCall> steps;
    };
    // States 2, 3 and 4 run the entry, hold and exit effects with the matching speeds, the frame
    // before its windows; state 1 runs no step. In state 4 the first window gives effect 1 at
    // speed 12, from its BLA and exr.
    const Case cases[] = {
        {2, {{0, 0, 16, 8, 0, 7, 2, true}, {2, 1, 4, 3, 7, 11, 2, false}, {10, 4, 3, 2, 0, 7, 2, false}}},
        {3, {{0, 0, 16, 8, 71, 8, 3, true}, {2, 1, 4, 3, 71, 8, 3, false}, {10, 4, 3, 2, 71, 8, 3, false}}},
        {4, {{0, 0, 16, 8, 0, 9, 4, true}, {2, 1, 4, 3, 1, 12, 4, false}, {10, 4, 3, 2, 0, 9, 4, false}}},
        {1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        ComposeParser p;
        p.flags.displayState = c.state;
        // Pixels with the key colour count as empty: they are not copied, and the background shows
        // through.
        p.drawing.FillPixels(colour::kKey8);
        p.drawing.SetPixel(3, 2, 0x77);   // text inside the first window
        p.drawing.SetPixel(12, 5, 0x66);  // inside the second
        p.drawing.SetPixel(0, 7, 0x55);   // outside both: never copied
        ASSERT_TRUE(p.Walk(kTwoWindows));
        EXPECT_EQ(p.steps, c.steps);
        EXPECT_EQ(p.flags.frameEffect, 0);
        EXPECT_EQ(p.flags.windowCounter, 2);
        EXPECT_EQ(p.flags.noExit, 0) << "a window has an exit effect";
        EXPECT_EQ(p.flags.effectDone, 1);

        // Frame background, the opaque window's, and each window's text.
        OwnedImage expected(8, 16, 8);
        // In state 4 nothing is composed, so the frame copy stays as it was built. State 1 does
        // compose, although it runs no step.
        if (c.state != 4) {
            expected.FillPixels(3);
            for (int y = 1; y < 4; ++y)
                for (int x = 2; x < 6; ++x) expected.SetPixel(x, y, 5);
            expected.SetPixel(3, 2, 0x77);
            // The second window is transparent, so its bg 6 appears nowhere and its text lies
            // directly on the frame's 3.
            expected.SetPixel(12, 5, 0x66);
        }
        EXPECT_EQ(image_kit::Diff(p.frameCopy.image(), expected.image(), std::cout), 0);
    }
}

TEST(FrameCompose, AFrameEffectRunsAloneOverTheComposedFrame) {
    ComposeParser p;
    p.flags.displayState = 2;
    p.finished = false;
    p.drawing.FillPixels(colour::kKey8);
    p.drawing.SetPixel(0, 7, 0x55);
    ASSERT_TRUE(
        p.Walk("<MS><FR bg=\"3\" en=\"SLT\" enr=\"40\"><WD x=\"2\" y=\"1\" w=\"4\" h=\"3\" en=\"RLT\"></WD>"
               "</FR></MS>"));
    // The frame's SLT entry, effect 11 at speed 40, takes the place of the window's RLT, so a
    // single step is recorded.
    const std::vector<StepCall> expected = {{0, 0, 16, 8, 11, 40, 2, true}};
    EXPECT_EQ(p.steps, expected);
    EXPECT_EQ(p.flags.frameEffect, 1);
    EXPECT_EQ(p.flags.effectDone, 0) << "the step had not finished";
    EXPECT_EQ(p.frameCopy.Pixel(0, 7), 0x55u) << "the whole drawing image is copied";
    EXPECT_EQ(p.frameCopy.Pixel(1, 7), 3u);
    EXPECT_EQ(p.flags.noExit, 1);
}

// With an exit effect the shown frame, filled with 9, moves to the effect image and the frame copy
// is cleared. Without one the frame copy keeps its 9 and the effect image is cleared. Either way
// exitStart goes back to 0, so this happens once per exit.
TEST(FrameCompose, ExitStartKeepsTheShownFrameForItsExit) {
    for (bool withExit : {true, false}) {
        ComposeParser p;
        p.flags.displayState = 4;
        p.flags.exitStart = 1;
        p.frameCopy.FillPixels(9);
        p.effect.FillPixels(4);
        ASSERT_TRUE(p.Walk(withExit ? "<MS><FR ex=\"BLA\"></FR></MS>" : "<MS><FR></FR></MS>"));
        EXPECT_EQ(p.flags.exitStart, 0);
        EXPECT_EQ(p.effect.Pixel(5, 5), withExit ? 9u : 0u);
        EXPECT_EQ(p.frameCopy.Pixel(5, 5), withExit ? 0u : 9u);
        EXPECT_EQ(p.flags.noExit, withExit ? 0 : 1);
    }
}

TEST(FrameCompose, WindowStatesCountTheirClearingsAndStopAt128) {
    ComposeParser p;
    p.flags.displayState = 3;
    p.flags.newFrame = 1;
    std::string markup = "<MS><FR>";
    for (int i = 0; i < 130; ++i) markup += "<WD x=\"0\" y=\"0\" w=\"1\" h=\"1\"/>";
    markup += "</FR></MS>";
    p.states[1].textOffset = 5;
    ASSERT_TRUE(p.Walk(markup));
    EXPECT_EQ(p.flags.windowCounter, 128);
    EXPECT_EQ(p.states[1].textOffset, 0u);
    EXPECT_EQ(p.states[1].clearCount, 1);
    // Windows 129 and 130 share the last state with window 128, so it is cleared three times in
    // one walk.
    EXPECT_EQ(p.states[128].clearCount, 3);
    EXPECT_EQ(p.states[0].clearCount, 0);
    // Without a clearing the count stays.
    p.flags.newFrame = 0;
    p.steps.clear();
    ASSERT_EQ(p.ParseCurrentFrame(), 1);
    EXPECT_EQ(p.states[1].clearCount, 1);
}

}  // namespace
