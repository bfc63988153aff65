// The catalogue's edge cases stated outright, checked without the model:
// whole-incoming endings, clipping, holds and the blends' limits.
#include <gtest/gtest.h>

#include "display/effect_id.h"
#include "display/render.h"
#include "support/image_kit.h"

using image_kit::OwnedImage;

namespace {

OwnedImage Seeded(uint8_t depth, uint16_t w, uint16_t h, uint32_t seed) {
    OwnedImage image(depth, w, h);
    for (auto& b : image.bytes()) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return image;
}

struct Scene {
    Scene(uint8_t depth, uint16_t w, uint16_t h)
        : shown(Seeded(depth, w, h, 1)),
          work(Seeded(depth, w, h, 2)),
          incoming(Seeded(depth, w, h, 3)),
          spare(Seeded(depth, w, h, 4)) {}
    void Step(unsigned effect, unsigned x, unsigned y, unsigned w, unsigned h, unsigned s, unsigned k,
              bool withSpare = true) {
        render.DoEffect(effect, x, y, h, w, s, k, shown.get(), work.get(), incoming.get(),
                        withSpare ? spare.get() : nullptr);
    }
    // True when the window of work equals the same window of the image.
    bool WindowIs(const OwnedImage& image, int x, int y, int w, int h) const {
        for (int r = y; r < y + h; ++r)
            for (int c = x; c < x + w; ++c)
                if (work.Pixel(c, r) != image.Pixel(c, r)) return false;
        return true;
    }
    OwnedImage shown, work, incoming, spare;
    CRender render{nullptr};
};

}  // namespace

TEST(EffectEdges, WholeIncomingEndings) {
    struct Case {
        unsigned effect, x, y, w, h, step, k;
    };
    const Case cases[] = {
        {effect_id::kRlt, 2, 1, 8, 4, 8, 1},
        {effect_id::kUcl, 0, 0, 12, 34, 16, 8},
        {effect_id::kUin, 0, 0, 33, 8, 17, 1},
        {effect_id::kZoc, 0, 0, 64, 32, 8, 1},
        {effect_id::kFad, 0, 0, 40, 34, 30, 1},
        {effect_id::kRc1, 0, 0, 30, 20, 36, 1},
        // the image is 34 rows: at step 33 the gradient has d = 0
        {effect_id::kGra, 0, 0, 40, 32, 33, 1},
        {effect_id::kWdi, 0, 0, 40, 20, 29, 1},
        {effect_id::kWv1, 0, 0, 40, 20, 60, 1},
        {effect_id::kRad, 1, 1, 30, 20, 24, 1},
    };
    for (const Case& c : cases) {
        Scene scene(24, 64, 34);
        scene.Step(c.effect, c.x, c.y, c.w, c.h, c.step, c.k);
        EXPECT_TRUE(scene.WindowIs(scene.incoming, static_cast<int>(c.x), static_cast<int>(c.y), static_cast<int>(c.w),
                                   static_cast<int>(c.h)))
            << EffectCode(c.effect);
    }
    // The small diamond is whole after seven masks, and the eighth adds nothing.
    Scene ksd(8, 32, 16);
    for (unsigned s = 1; s <= 7; ++s) ksd.Step(effect_id::kKsd, 0, 0, 32, 16, s, 1);
    EXPECT_TRUE(ksd.WindowIs(ksd.incoming, 0, 0, 32, 16));
    Scene empty(8, 32, 16);
    const auto before = empty.work.bytes();
    empty.Step(effect_id::kKsd, 0, 0, 32, 16, 8, 1);
    EXPECT_EQ(empty.work.bytes(), before);
}

TEST(EffectEdges, ClippedToTheWindow) {
    // "VDN" on a 20-row window of a 24-row image: rows 20-23 untouched.
    Scene v(8, 16, 24);
    const OwnedImage original(v.work);
    v.Step(effect_id::kVdn, 0, 0, 16, 20, 8, 1);
    EXPECT_TRUE(v.WindowIs(v.incoming, 0, 0, 16, 20));
    EXPECT_TRUE(v.WindowIs(original, 0, 20, 16, 4));
    // A window-level fade blends only its window; so do twinkle and wave.
    for (unsigned e : {effect_id::kFad, effect_id::kHtw, effect_id::kWv1, effect_id::kWdo, effect_id::kHb3}) {
        Scene s(24, 40, 30);
        const OwnedImage before(s.work);
        s.Step(e, 5, 4, 20, 10, 6, 1);
        for (int r = 0; r < 30; ++r) {
            for (int c = 0; c < 40; ++c) {
                if (c < 5 || c >= 25 || r < 4 || r >= 14) {
                    ASSERT_EQ(s.work.Pixel(c, r), before.Pixel(c, r)) << e;
                }
            }
        }
    }
}

