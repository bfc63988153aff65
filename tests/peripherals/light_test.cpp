// Brightness from the light sensors, the manual level, the limits and the
// over-temperature dimming.
#include <gtest/gtest.h>

#include "peripherals/light.h"
#include "sim_board.h"

namespace {

// The level travels high byte first in bytes 2 and 3: 282 is 0x011A, sent as 0x01, 0x1A.
void Reading(CLight& l, uint16_t level) {
    uint8_t p[5] = {0, 0, uint8_t(level >> 8), uint8_t(level), 0};
    l.Set(p);
}

// A fresh light each time, so the spike filter sees no earlier reading.
uint8_t BusBrightness(uint16_t start, uint16_t stop, uint16_t level) {
    CLight l;
    // The start goes in before the stop, because a stop that is not below the start is not kept.
    l.SetAutoDimStart(start);
    l.SetAutoDimStop(stop);
    Reading(l, level);
    return l.GetAutomaticBrightness();
}

TEST(Light, BusLevelsToBrightness) {
    // Between the limits the result is (level - stop) * 100 / (start - stop), rounded down: for
    // 300/100 a level of 200 gives 50 and 299 gives 99. A level of 101 would give 0 and is raised
    // to 1. At or below the stop it is 1, at or above the start 100.
    struct Case {
        uint16_t start, stop, level;
        uint8_t percent;
    } cases[] = {
        {400, 0, 200, 50},   {400, 0, 400, 100}, {400, 0, 65000, 100}, {400, 0, 0, 1},
        {400, 0, 1, 1},      {400, 0, 399, 99},  {300, 100, 100, 1},   {300, 100, 50, 1},
        {300, 100, 200, 50}, {300, 100, 101, 1}, {300, 100, 299, 99},  {300, 100, 300, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BusBrightness(c.start, c.stop, c.level), c.percent) << c.start << "/" << c.stop << " " << c.level;
}

TEST(Light, AutoDimLimitsFromTheConfiguration) {
    CLight l;
    l.SetAutoDimStart(1);
    EXPECT_EQ(l.GetAutoDimStart(), 400);
    l.SetAutoDimStart(300);
    // A stop equal to the start would leave no range to divide by, so it reads back as 0.
    l.SetAutoDimStop(300);
    EXPECT_EQ(l.GetAutoDimStop(), 0);
    l.SetAutoDimStop(100);
    EXPECT_EQ(l.GetAutoDimStop(), 100);
}

TEST(Light, SpikesAreIgnoredTwiceInARow) {
    CLight l;
    Reading(l, 200);
    // 241 is 41 away from the held 200, and 282 is 82 away: both are dropped and 200 stays. The
    // third deviating reading in a row is believed, so a real change of light gets through.
    Reading(l, 241);
    Reading(l, 282);
    EXPECT_EQ(l.GetLightLevel(), 200);
    Reading(l, 241);
    EXPECT_EQ(l.GetLightLevel(), 241) << "the third reading is taken";
    Reading(l, 281);
    EXPECT_EQ(l.GetLightLevel(), 281) << "40 is no spike";
    // After a disconnect no level is held: the next reading is taken at once.
    l.framesSeen = 0;
    l.UpdateConnectionStatus();
    EXPECT_EQ(l.GetLightLevel(), CLight::kNoLevel);
    EXPECT_EQ(l.GetAutomaticBrightness(), 1);
    // Against the old 281 this would be a spike, but with no level held there is nothing to
    // compare it with.
    Reading(l, 50);
    EXPECT_EQ(l.GetLightLevel(), 50);
}

class OnBoard : public ::testing::Test {
protected:
    sim::Board board;
};

TEST_F(OnBoard, MovingAverageOfTheLast120Readings) {
    CLight l;
    board.set_light_level(399);
    l.GetDirectLight();
    EXPECT_EQ(l.GetLightLevel(), 399);
    EXPECT_EQ(l.GetAutomaticBrightness(), 99);
    board.set_light_level(1);
    // Until the window is full, the sum is divided by the number of readings so far, not by 120.
    l.GetDirectLight();  // (399 + 1) / 2
    EXPECT_EQ(l.GetLightLevel(), 200);
    EXPECT_EQ(l.GetAutomaticBrightness(), 50);
    board.set_light_level(2);
    // 120 readings are needed to push out both 399 and 1. The average of 2 is then 0.5 % of the
    // start of 400, raised to 1.
    for (int i = 0; i < 120; i++) l.GetDirectLight();
    EXPECT_EQ(l.GetLightLevel(), 2) << "the old readings left the window";
    EXPECT_EQ(l.GetAutomaticBrightness(), 1);
    board.set_light_level(500);
    // That is 738 / 120 = 6.15, kept as 6: one bright reading hardly moves the average.
    l.GetDirectLight();  // (119 * 2 + 500) / 120
    EXPECT_EQ(l.GetLightLevel(), 6);
    for (int i = 0; i < 120; i++) l.GetDirectLight();
    EXPECT_EQ(l.GetAutomaticBrightness(), 100);
}

TEST_F(OnBoard, ZeroReadingsCountAndFourOfThemDisconnect) {
    CLight l;
    board.set_light_level(300);
    l.GetDirectLight();
    board.set_light_level(0);
    // Zeros stay out of the average, so the level remains 300, but they count against the
    // connection. Three before a status update are tolerated; the four before the next one
    // disconnect the sensor and drop the level.
    for (int i = 0; i < 3; i++) l.GetDirectLight();
    EXPECT_EQ(l.GetLightLevel(), 300) << "a zero reading is no light level";
    l.UpdateConnectionStatus();
    EXPECT_TRUE(l.IsConnected());
    for (int i = 0; i < 4; i++) l.GetDirectLight();
    l.UpdateConnectionStatus();
    EXPECT_FALSE(l.IsConnected());
    EXPECT_EQ(l.GetLightLevel(), CLight::kNoLevel);
    EXPECT_EQ(l.GetSignBrightness(), 1);
}

TEST(Light, ManualLevelsWithinTheLimits) {
    // A relative level is placed in the range as level * (max - min + 1) / 100 + min and then cut
    // to max: 50 in 20..80 gives 30 + 20 = 50, and 100 in 1..100 gives 101, cut to 100. Levels
    // above 100 count as 100. An absolute level is only clamped to the limits.
    struct Case {
        uint8_t min, max, level;
        bool absolute;
        uint8_t brightness;
    } cases[] = {
        {20, 80, 50, false, 50},  {20, 80, 100, false, 80}, {20, 80, 1, false, 20},
        {20, 80, 255, false, 80}, {1, 100, 60, false, 61},  {1, 100, 100, false, 100},
        {20, 80, 10, true, 20},   {20, 80, 90, true, 80},   {20, 80, 55, true, 55},
    };
    for (const Case& c : cases) {
        CLight l;
        l.SetMinBrightness(c.min);
        l.SetMaxBrightness(c.max);
        EXPECT_TRUE(l.SetMode(false, c.level, c.absolute));
        EXPECT_EQ(l.GetMode(), 0);
        EXPECT_EQ(l.GetSignBrightness(), c.brightness) << int(c.min) << ".." << int(c.max) << " " << int(c.level);
        // In manual mode this is the requested level, not one worked out from the brightness: an
        // absolute 10 in 20..80 shows 20 but reports 10.
        EXPECT_EQ(l.GetVirtualBrightness(), c.level > 100 ? 100 : c.level);
    }
    CLight l;
    // Level 0 is refused and the light stays in automatic mode.
    EXPECT_FALSE(l.SetMode(false, 0, false));
    EXPECT_EQ(l.GetMode(), 1);
}

TEST(Light, LimitSettersKeepOneToOneHundredInOrder) {
    // The minimum is set first. A later maximum below it pulls it down: 90 then 40 ends as 40..40.
    // For 100 then 0 the maximum is first raised to 1, and the minimum follows to 1.
    struct Case {
        uint8_t min, max, gotMin, gotMax;
    } cases[] = {{0, 100, 1, 100}, {60, 90, 60, 90}, {50, 200, 50, 100}, {90, 40, 40, 40}, {100, 0, 1, 1}};
    for (const Case& c : cases) {
        CLight l;
        l.SetMinBrightness(c.min);
        l.SetMaxBrightness(c.max);
        EXPECT_EQ(l.GetMinBrightness(), c.gotMin) << int(c.min) << " " << int(c.max);
        EXPECT_EQ(l.GetMaxBrightness(), c.gotMax);
        EXPECT_GE(l.GetVirtualBrightness(), 0);  // the range is never empty
    }
    // Moving a configuration from one range to one above it, and back.
    CLight l;
    l.SetMinBrightness(10), l.SetMaxBrightness(40);
    // 60 lies above the old maximum of 40. The new minimum must win and not be cut to 40, or the
    // range would end up as 40..90.
    l.SetMinBrightness(60), l.SetMaxBrightness(90);
    EXPECT_EQ(l.GetMinBrightness(), 60);
    EXPECT_EQ(l.GetMaxBrightness(), 90);
    l.SetMinBrightness(10), l.SetMaxBrightness(40);
    EXPECT_EQ(l.GetMinBrightness(), 10);
    EXPECT_EQ(l.GetMaxBrightness(), 40);
}

TEST(Light, VirtualBrightnessIsTheShareOfTheRange) {
    CLight l;
    l.SetMinBrightness(21);
    Reading(l, 320);  // 80 %
    EXPECT_EQ(l.GetSignBrightness(), 80);
    // Both ends of the range count: 21..80 is 60 of the 80 steps in 21..100, which is 75 %.
    EXPECT_EQ(l.GetVirtualBrightness(), 75);
    // Heat takes the display to its floor of 1, below the minimum: none of the range.
    l.CheckThreshold(90, 0);
    EXPECT_EQ(l.GetSignBrightness(), 1);
    EXPECT_EQ(l.GetVirtualBrightness(), 0);
}

TEST(Light, OverTemperatureDimsToTheFloorAndClimbsBackToFull) {
    CLight l;
    Reading(l, 500);             // 100 %
    l.CheckThreshold(70, -127);  // 66 above the high threshold of 65
    EXPECT_TRUE(l.DimmingActive());
    EXPECT_EQ(l.GetDimmingValue(), 0);
    EXPECT_EQ(l.GetSignBrightness(), 1);

    std::vector<int> seen;
    // The bound of 100 makes a climb that never ends fail the test instead of hanging it.
    for (int i = 0; i < 100 && l.DimmingActive(); i++) {
        l.CheckThreshold(20, 20);
        seen.push_back(l.GetSignBrightness());
    }
    EXPECT_FALSE(l.DimmingActive());
    // The first check raises the dimming value from 0 to 1, which the floor already showed. Each
    // step is a tenth of the value, rounded down, but at least 1: 19 to 20, 20 to 22, 50 to 55.
    // The last, 94 + 9 = 103, is cut to 100.
    EXPECT_EQ(seen, (std::vector<int>{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                      22, 24, 26, 28, 30, 33, 36, 39, 42, 46, 50, 55, 60, 66, 72, 79, 86, 94, 100}));
}

TEST(Light, WarmStepsDownAndTheLimitsCannotHoldTheClimb) {
    CLight l;
    l.SetMaxBrightness(80);
    Reading(l, 500);           // 100 %, cut to 80
    // One warm sensor is enough: 61 is above 65 - 5 = 60, so the brightness falls by a tenth, from
    // 80 to 72.
    l.CheckThreshold(20, 61);  // above high - 5
    EXPECT_EQ(l.GetSignBrightness(), 72);
    l.CheckThreshold(20, 58);  // between the thresholds: held
    EXPECT_EQ(l.GetSignBrightness(), 72);
    for (int i = 0; i < 60; i++) l.CheckThreshold(20, 61);
    EXPECT_EQ(l.GetSignBrightness(), 1);
    // The climb stops at 80, the limit, though the light asks for 100.
    int checks = 0;
    while (l.DimmingActive() && checks < 100) l.CheckThreshold(20, 20), checks++;
    // If dimming ended only at the requested 100, the maximum of 80 would keep it active for good.
    EXPECT_FALSE(l.DimmingActive());
    EXPECT_EQ(l.GetSignBrightness(), 80);
    // The thresholds are put in order at the first check.
    CLight odd;
    odd.SetLowTemperature(90);
    odd.SetHighTemperature(50);
    // A low threshold above the high one is not sorted: the pair becomes 55 and 65. The next case
    // is in order but too wide, so each end is brought to its own bound, 10 to 40 and 99 to 85.
    odd.CheckThreshold(0, 0);
    EXPECT_EQ(odd.GetLowTemperature(), 55);
    EXPECT_EQ(odd.GetHighTemperature(), 65);
    CLight hot;
    hot.SetLowTemperature(10);
    hot.SetHighTemperature(99);
    hot.CheckThreshold(0, 0);
    EXPECT_EQ(hot.GetLowTemperature(), 40);
    EXPECT_EQ(hot.GetHighTemperature(), 85);
}

TEST(Light, ManualDimmingClimbsBackToTheManualLevel) {
    CLight l;
    l.SetMode(false, 30, true);
    l.CheckThreshold(80, 0);
    EXPECT_EQ(l.GetSignBrightness(), 1);
    while (l.DimmingActive()) l.CheckThreshold(0, 0);
    // The climb has to end at the manual level; no sensor reading was ever given here.
    EXPECT_EQ(l.GetSignBrightness(), 30);
}

}  // namespace
