// Effect sequencing: the identifier look-ups, step counts, the rate's
// timing, the random choice, the flash restart, travel holds and resets.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "display/display.h"
#include "display/effect_id.h"
#include "display/render.h"
#include "support/image_kit.h"

using image_kit::OwnedImage;

namespace {

OwnedImage Filled(uint16_t w, uint16_t h, uint8_t base) {
    OwnedImage image(8, w, h);
    for (size_t i = 0; i < image.bytes().size(); ++i) image.bytes()[i] = static_cast<uint8_t>(base + i);
    return image;
}

struct Images {
    Images(uint16_t w, uint16_t h)
        : shown(Filled(w, h, 0)), work(Filled(w, h, 0)), incoming(Filled(w, h, 100)), spare(Filled(w, h, 50)) {}
    OwnedImage shown, work, incoming, spare;
};

// A renderer whose random source replays a list.
class ScriptedRender : public CRender {
public:
    using CRender::CRender;
    int Rand() override {
        const int v = values.front();
        values.pop_front();
        return v;
    }
    std::deque<int> values;
};

}  // namespace

TEST(EffectIdentifiers, LookUps) {
    struct Case {
        const char* text;
        char kind;  // e entry, x exit, h hold
        unsigned id;
    };
    const Case cases[] = {
        {"ZIC", 'e', 35}, {"ZICX", 'e', 35}, {"ZI", 'e', 0},   {"", 'e', 0},      {"QQQ", 'e', 0},  {"RDM", 'e', 62},
        {"INS", 'e', 0},  {"WV1", 'x', 70},  {"HST", 'x', 0},  {"SLT", 'h', 71},  {"TRL", 'h', 64}, {"RDM", 'h', 81},
        {"INS", 'h', 71}, {"HB4", 'h', 79},  {"TLR", 'h', 63}, {"RMBX", 'h', 80}, {"GRR", 'x', 69}, {"TBT", 'e', 66},
    };
    for (const Case& c : cases) {
        const unsigned got = c.kind == 'e'   ? GetEntryEffectIdentifier(c.text)
                             : c.kind == 'x' ? GetExitEffectIdentifier(c.text)
                                             : GetHoldEffectIdentifier(c.text);
        EXPECT_EQ(got, c.id) << c.kind << " " << c.text;
    }
    EXPECT_EQ(GetEntryEffectIdentifier(nullptr), 0u);
    EXPECT_EQ(GetHoldEffectIdentifier(nullptr), 71u);
}