TEST(EffectEdges, Holds) {
    // "RMB" shifts the incoming by 0, 1, 2, 0 pixels up and left.
    for (unsigned s = 0; s < 4; ++s) {
        Scene q(8, 20, 10);
        q.Step(effect_id::kRmb, 0, 0, 20, 10, s, 1);
        const int j = static_cast<int>(s % 3);
        EXPECT_EQ(q.work.Pixel(0, 0), q.incoming.Pixel(j, j)) << s;
        EXPECT_EQ(q.work.Pixel(19, 9), j ? 0u : q.incoming.Pixel(19, 9)) << s;
    }
    // "HB1" on a 32 by 16 window at step 0: top lamps at 0, 4, ..., 28.
    Scene b(8, 32, 16);
    b.Step(effect_id::kHb1, 0, 0, 32, 16, 0, 1);
    for (int c = 0; c < 32; ++c) EXPECT_EQ(b.work.Pixel(c, 0), c % 4 == 0 ? 0xFFu : 0u) << c;
    // "HTW" twice on one step draws once.
    Scene t(8, 32, 16);
    t.Step(effect_id::kHtw, 0, 0, 32, 16, 3, 1);
    const auto once = t.work.bytes();
    t.work.FillPixels(0x55);
    t.Step(effect_id::kHtw, 0, 0, 32, 16, 3, 1);
    EXPECT_NE(t.work.bytes(), once);
    EXPECT_EQ(t.work.Pixel(0, 0), 0x55u);
    // "HF3": odd steps invert the incoming.
    Scene f(8, 8, 4);
    f.Step(effect_id::kHf3, 0, 0, 8, 4, 1, 1);
    EXPECT_EQ(f.work.Pixel(3, 2), 0xFFu ^ f.incoming.Pixel(3, 2));
    // "BLA" is black at every step.
    Scene k(8, 8, 4);
    k.Step(effect_id::kBla, 0, 0, 8, 4, 1, 1);
    for (int c = 0; c < 8; ++c) EXPECT_EQ(k.work.Pixel(c, 3), 0u);
}

TEST(EffectEdges, BlendsStayBetweenOldAndNew) {
    Scene s(24, 1, 1);
    s.shown.FillPixels(0x000000);
    s.incoming.FillPixels(0x646464);
    s.Step(effect_id::kFad, 0, 0, 1, 1, 28, 4);  // d = 1, factor 4
    EXPECT_EQ(s.work.Pixel(0, 0), 0x646464u);
    s.Step(effect_id::kFad, 0, 0, 1, 1, 2, 1);  // 1/14 of the way
    EXPECT_EQ(s.work.Pixel(0, 0), 0x070707u);
    s.work.FillPixels(0x123456);
    s.Step(effect_id::kFad, 0, 0, 1, 1, 31, 1);  // odd: the shown picture
    EXPECT_EQ(s.work.Pixel(0, 0), 0u);
    // Every factor below and above 1, for falling and rising values.
    for (unsigned step = 2; step <= 30; step += 2)
        for (unsigned k : {1u, 3u, 9u}) {
            Scene b(24, 2, 1);
            b.shown.SetPixel(0, 0, 0x00FF10);
            b.incoming.SetPixel(0, 0, 0xFF0080);
            b.Step(effect_id::kFad, 0, 0, 2, 1, step, k);
            const uint32_t p = b.work.Pixel(0, 0);
            EXPECT_LE(p & 0xFF, 0x80u);
            EXPECT_GE(p & 0xFF, 0x10u);
        }
}

TEST(EffectEdges, SlotMachineNeedsItsSpareAndRows) {
    Scene s(8, 48, 16);
    const auto before = s.work.bytes();
    s.Step(effect_id::kSlm, 0, 0, 48, 16, 1, 1, false);
    EXPECT_EQ(s.work.bytes(), before);
    Scene small(8, 48, 6);
    small.Step(effect_id::kSlm, 0, 0, 48, 6, 1, 1);
    EXPECT_TRUE(small.WindowIs(small.incoming, 0, 0, 48, 6));
    // A zero-area window draws nothing.
    Scene z(8, 8, 8);
    const auto untouched = z.work.bytes();
    for (unsigned e = 0; e < 82; ++e) z.Step(e, 2, 2, 0, 5, 1, 1);
    EXPECT_EQ(z.work.bytes(), untouched);
}

// Every identifier, at every step and several rates, on windows that reach
// past the image: nothing outside the window changes (and, under the
// sanitizers, nothing outside the buffers is touched).
TEST(EffectEdges, EveryEffectStaysInsideWindowAndImage) {
    struct Window {
        unsigned x, y, w, h;
    };
    const Window windows[] = {{30, 20, 40, 30}, {0, 0, 48, 28}, {5, 3, 1, 1}, {47, 27, 9, 9}, {2, 2, 7, 6}};
    for (uint8_t depth : {uint8_t{8}, uint8_t{15}, uint8_t{24}}) {
        for (const Window& win : windows) {
            for (unsigned e = 0; e <= 90; ++e) {
                Scene s(depth, 48, 28);
                const OwnedImage before(s.work);
                const unsigned steps = CEffect::GetEffectSteps(e, win.h, win.w);
                for (unsigned k : {1u, 3u, 8u}) {
                    for (unsigned step = 0; step <= steps + 2; step += k) {
                        s.Step(e, win.x, win.y, win.w, win.h, step, k);
                        s.render.BitBltIt(s.shown.get(), static_cast<int>(win.x), static_cast<int>(win.y), win.w, win.h,
                                          s.work.get(), static_cast<int>(win.x), static_cast<int>(win.y), 0, 0x2104);
                    }
                }
                int outside = 0;
                for (int r = 0; r < 28; ++r)
                    for (int c = 0; c < 48; ++c) {
                        const bool in = c >= static_cast<int>(win.x) && c < static_cast<int>(win.x + win.w) &&
                                        r >= static_cast<int>(win.y) && r < static_cast<int>(win.y + win.h);
                        if (!in && s.work.Pixel(c, r) != before.Pixel(c, r)) ++outside;
                    }
                ASSERT_EQ(outside, 0) << EffectCode(e) << " " << e << " depth " << int{depth} << " window " << win.x
                                      << "," << win.y << " " << win.w << "x" << win.h;
            }
        }
    }
}
