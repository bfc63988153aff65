// The module over-temperature rule over a summary of the display modules:
// how the offset rises, holds and falls, and how it is applied a percent at
// a time.
#include <gtest/gtest.h>

#include "diagnostics/records/handles_diagnostic_data.h"
#include "peripherals/light.h"

namespace {

ModuleTemperatureSummary Summary(uint32_t hot, uint32_t modules, uint8_t average, uint8_t highest) {
    ModuleTemperatureSummary s;
    s.hot = hot, s.modules = modules, s.average = average, s.highest = highest, s.newData = 1;
    return s;
}

}  // namespace

TEST(ModuleOverTemp, RisingStepsWidenAtMostEvery31Seconds) {
    CLight l;
    struct Step {
        uint32_t now, hot, offset;
    } steps[] = {
        {1000, 10, 2},   // 10 of 100 modules: the share is reached
        {1010, 12, 2},   // rising, but within 31 s
        {1031, 13, 8},   // +6
        {1062, 14, 18},  // +10
        {1093, 15, 32},  // +14
        {1124, 16, 50},  // +18
        {1155, 17, 70},  // +20, the widest
        {1186, 18, 90},
    };
    for (const Step& s : steps) {
        ModuleTemperatureSummary sum = Summary(s.hot, 100, 70, 80);
        l.Calculate_Module_Over_Temp_Dimming_Offset(sum, s.now);
        EXPECT_EQ(l.GetOverTempOffset(), s.offset) << s.now;
    }
    // Steady: the smallest step after 121 s, or 241 s while the average falls.
    ModuleTemperatureSummary same = Summary(18, 100, 70, 80);
    l.Calculate_Module_Over_Temp_Dimming_Offset(same, 1300);
    EXPECT_EQ(l.GetOverTempOffset(), 90u);
    l.Calculate_Module_Over_Temp_Dimming_Offset(same, 1307);
    EXPECT_EQ(l.GetOverTempOffset(), 92u);
    ModuleTemperatureSummary cooling = Summary(18, 100, 69, 80);
    l.Calculate_Module_Over_Temp_Dimming_Offset(cooling, 1500);
    EXPECT_EQ(l.GetOverTempOffset(), 92u);
    cooling.average = 68;
    l.Calculate_Module_Over_Temp_Dimming_Offset(cooling, 1548);
    EXPECT_EQ(l.GetOverTempOffset(), 94u);
}

TEST(ModuleOverTemp, TheOffsetIsCappedAndTheShareIsAtLeastOneModule) {
    CLight l;
    for (uint32_t i = 0; i < 40; i++) {
        ModuleTemperatureSummary s = Summary(1 + i, 5, 70, 80);  // 10 % of 5 is 0: one module is the share
        l.Calculate_Module_Over_Temp_Dimming_Offset(s, 31 * i);
    }
    EXPECT_EQ(l.GetOverTempOffset(), 255u);
    CLight none;
    ModuleTemperatureSummary s = Summary(0, 5, 70, 80);
    none.Calculate_Module_Over_Temp_Dimming_Offset(s, 0);
    EXPECT_EQ(none.GetOverTempOffset(), 0u);
}

TEST(ModuleOverTemp, FallingByHowFastTheModulesCool) {
    struct Case {
        uint8_t average, highest;
        uint32_t down;
    } cases[] = {
        {69, 56, 12},  // the average falls and the hottest is below the limit - 3
        {70, 56, 8},   // only the hottest is cool
        {69, 57, 4},   // only the average falls
        {70, 80, 2},
    };
    for (const Case& c : cases) {
        CLight l;
        for (uint32_t i = 0; i < 3; i++) {
            ModuleTemperatureSummary s = Summary(10 + i, 100, 70, 80);
            l.Calculate_Module_Over_Temp_Dimming_Offset(s, 31 * i);
        }
        ASSERT_EQ(l.GetOverTempOffset(), 18u);
        ModuleTemperatureSummary s = Summary(3, 100, c.average, c.highest);
        l.Calculate_Module_Over_Temp_Dimming_Offset(s, 200);
        EXPECT_EQ(l.GetOverTempOffset(), 18 - c.down) << int(c.average) << "/" << int(c.highest);
    }
}

TEST(ModuleOverTemp, TheOffsetIsAppliedAPercentPerCallAndEndsAtZero) {
    CLight l;
    ASSERT_TRUE(l.SetMode(false, 50, false));
    uint8_t normal = l.GetSignBrightness();
    ModuleTemperatureSummary hot = Summary(10, 100, 70, 80);
    l.CheckArvaneOvertemp(hot, 0);
    EXPECT_EQ(hot.newData, 0) << "the data was taken";
    EXPECT_EQ(l.GetOverTempOffset(), 2u);
    EXPECT_TRUE(l.DimmingActive());
    EXPECT_EQ(l.GetSignBrightness(), normal - 1);
    l.CheckArvaneOvertemp(hot, 5);  // no new data: the next step only
    EXPECT_EQ(l.GetSignBrightness(), normal - 2);
    l.CheckArvaneOvertemp(hot, 6);
    EXPECT_EQ(l.GetSignBrightness(), normal - 2);
    EXPECT_EQ(l.GetOverTempStepsApplied(), 2u);
    // Cool again: the offset falls to 0 and the steps are taken back.
    ModuleTemperatureSummary cool = Summary(0, 100, 40, 40);
    l.CheckArvaneOvertemp(cool, 100);
    EXPECT_EQ(l.GetOverTempOffset(), 0u);
    EXPECT_EQ(l.GetSignBrightness(), normal - 1);
    l.CheckArvaneOvertemp(cool, 101);
    EXPECT_FALSE(l.DimmingActive());
    EXPECT_EQ(l.GetSignBrightness(), normal);
}

TEST(ModuleOverTemp, RunsOverTheDiagnosticsDatabasesSummary) {
    CHandlesDiagnosticData db;
    CLight l;
    l.CheckArvaneOvertemp(db.ModuleTemperatures(), 0);
    EXPECT_EQ(l.GetOverTempOffset(), 0u) << "no data yet";
    db.ModuleTemperatures() = Summary(3, 20, 65, 75);
    l.CheckArvaneOvertemp(db.ModuleTemperatures(), 10);
    EXPECT_EQ(l.GetOverTempOffset(), 2u);
    EXPECT_EQ(db.ModuleTemperatures().newData, 0) << "taken once";
}