TEST(EffectIdentifiers, StepsAndSlowEffects) {
    struct Case {
        unsigned id, h, w, steps;
    };
    const Case cases[] = {
        {0, 16, 32, 1},   {2, 16, 32, 16}, {7, 16, 32, 32}, {9, 16, 32, 16},  {19, 16, 33, 17},
        {29, 34, 8, 17},  {32, 32, 64, 8}, {37, 16, 24, 5}, {43, 16, 48, 18}, {43, 15, 48, 16},
        {50, 16, 32, 24}, {53, 1, 1, 62},  {56, 5, 5, 36},  {58, 5, 5, 18},   {70, 16, 32, 48},
        {76, 5, 5, 4},    {81, 5, 5, 1},   {90, 16, 32, 1}, {7, 16, 0, 1},    {35, 16, 0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(CEffect::GetEffectSteps(c.id, c.h, c.w), c.steps) << c.id;
    int slow = 0;
    for (unsigned id = 0; id < 256; ++id) slow += CEffect::IsSlowEffect(static_cast<unsigned char>(id));
    EXPECT_EQ(slow, 31);
    EXPECT_TRUE(CEffect::IsSlowEffect(43));
    EXPECT_FALSE(CEffect::IsSlowEffect(42));
    EXPECT_EQ(CRender::GetLCD(120, 30), 30);
    EXPECT_EQ(CRender::GetLCD(120, 200), 40);
    EXPECT_EQ(CRender::GetLCD(0, 5), 1);
}

// Frame rate 120 and rate 30: one step every 4 display steps; "RLT" on an
// 8 by 4 window is under way for 32 calls and finishes at the 33rd, the
// incoming's first s columns filling the window's last s.
TEST(EffectSequencing, RollLeftTiming) {
    Images im(12, 6);
    CRender render(nullptr);
    CWindowState st;
    for (int call = 1; call <= 33; ++call) {
        const bool done = render.RenderEffect(2, 1, 8, 4, effect_id::kRlt, 30, &st, 2, im.shown.get(), im.work.get(),
                                              im.incoming.get(), im.spare.get(), nullptr);
        EXPECT_EQ(done, call == 33) << call;
        const int s = std::min((call + 3) / 4, 8);
        EXPECT_EQ(st.currentStep, static_cast<uint32_t>(s)) << call;
        for (int col = 0; col < 8; ++col) {
            const int x = 2 + col;
            const uint32_t want = col >= 8 - s ? im.incoming.Pixel(2 + col - (8 - s), 2) : im.shown.Pixel(x, 2);
            ASSERT_EQ(im.work.Pixel(x, 2), want) << call << " column " << col;
        }
    }
}

TEST(EffectSequencing, ScrollLeftRates) {
    struct Case {
        int rate;
        uint16_t w;
        int calls;  // the call that finishes
        uint32_t stepsPerUpdate;
    };
    // 200: 5 steps every 3 display steps; 960: 8 steps every display step.
    const Case cases[] = {{200, 20, 13, 5}, {960, 96, 13, 8}, {257, 40, 121, 255}, {0, 4, 481, 1}, {-5, 1, 121, 1}};
    for (const Case& c : cases) {
        Images im(c.w, 8);
        CRender render(nullptr);
        CWindowState st;
        int finished = 0;
        for (int call = 1; call <= 1000 && finished == 0; ++call)
            if (render.RenderEffect(0, 0, c.w, 8, effect_id::kSlt, c.rate, &st, 2, im.shown.get(), im.work.get(),
                                    im.incoming.get(), im.spare.get(), nullptr))
                finished = call;
        EXPECT_EQ(finished, c.calls) << c.rate;
        EXPECT_EQ(st.stepsPerUpdate, c.stepsPerUpdate) << c.rate;
        EXPECT_EQ(im.work.bytes(), im.incoming.bytes()) << c.rate;
    }
}

TEST(EffectSequencing, HoldAdvancesEveryStepAtHighRates) {
    Images im(16, 8);
    CRender render(nullptr);
    CWindowState st;
    for (int call = 1; call <= 5; ++call)
        EXPECT_TRUE(render.RenderEffect(0, 0, 16, 8, effect_id::kHb1, 200, &st, 3, im.shown.get(), im.work.get(),
                                        im.incoming.get(), im.spare.get(), nullptr));
    EXPECT_EQ(st.currentStep, 5u);  // a hold is not limited to its step count
}

TEST(EffectSequencing, RandomChoices) {
    Images im(16, 8);
    ScriptedRender render(nullptr);
    CWindowState st;
    // 62 is drawn again; 5 ("VUP") is slow, so delay 3 (rate 30) becomes 11.
    render.values = {62, 131, 5};
    render.RenderEffect(0, 0, 16, 8, effect_id::kRandom, 30, &st, 2, im.shown.get(), im.work.get(), im.incoming.get(),
                        im.spare.get(), nullptr);
    EXPECT_EQ(st.randomEffect, 5);
    EXPECT_EQ(st.randomDelay, 11);
    EXPECT_EQ(st.lastStep, 7u);
    EXPECT_EQ(st.delayCounter, 11u);
    EXPECT_TRUE(render.values.empty());
    // A fast choice keeps the rate's delay.
    CWindowState fast;
    render.values = {7};
    render.RenderEffect(0, 0, 16, 8, effect_id::kRandom, 30, &fast, 4, im.shown.get(), im.work.get(), im.incoming.get(),
                        im.spare.get(), nullptr);
    EXPECT_EQ(fast.randomEffect, 7);
    EXPECT_EQ(fast.randomDelay, 3);
    // As a hold: 71 + 13 mod 9.
    CWindowState hold;
    render.values = {13};
    render.RenderEffect(0, 0, 16, 8, effect_id::kRandomHold, 30, &hold, 3, im.shown.get(), im.work.get(),
                        im.incoming.get(), im.spare.get(), nullptr);
    EXPECT_EQ(hold.randomEffect, 75);
    // The seeded generator only ever draws 0-68 without 62 as an entry.
    CRender seeded(nullptr);
    seeded.SeedRandom(12345);
    for (int i = 0; i < 200; ++i) {
        CWindowState s;
        seeded.RenderEffect(0, 0, 16, 8, effect_id::kRandom, 30, &s, 2, im.shown.get(), im.work.get(),
                            im.incoming.get(), im.spare.get(), nullptr);
        ASSERT_LE(s.randomEffect, 68);
        ASSERT_NE(s.randomEffect, 62);
    }
}

TEST(EffectSequencing, FlashRestartsAfterHoldTimeExpired) {
    Images im(16, 8);
    CRender render(nullptr);
    CWindowState st;
    for (int call = 0; call < 3; ++call)
        render.RenderEffect(0, 0, 16, 8, effect_id::kHf1, 120, &st, 3, im.shown.get(), im.work.get(), im.incoming.get(),
                            im.spare.get(), nullptr);
    EXPECT_EQ(st.currentStep, 3u);
    EXPECT_EQ(im.work.Pixel(3, 3), 0u);  // odd step: off
    render.HoldTimeExpired(true);
    EXPECT_FALSE(render.RenderEffect(0, 0, 16, 8, effect_id::kHf1, 120, &st, 3, im.shown.get(), im.work.get(),
                                     im.incoming.get(), im.spare.get(), nullptr));
    EXPECT_EQ(st.currentStep, 0u);
    EXPECT_EQ(render.m_holdTimeExpired, 0);
    EXPECT_EQ(im.work.bytes(), im.incoming.bytes());
    EXPECT_EQ(im.shown.bytes(), im.incoming.bytes());
    EXPECT_TRUE(render.RenderEffect(0, 0, 16, 8, effect_id::kHf1, 120, &st, 3, im.shown.get(), im.work.get(),
                                    im.incoming.get(), im.spare.get(), nullptr));
    EXPECT_EQ(st.currentStep, 1u);
}

TEST(EffectSequencing, TravelHolds) {
    Images im(16, 8);
    CRender render(nullptr);
    for (unsigned e : {effect_id::kTrl, effect_id::kTtb, effect_id::kTbt}) {
        CWindowState entry, hold;
        EXPECT_TRUE(render.RenderEffect(0, 0, 16, 8, static_cast<uint8_t>(e), 30, &entry, 2, im.shown.get(),
                                        im.work.get(), im.incoming.get(), im.spare.get(), nullptr));
        // No travel image and no measured text: nothing to travel.
        EXPECT_TRUE(render.RenderEffect(0, 0, 16, 8, static_cast<uint8_t>(e), 30, &hold, 3, im.shown.get(),
                                        im.work.get(), im.incoming.get(), im.spare.get(), nullptr));
    }
    // With a strip 10 wide the travel runs w + 10 pixels, one per update.
    OwnedImage strip = Filled(10, 8, 200);
    OwnedImage overlay(8, 16, 8, 133);  // all transparent
    CWindowState st;
    int calls = 0;
    while (!render.RenderEffect(0, 0, 16, 8, effect_id::kTrl, 120, &st, 3, im.shown.get(), im.work.get(),
                                im.incoming.get(), overlay.get(), strip.get()) &&
           calls < 100) {
        ++calls;
        if (st.travelPosition == 4) {
            // the strip's first 4 columns enter at the right
            for (int c = 0; c < 4; ++c) EXPECT_EQ(im.work.Pixel(12 + c, 3), strip.Pixel(c, 3));
            EXPECT_EQ(im.work.Pixel(0, 3), im.shown.Pixel(4, 3));
        }
    }
    EXPECT_EQ(calls, 26);
    EXPECT_EQ(st.lastStep, 26u);
    EXPECT_EQ(st.travelColumn, 26);
    // "TLR" holds without motion.
    CWindowState still;
    EXPECT_TRUE(render.RenderEffect(0, 0, 16, 8, effect_id::kTlr, 30, &still, 3, im.shown.get(), im.work.get(),
                                    im.incoming.get(), im.spare.get(), nullptr));
    EXPECT_EQ(im.work.bytes(), im.incoming.bytes());
}

TEST(EffectSequencing, MissingImagesEmptyWindowsAndResets) {
    Images im(16, 8);
    CRender render(nullptr);
    CWindowState st;
    EXPECT_FALSE(render.RenderEffect(0, 0, 16, 8, effect_id::kRlt, 30, &st, 2, im.shown.get(), nullptr,
                                     im.incoming.get(), im.spare.get(), nullptr));
    EXPECT_FALSE(render.RenderEffect(0, 0, 16, 8, effect_id::kRlt, 30, &st, 2, im.shown.get(), im.work.get(),
                                     im.incoming.get(), nullptr, nullptr));
    const auto before = im.work.bytes();
    EXPECT_TRUE(render.RenderEffect(0, 0, 0, 8, effect_id::kZoc, 30, &st, 2, im.shown.get(), im.work.get(),
                                    im.incoming.get(), im.spare.get(), nullptr));
    EXPECT_EQ(im.work.bytes(), before);
    // "INS" answers true at every call.
    CWindowState ins;
    EXPECT_TRUE(render.RenderEffect(-3, -3, 16, 8, effect_id::kIns, 30, &ins, 2, im.shown.get(), im.work.get(),
                                    im.incoming.get(), im.spare.get(), nullptr));
    EXPECT_EQ(im.work.bytes(), im.incoming.bytes());

    CWindowState r;
    r.delayCounter = 3;
    r.currentStep = 4;
    r.lastStep = 5;
    r.travelPosition = 6;
    r.clearCount = 7;
    r.randomEffect = 8;
    r.randomDelay = 9;
    r.stepsPerUpdate = 10;
    r.travelColumn = 11;
    r.travelCharIndex = 12;
    r.ResetWindowState(false);
    EXPECT_EQ(r.delayCounter + r.currentStep + r.randomEffect, 0u);
    EXPECT_EQ(r.lastStep, 5u);
    EXPECT_EQ(r.travelPosition, 6u);
    r.ResetWindowState(true);
    EXPECT_EQ(r.lastStep + r.travelPosition + r.clearCount + r.travelColumn + r.travelCharIndex, 0u);
    EXPECT_EQ(r.randomDelay, 9);
    EXPECT_EQ(r.stepsPerUpdate, 10);
}

// With the frame-effect flag the work image is kept before each step, and
// the closing update draws nothing more.
TEST(EffectSequencing, FrameEffectKeepsBeforeStepping) {
    Images im(8, 4);
    CRender render(nullptr);
    render.SetFrameEffect(true);
    CWindowState st;
    int calls = 0;
    while (!render.RenderEffect(0, 0, 8, 4, effect_id::kWrt, 120, &st, 2, im.shown.get(), im.work.get(),
                                im.incoming.get(), im.spare.get(), nullptr))
        ++calls;
    EXPECT_EQ(calls, 8);
    EXPECT_EQ(im.work.bytes(), im.incoming.bytes());
    // shown holds the step before the last
    EXPECT_EQ(im.shown.Pixel(7, 0), 7u);
    EXPECT_EQ(im.shown.Pixel(6, 0), im.incoming.Pixel(6, 0));
}

TEST(EffectSequencing, TravelPositions) {
    Images im(16, 8);
    OwnedImage strip = Filled(16, 6, 200);
    CRender render(nullptr);
    // "TTB" at 2: the strip's bottom two rows on top, the old picture moved down.
    render.Travel(effect_id::kTtb, 0, 0, 16, 8, 2, 1, im.work.get(), strip.get(), im.shown.get(), nullptr, 0);
    EXPECT_EQ(im.work.Pixel(3, 0), strip.Pixel(3, 4));
    EXPECT_EQ(im.work.Pixel(3, 1), strip.Pixel(3, 5));
    EXPECT_EQ(im.work.Pixel(3, 2), im.shown.Pixel(3, 0));
    // Beyond the strip's height it travels on over a cleared window.
    render.Travel(effect_id::kTtb, 0, 0, 16, 8, 9, 1, im.work.get(), strip.get(), im.shown.get(), nullptr, 0);
    EXPECT_EQ(im.work.Pixel(3, 2), 0u);
    EXPECT_EQ(im.work.Pixel(3, 3), strip.Pixel(3, 0));
    EXPECT_EQ(im.work.Pixel(3, 7), strip.Pixel(3, 4));
    // "TBT" at 2: the strip's top two rows at the bottom, the old picture up.
    render.Travel(effect_id::kTbt, 0, 0, 16, 8, 2, 1, im.work.get(), strip.get(), im.shown.get(), nullptr, 0);
    EXPECT_EQ(im.work.Pixel(3, 6), strip.Pixel(3, 0));
    EXPECT_EQ(im.work.Pixel(3, 7), strip.Pixel(3, 1));
    EXPECT_EQ(im.work.Pixel(3, 0), im.shown.Pixel(3, 2));
    // Past both: what is left of the strip, from the top of the window.
    render.Travel(effect_id::kTbt, 0, 0, 16, 8, 10, 1, im.work.get(), strip.get(), im.shown.get(), nullptr, 0);
    EXPECT_EQ(im.work.Pixel(3, 0), strip.Pixel(3, 2));
    EXPECT_EQ(im.work.Pixel(3, 4), 0u);
    // The overlay is laid transparently over the result and moves left by k.
    OwnedImage overlay(8, 16, 8, 133);
    overlay.SetPixel(15, 3, 0x42);
    render.Travel(effect_id::kTrl, 0, 0, 16, 8, 1, 1, im.work.get(), strip.get(), im.shown.get(), overlay.get(), 0);
    EXPECT_EQ(im.work.Pixel(15, 3), 0x42u);
    EXPECT_EQ(overlay.Pixel(14, 3), 0x42u);
}
