// The module diagnostics node: learning, classifying, and frames arriving
// when no storage was ever set up.
#include <gtest/gtest.h>

#include <random>

#include "peripherals/light.h"
#include "peripherals/module_diagnostics.h"

namespace {

void Frame(CDiagnostics& d, uint8_t kind, uint8_t r) {
    uint8_t f[8] = {0x40, 1, 1, kind, r, r, r, r};
    d.Process(0xC0, false, 8, f);
}

TEST(ModuleDiagnostics, RandomFramesWithoutStorageOnlyAverage) {
    CDiagnostics d;
    std::mt19937 rng(35);
    for (int i = 0; i < 10000; i++) {
        uint8_t f[8];
        for (uint8_t& b : f) b = uint8_t(rng());
        if (i % 3 == 0) f[0] = 0x40, f[3] = uint8_t(rng() % 3);  // mostly readings
        d.Process(0x80 | (rng() & 0x7F), false, uint8_t(rng() % 9), f);
    }
    for (uint8_t face : {0, 1})
        for (uint8_t kind : {0, 1}) {
            EXPECT_EQ(d.GetNextError(0, kind, face, nullptr), CDiagnostics::kNone);
            EXPECT_EQ(d.StateOf(face, kind, 0), CDiagnostics::kWithin);
        }
    EXPECT_EQ(d.IsConnected(0), 0);
}

TEST(ModuleDiagnostics, LearnsThenClassifies) {
    CDiagnostics d;
    ASSERT_TRUE(d.SetModuleInfo(2, 2, 2, 4));  // 2 modules of 4 pixels: 8 entries, 1 supply
    d.Init();
    // Power supplies: one frame fills the single entry.
    Frame(d, 0, 50);
    EXPECT_TRUE(d.Learned(0));
    EXPECT_EQ(d.Average(0), 50u);
    // Pixels: two frames; readings below 18 are no module.
    Frame(d, 1, 100);
    EXPECT_EQ(d.Filling(), 1);
    Frame(d, 0, 99);  // the other kind waits until the pass is complete
    Frame(d, 1, 10);
    EXPECT_TRUE(d.Learned(1));
    EXPECT_EQ(d.Average(1), 100u);
    // Classify: average 100 +- 50 %.
    uint8_t f[8] = {0x40, 1, 1, 1, 151, 49, 150, 50};
    d.Process(0xC0, false, 8, f);
    EXPECT_EQ(d.StateOf(0, 1, 0), CDiagnostics::kAbove);
    EXPECT_EQ(d.StateOf(0, 1, 1), CDiagnostics::kBelow);
    EXPECT_EQ(d.StateOf(0, 1, 2), CDiagnostics::kWithin);
    EXPECT_EQ(d.StateOf(0, 1, 3), CDiagnostics::kWithin);
    int n = 0;
    EXPECT_EQ(d.GetNextError(0, 1, 0, &n), 0);
    EXPECT_EQ(d.GetNextError(1, 1, 0, &n), 1);
    EXPECT_EQ(d.GetNextError(2, 1, 0, &n), CDiagnostics::kNone);
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(d.FormatError(5, 1, 1, 4), "PX x=\"1\" y=\"1\" w=\"4\" face=\"1\"");
    EXPECT_STREQ(d.FormatError(0, 0, 1, 0), "PS num=\"0\" face=\"1\"");
    // Supplies against their fixed limits; a supply not connected stays so.
    Frame(d, 1, 100);  // finish the pixel pass
    d.FailedConnection(0, 0);
    Frame(d, 0, 70);
    EXPECT_EQ(d.StateOf(0, 0, 0), CDiagnostics::kNotConnected);
    EXPECT_EQ(d.IsConnected(0), 1);
    d.FailedConnection(0, 60000);  // out of range: nothing
}

TEST(ModuleDiagnostics, APassWithNoReadingsLearnsNothing) {
    CDiagnostics d;
    ASSERT_TRUE(d.SetModuleInfo(2, 2, 2, 2));
    Frame(d, 0, 5);
    EXPECT_FALSE(d.Learned(0));
    EXPECT_EQ(d.Filling(), CDiagnostics::kFree);
    Frame(d, 0, 40);
    EXPECT_TRUE(d.Learned(0));
    EXPECT_EQ(d.Average(0), 40u);
}

TEST(ModuleDiagnostics, PixelLimitsSaturate) {
    CDiagnostics d;
    ASSERT_TRUE(d.SetModuleInfo(1, 4, 1, 4));
    d.Init();
    Frame(d, 1, 250);  // learn 250: +-125 would pass 255
    ASSERT_TRUE(d.Learned(1));
    Frame(d, 1, 255);
    EXPECT_EQ(d.StateOf(0, 1, 0), CDiagnostics::kWithin);
}

TEST(ModuleDiagnostics, ZeroSizesAreRefused) {
    CDiagnostics d;
    EXPECT_FALSE(d.SetModuleInfo(0, 16, 32, 64));
    EXPECT_FALSE(d.SetModuleInfo(16, 0, 32, 64));
    EXPECT_FALSE(d.SetModuleInfo(32, 16, 16, 64)) << "a sign smaller than a module";
    EXPECT_TRUE(d.SetModuleInfo(32, 16, 64, 96));
    EXPECT_EQ(CDiagnostics::CalcVTol("35"), 35);
    EXPECT_EQ(CDiagnostics::CalcVTol("500"), 100);
    EXPECT_EQ(CDiagnostics::CalcVTol(nullptr), 0);
}

}  // namespace

namespace {

TEST(ModuleDiagnostics, AddEntrySetsUpTheStorageOnceAndResetReturnsTheLightToItsMode) {
    CDiagnostics d;
    CDiagnosticsRecord r;
    r.moduleRows = 1;
    r.moduleColumns = 4;
    r.signRows = 1;
    r.signColumns = 4;  // one module of four pixels
    r.tolerance = 10;
    r.lightAutomatic = 0;
    r.lightLevel = 40;
    d.AddEntry(r, 1);
    CDiagnosticsRecord other = r;
    other.tolerance = 90;
    d.AddEntry(other, 1);  // the first record stays
    d.AddEntry(r, 2);
    Frame(d, 0, 50);   // the supply
    Frame(d, 1, 100);  // the pixels' average
    ASSERT_TRUE(d.Learned(1));
    uint8_t f[8] = {0x40, 1, 1, 1, 111, 89, 109, 91};
    d.Process(0xC0, false, 8, f);
    // 100 +- 10 %: the record's tolerance, not the default 50 % nor the second record's.
    EXPECT_EQ(d.StateOf(0, 1, 0), CDiagnostics::kAbove);
    EXPECT_EQ(d.StateOf(0, 1, 1), CDiagnostics::kBelow);
    EXPECT_EQ(d.StateOf(0, 1, 2), CDiagnostics::kWithin);
    d.FailedConnection(1, 0);
    EXPECT_EQ(d.StateOf(1, 0, 0), CDiagnostics::kNotConnected) << "the second face has its arrays";

    CLight light;
    ASSERT_EQ(light.GetMode(), 1) << "automatic to begin with";
    d.ResetDiagnostics(light);
    EXPECT_FALSE(d.Learned(0));
    EXPECT_FALSE(d.Learned(1));
    EXPECT_EQ(d.AveragingCount(), 0u);
    EXPECT_EQ(light.GetMode(), 0) << "manual, as the record says";
    EXPECT_EQ(light.GetManualLevel(),
              40 * (light.GetMaxBrightness() - light.GetMinBrightness() + 1) / 100 + light.GetMinBrightness());
}

}  // namespace
