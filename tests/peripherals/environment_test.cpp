// The temperature, humidity and GPS nodes and their text fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mains_counter.h"
#include "peripherals/peripheral.h"
#include "sim_kernel.h"
#include "support/clock_monitor_double.h"

namespace {

// These are globals because the service hooks below capture nothing. A log entry is the type
// number, a blank and the text.
std::vector<std::string> g_log;
uint8_t g_revision = 0;

class Environment : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        PeripheralServices s;
        s.log = [](uint8_t type, const char* text) { g_log.push_back(std::to_string(type) + " " + text); };
        s.logicRevision = [] { return g_revision; };
        g_Peripheral.SetServices(s);
        clock_double::reset();
        g_Peripheral.Clock() = CClock();
        mains = std::make_unique<sim::MainsCounter>(60);  // the clock checks it runs
    }
    void TearDown() override {
        g_Peripheral.SetServices({});
        mains.reset();
    }
    std::unique_ptr<sim::MainsCounter> mains;
};

void Temp(CTemperature& t, int c) {
    // The reading travels as a signed byte, so -10 is sent as 246.
    uint8_t p[5] = {uint8_t(int8_t(c)), 0, 0, 0, 0};
    t.Set(p);
}

// The step from 20 to 30 is refused twice and believed the third time. Only the refusals are
// logged, with the size of the jump, and below revision 2 the filter works the same but logs
// nothing.
TEST_F(Environment, TemperatureJumpsAreIgnoredTwiceAndLoggedFromRevisionTwo) {
    for (uint8_t revision : {1, 2}) {
        g_revision = revision;
        g_log.clear();
        CTemperature t;
        std::vector<int> seen;
        for (int c : {20, 30, 30, 30}) {
            Temp(t, c);
            seen.push_back(t.GetCelsiusTemp());
        }
        EXPECT_EQ(seen, (std::vector<int>{20, 20, 20, 30}));
        EXPECT_EQ(g_log,
                  revision >= 2 ? (std::vector<std::string>{"9 TMP: 10", "9 TMP: 10"}) : std::vector<std::string>{});
        EXPECT_EQ(t.readingReceived, 1);
    }
    CTemperature t;
    for (int c : {20, 24, 28, 24}) Temp(t, c);
    EXPECT_EQ(t.GetCelsiusTemp(), 24) << "steps of 4 are no jump";
}

TEST_F(Environment, DisconnectLeavesNoReadingAndOffsetsStillApply) {
    CTemperature t;
    t.SetTemperatureOffset(3);
    Temp(t, 25);
    EXPECT_EQ(t.GetCelsiusTemp(), 28);
    // This update uses up the three frames counted at construction, so the next one finds none and
    // drops the reading.
    t.UpdateCANConnectionStatus();  // connected (the frames counted)
    t.UpdateConnectionStatus();     // nothing since: disconnected
    EXPECT_FALSE(t.HasData());
    // Without a reading the value is -127, and the offset is still added to it. HasData is
    // therefore the way to ask, not a comparison with -127.
    EXPECT_EQ(t.GetCelsiusTemp(), -127 + 3);
    Temp(t, -10);
    EXPECT_EQ(t.GetCelsiusTemp(), -7) << "no jump filter without a reading held";
}

TEST_F(Environment, FahrenheitInSignedIntegerArithmetic) {
    struct Case {
        int celsius, offset, fahrenheit;
    } cases[] = {{0, 0, 32}, {100, 0, 212}, {-40, 0, -40}, {25, 0, 77}, {-1, 0, 31}, {-18, 0, 0}, {20, 2, 71}};
    for (const Case& c : cases) {
        CTemperature t;
        t.SetCelsiusTemp(int8_t(c.celsius));
        t.SetTemperatureOffset(c.offset);
        EXPECT_EQ(t.GetFahrenheitTemp(), c.fahrenheit) << c.celsius;
    }
}

TEST_F(Environment, TemperatureField) {
    char out[32];
    CTemperature t;
    // Without a reading the whole format is replaced by "N/A", and the result is the length of the
    // text written.
    EXPECT_EQ(t.GetTemperatureField("%C C", out, sizeof out, nullptr), 3);
    EXPECT_STREQ(out, "N/A");
    t.SetCelsiusTemp(25);
    EXPECT_EQ(t.GetTemperatureField("%C C / %F F 100%%", out, sizeof out, nullptr), 16);
    EXPECT_STREQ(out, "25 C / 77 F 100%");
    // kNoCache makes the first call store its reading; later calls print the stored value, so 30
    // does not show until the caller resets the variable.
    int cache = CTemperature::kNoCache;
    t.GetTemperatureField("%C", out, sizeof out, &cache);
    EXPECT_EQ(cache, 25);
    t.SetCelsiusTemp(30);
    t.GetTemperatureField("%C", out, sizeof out, &cache);
    EXPECT_STREQ(out, "25") << "the cached value is reused";
    // A size of 5 leaves room for four characters and the NUL, so the third 30 is lost.
    EXPECT_EQ(t.GetTemperatureField("%C%C%C", out, 5, nullptr), 4);
    EXPECT_STREQ(out, "3030") << "cut to the room given";
}

TEST_F(Environment, HumidityTakesSmallStepsAndAJumpAfterTwoRefusals) {
    CHumidity h;
    char out[16];
    h.GetHumidityField("%H%%", out, sizeof out);
    EXPECT_STREQ(out, "N/A");
    // Bytes 2 and 3 carry the whole percent and the tenths. The lambda returns the value held
    // afterwards, which is the old one if the reading was refused.
    auto reading = [&](uint8_t whole, uint8_t tenths) {
        uint8_t p[5] = {0, 0, whole, tenths, 0};
        h.Set(p);
        return int(h.GetWhole());
    };
    EXPECT_EQ(reading(40, 5), 40);
    EXPECT_EQ(reading(48, 2), 48);
    // From 48 both 57 and 39 are 9 away and are refused, while the earlier step from 40 to 48
    // passed. The refusals need not agree with each other: 60 is taken simply because it is the
    // third.
    EXPECT_EQ(reading(57, 0), 48);
    EXPECT_EQ(reading(39, 0), 48);
    EXPECT_EQ(reading(60, 1), 60) << "the third in a row is taken";
    EXPECT_EQ(h.GetHumidityField("RH %H%%", out, sizeof out), 8);
    EXPECT_STREQ(out, "RH 60.1%");
    EXPECT_EQ(reading(30, 0), 60);
    EXPECT_EQ(reading(61, 0), 61) << "a good reading resets the count";
    EXPECT_EQ(reading(30, 0), 61);
}

// A GPS frame: byte 0 = 0x40 | kind.
void Gps(std::vector<uint8_t> bytes) {
    // Set takes a five-byte payload, so shorter lists are filled up with zeros.
    bytes.resize(5);
    g_Peripheral.GPS().Set(bytes.data());
}
void TimeFrame(int h, int m, int s) { Gps({0x41, uint8_t(h), uint8_t(m), uint8_t(s)}); }
// The month comes before the day, and the year is sent as its distance from 2000.
void DateFrame(int month, int day, int year, int weekday) {
    Gps({0x42, uint8_t(month), uint8_t(day), uint8_t(year - 2000), uint8_t(weekday)});
}

TEST_F(Environment, GpsTimeAndDateSetTheClockOnce) {
    g_Peripheral.GPS() = CGPS();
    g_Peripheral.Clock().SetClockSource(4);
    // A time alone sets nothing; the clock is set when the date completes the pair.
    TimeFrame(12, 34, 56);
    EXPECT_EQ(clock_double::settime_calls(), 0);
    DateFrame(3, 15, 2024, 6);
    EXPECT_EQ(clock_double::settime_calls(), 1);
    EXPECT_EQ(clock_double::seconds_now(), 1710506096);  // 2024-03-15 12:34:56 UTC
    EXPECT_EQ(g_Peripheral.Clock().GetTimingMode(), 4);
    EXPECT_EQ(g_Peripheral.GPS().GetLastGpsTime(), 1710506096u);

    // Two time frames without a date leave nothing pending.
    TimeFrame(12, 35, 0);
    TimeFrame(12, 35, 1);
    DateFrame(3, 15, 2024, 6);
    EXPECT_EQ(clock_double::settime_calls(), 1);
    // Two hours and a second away from the last time is not used.
    TimeFrame(14, 34, 57);
    // 14:34:57 is 7,201 s after 12:34:56, the last time accepted. The unused 12:35 frames did not
    // move that reference.
    DateFrame(3, 15, 2024, 6);
    EXPECT_EQ(clock_double::settime_calls(), 1);
}

TEST_F(Environment, GpsAfterAnOutageAndWithBadFields) {
    g_Peripheral.GPS() = CGPS();
    // Source 0 lets the receiver set the clock, as source 4 does.
    g_Peripheral.Clock().SetClockSource(0);
    TimeFrame(23, 59, 59);
    DateFrame(2, 29, 2024, 5);
    EXPECT_EQ(clock_double::settime_calls(), 1);
    // Three hours without the receiver: its time is believed again.
    sim::KernelOptions o;
    sim::kernel_boot(o);
    // At 100 ticks a second this is three hours. The new time is 10,801 s past the last one, which
    // the two-hour limit would refuse if the receiver had not been silent so long.
    sim::run_ticks(3 * 3600 * 100);
    TimeFrame(3, 0, 0);
    DateFrame(3, 1, 2024, 6);
    sim::kernel_shutdown();
    EXPECT_EQ(clock_double::settime_calls(), 2);
    EXPECT_EQ(g_Peripheral.GPS().GetLastGpsTime(), 1709262000u);  // 2024-03-01 03:00:00
    // Out-of-range fields are refused, not rolled into another date.
    const std::vector<std::vector<int>> bad = {{24, 0, 0, 3, 1},  {10, 60, 0, 3, 1}, {10, 0, 60, 3, 1},
                                               {10, 0, 0, 13, 1}, {10, 0, 0, 2, 30}, {10, 0, 0, 0, 1}};
    for (auto& b : bad) {
        TimeFrame(b[0], b[1], b[2]);
        DateFrame(b[3], b[4], 2024, 1);
        EXPECT_EQ(clock_double::settime_calls(), 2) << b[0] << ":" << b[1] << ":" << b[2] << " " << b[3] << "/" << b[4];
    }
}

TEST_F(Environment, GpsIsIgnoredForOtherClockSourcesAndFramesOfOtherKinds) {
    for (uint8_t source : {1, 3, 5}) {
        // A new receiver for each source, so that no half of a pair is carried over.
        g_Peripheral.GPS() = CGPS();
        g_Peripheral.Clock().SetClockSource(source);
        TimeFrame(12, 34, 56);
        DateFrame(3, 15, 2024, 6);
        EXPECT_EQ(clock_double::settime_calls(), 0) << int(source);
        EXPECT_NE(g_Peripheral.Clock().GetTimingMode(), 4);
    }
    g_Peripheral.GPS() = CGPS();
    g_Peripheral.Clock().SetClockSource(4);
    // The low bits are those of a time frame, but bit 0x40 is missing, so the frame leaves no time
    // pending for the date below.
    Gps({0x01, 12, 34, 56});  // not a GPS data frame
    Gps({0x43, 1, 2, 3});     // another kind, no time pending
    DateFrame(3, 15, 2024, 6);
    EXPECT_EQ(clock_double::settime_calls(), 0);
    // The two halves may come in either order; the date waits for its time just as a time waits
    // for its date.
    TimeFrame(12, 34, 56);
    EXPECT_EQ(clock_double::settime_calls(), 1) << "the date was pending";
}

}  // namespace
