/*
 * Tests the clock object against a double of the monitor's clock and a model of the mains cycle
 * counter. The board clock holds local standard time; the tests set it through the double and
 * check how daylight time, GMT and internet time are derived from it. The plain fixture calls the
 * clock directly, while the kernel fixture runs its start-up on a thread, because that code waits
 * for ticks. Time passes only when a test charges it or runs ticks, so results do not depend on
 * the host's speed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "hw/board.h"
#include "hw/regs.h"
#include "mains_counter.h"
#include "platform/calendar.h"
#include "platform/clock.h"
#include "sim_bus.h"
#include "support/clock_monitor_double.h"
#include "support/scenario.h"

namespace {

// The tm fields count years from 1900 and months from 0. The daylight flag, weekday and day of the
// year stay zero.
tm civil(int y, int mo, int d, int h, int mi, int s = 0) {
    tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return t;
}

int64_t secs(int y, int mo, int d, int h, int mi, int s = 0) { return utc_seconds(civil(y, mo, d, h, mi, s)); }

class Clock : public ::testing::Test {
protected:
    void SetUp() override {
        clock_double::reset();
        // At 0 Hz no mains cycles arrive until a test sets a frequency.
        mains = std::make_unique<sim::MainsCounter>(0);
    }
    void TearDown() override {
        mains.reset();
        sim::bus_reset();
    }
    std::unique_ptr<sim::MainsCounter> mains;
    CClock clock;
};

// Runs the zone database's view with TZ set, restoring the process's zone.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // Copied, because the setenv below may invalidate the pointer that getenv returned.
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        // localtime_r need not look at TZ again by itself, so each change is followed by tzset.
        tzset();
    }
    ~ZoneGuard() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ from an empty one, which must be restored differently.
    bool had_ = false;
    std::string old_;
};

}  // namespace

TEST_F(Clock, ConstructedDefaults) {
    EXPECT_EQ(clock.GetClockSource(), 1);
    EXPECT_EQ(clock.GetTimingMode(), 1);
    EXPECT_EQ(clock.GetTimeZoneOffset(), 0);
    EXPECT_TRUE(clock.DaylightSavingsEnabled());
    EXPECT_FALSE(clock.SntpClientOn());
    EXPECT_EQ(clock.Sntp().GetPollReload(), 600u);
    EXPECT_STREQ(clock.SntpPrimary(), "");
}

TEST_F(Clock, DaylightTransitionsAsShown) {
    clock.SetTimeZoneOffset(-300);
    // In spring the shown time skips from 1:59 to 3:00. In autumn the board goes from 0:59 to 1:00
    // while the shown time falls back from 1:59 to 1:00.
    struct {
        int64_t board;  // local standard time on the board clock
        int64_t shown;
        int dst;
    } cases[] = {
        {secs(2024, 3, 10, 1, 59), secs(2024, 3, 10, 1, 59), 0},
        {secs(2024, 3, 10, 2, 0), secs(2024, 3, 10, 3, 0), 1},
        {secs(2024, 11, 3, 0, 59), secs(2024, 11, 3, 1, 59), 1},
        {secs(2024, 11, 3, 1, 0), secs(2024, 11, 3, 1, 0), 0},
        {secs(2006, 4, 2, 1, 59), secs(2006, 4, 2, 1, 59), 0},
        {secs(2006, 4, 2, 2, 0), secs(2006, 4, 2, 3, 0), 1},
        {secs(2006, 10, 29, 0, 30), secs(2006, 10, 29, 1, 30), 1},
        {secs(2006, 10, 29, 1, 0), secs(2006, 10, 29, 1, 0), 0},
        {secs(2006, 3, 12, 2, 0), secs(2006, 3, 12, 2, 0), 0},  // the 2007 rule does not reach back
        {secs(2007, 4, 1, 2, 0), secs(2007, 4, 1, 3, 0), 1},
    };
    for (const auto& c : cases) {
        clock_double::set_time(c.board);
        tm t;
        ASSERT_EQ(clock.GetLocalTime(&t), 1);
        EXPECT_EQ(utc_seconds(t), c.shown) << c.board;
        EXPECT_EQ(t.tm_isdst, c.dst) << c.board;
        EXPECT_EQ(clock.LastLocalTime().tm_hour, t.tm_hour);
        EXPECT_EQ(clock.GetDSTimeZoneOffset(), -300 + 60 * c.dst);
        // GMT comes from standard time and the plain offset only.
        EXPECT_EQ(clock.GetGMTime(), c.board + 300 * 60);
    }
    EXPECT_EQ(clock.GetLocalTime(nullptr), 0);

    clock.EnableDaylightSavings(false);
    clock_double::set_time(secs(2024, 7, 1, 12, 0));
    tm t;
    clock.GetLocalTime(&t);
    EXPECT_EQ(t.tm_hour, 12);
    EXPECT_EQ(t.tm_isdst, 0);
    EXPECT_EQ(clock.GetDSTimeZoneOffset(), -300);
}

TEST_F(Clock, AgreesWithTheZoneDatabaseEveryHourFrom1987To2037) {
    if (access("/usr/share/zoneinfo/America/New_York", R_OK) != 0) GTEST_SKIP() << "no tzdata";
    ZoneGuard zone("America/New_York");
    clock.SetTimeZoneOffset(-300);
    int mismatches = 0;
    // Steps through standard time, which has no gaps or repeated hours, so each instant is met
    // once. The loop ends after ten mismatches to keep a broken rule from flooding the log.
    for (int64_t s = secs(1987, 1, 1, 0, 0); s < secs(2038, 1, 1, 0, 0) && mismatches < 10; s += 3600) {
        clock_double::set_time(s);
        tm mine;
        clock.GetLocalTime(&mine);
        // Eastern standard time is five hours behind UTC all year, so this sum needs no daylight
        // rule.
        time_t utc = time_t(s + 5 * 3600);
        tm ref;
        localtime_r(&utc, &ref);
        if (mine.tm_isdst != ref.tm_isdst || mine.tm_hour != ref.tm_hour || mine.tm_mday != ref.tm_mday ||
            mine.tm_mon != ref.tm_mon || mine.tm_year != ref.tm_year) {
            ++mismatches;
            ADD_FAILURE() << "standard " << s << ": shown " << mine.tm_year + 1900 << "-" << mine.tm_mon + 1 << "-"
                          << mine.tm_mday << " " << mine.tm_hour << " dst " << mine.tm_isdst << ", zone " << ref.tm_hour
                          << " dst " << ref.tm_isdst;
        }
    }
}

TEST_F(Clock, SettersKeepTheBoardClockInStandardTime) {
    clock.SetTimeZoneOffset(-360);
    // 18:00 GMT less 360 minutes is 12:00 on the board, although the date lies in the daylight
    // period.
    clock.SetGMTime(secs(2024, 7, 4, 18, 0));
    EXPECT_EQ(clock_double::seconds_now(), secs(2024, 7, 4, 12, 0));
    EXPECT_EQ(clock.GetGMTime(), secs(2024, 7, 4, 18, 0));  // + 6 hours, daylight or not
    tm g;
    clock.GetGMTime(&g);
    EXPECT_EQ(g.tm_hour, 18);

    tm local = civil(2024, 7, 4, 9, 30);
    local.tm_isdst = 1;  // ignored: the record is standard time
    clock.SetLTime(&local);
    EXPECT_EQ(clock_double::seconds_now(), secs(2024, 7, 4, 9, 30));
    EXPECT_EQ(clock.GetGMTime(), secs(2024, 7, 4, 15, 30));

    // Dates past 2038 survive the round trip.
    clock.SetGMTime(secs(2045, 1, 2, 3, 4, 5));
    EXPECT_EQ(clock.GetGMTime(), secs(2045, 1, 2, 3, 4, 5));
}

TEST_F(Clock, ClockErrorWhenNoMainsCyclesAreCounted) {
    tm t = civil(2024, 1, 1, 0, 0);
    clock.SetLTime(&t);
    EXPECT_EQ(clock_double::console(), "clock error!\n\r");
    EXPECT_EQ(clock_double::seconds_now(), secs(2024, 1, 1, 0, 0));  // set all the same

    clock_double::console().clear();
    mains->set_frequency(50);
    // Charges are in nanoseconds: 0.1 s at 50 Hz.
    sim::charge(100'000'000);  // 5 cycles
    clock.SetGMTime(secs(2024, 1, 1, 0, 0));
    EXPECT_EQ(clock_double::console(), "");
}

TEST_F(Clock, ClockSourceSelection) {
    // Values 9 and 255 are stored as 1, yet the call still returns 1, so the return value does not
    // tell that the source was replaced.
    struct {
        unsigned char in, stored;
        bool sntp;
    } cases[] = {{0, 0, false}, {1, 1, false}, {4, 4, false}, {9, 1, false}, {255, 1, false}, {5, 5, true}};
    for (const auto& c : cases) {
        CClock fresh;
        EXPECT_EQ(fresh.SetClockSource(c.in), 1);
        EXPECT_EQ(fresh.GetClockSource(), c.stored) << int(c.in);
        EXPECT_EQ(fresh.SntpClientOn(), c.sntp) << int(c.in);
    }
}

TEST_F(Clock, InternetTimeAndTimeDateField) {
    // Internet time splits the day at GMT plus one hour into 1000 beats of 86.4 seconds. So 23:00
    // GMT is beat 0, 86 seconds later it is still 0, and at 87 seconds it becomes 1.
    struct {
        int64_t gmt;
        int beats;
    } cases[] = {
        {secs(2024, 1, 1, 23, 0), 0},     {secs(2024, 1, 1, 22, 59, 59), 999}, {secs(2024, 1, 1, 11, 0), 500},
        {secs(2024, 1, 1, 23, 1, 26), 0}, {secs(2024, 1, 1, 23, 1, 27), 1},
    };
    for (const auto& c : cases) {
        clock_double::set_time(c.gmt);
        EXPECT_EQ(clock.GetInternetTime(), c.beats) << c.gmt;
    }
    clock_double::set_time(secs(2024, 1, 1, 11, 0));
    char out[16];
    // %Q takes over the whole field: the rest of the format is dropped.
    EXPECT_EQ(clock.GetTimeDateField(0, "%Q anything %H", out, sizeof out, nullptr), 3);
    EXPECT_STREQ(out, "500");
    EXPECT_EQ(clock.GetTimeDateField(0, "%Q", out, 3, nullptr), 0);  // no room for the zero
    tm t = civil(2024, 3, 5, 7, 8);
    // A given time is used in place of the clock's own; # removes the leading zero of the day
    // only.
    EXPECT_EQ(clock.GetTimeDateField(0, "%#d.%m", out, sizeof out, &t), 4);
    EXPECT_STREQ(out, "5.03");
}

TEST(MainsCounterModel, CountsCyclesAndClearsOnRead) {
    sim::MainsCounter counter(60);
    reg_read16(hw::board::kMainsCounter);  // start from a cleared count
    sim::charge(10'000'000'000ull);
    EXPECT_EQ(reg_read16(hw::board::kMainsCounter), 600);  // no drift over 10 s at 60 Hz
    EXPECT_EQ(reg_read16(hw::board::kMainsCounter) <= 1, true);
    counter.set_frequency(50);
    sim::charge(1'000'000'000ull);
    // Reading just the low byte clears the whole count as well, so a reader cannot fetch the two
    // halves one after the other.
    EXPECT_EQ(reg_read8(hw::board::kMainsCounterLow), 50);
    EXPECT_EQ(counter.peek(), 0u);  // the byte read cleared the count
    counter.set_frequency(0);
    sim::charge(1'000'000'000ull);
    EXPECT_EQ(reg_read16(hw::board::kMainsCounter), 0);
    sim::bus_reset();
}

// Init and SyncClock run on a kernel thread (the schedule task) in virtual time.
class ClockInit : public scenario::Kernel {
protected:
    void start(unsigned hz, unsigned char source, std::function<void()> after = nullptr) {
        boot([this, hz, source, after] {
            clock_double::reset();
            clock_double::set_time(secs(2024, 6, 1, 12, 0, 0));
            // Keeps start-up from beginning exactly on a change of second.
            sim::charge(400'000'000);  // start part-way into a second
            mains = std::make_unique<sim::MainsCounter>(hz);
            clock.SetClockSource(source);
            // Captured by value, since the thread runs on after start has returned.
            scenario::spawn("schedule", 10, 10, [this, after] {
                result = clock.Init();
                board_after_init = clock_double::seconds_now();
                // Set before the extra step runs, so done tells that start-up finished but not
                // that the extra step did.
                done = true;
                if (after) after();
            });
        });
    }
    void TearDown() override {
        // The kernel stops first, so that no thread is left to read the counter when it is freed.
        scenario::Kernel::TearDown();
        mains.reset();
        sim::bus_reset();
    }
    std::unique_ptr<sim::MainsCounter> mains;
    CClock clock;
    int64_t result = 0;
    int64_t board_after_init = 0;
    bool done = false;
};

TEST_F(ClockInit, AutomaticSourcePicksTheMainsFrequency) {
    // Measured rates from 41 to 54 select mode 2 and from 55 to 69 mode 3. At 40, 70 or no cycles
    // at all the clock stays in mode 1 with reading 0. Source 1 gives mode 1 even with good 60 Hz
    // mains.
    struct {
        unsigned hz;
        unsigned char source;
        int mode;
        int reading;
    } cases[] = {
        {54, 0, 2, 54}, {55, 0, 3, 55}, {41, 4, 2, 41}, {69, 5, 3, 69},
        {40, 0, 1, 0},  {70, 0, 1, 0},  {0, 0, 1, 0},   {60, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz, source " << int(c.source));
        clock = CClock();
        done = false;
        start(c.hz, c.source);
        sim::run_ticks(300);
        ASSERT_TRUE(done);
        EXPECT_EQ(clock.GetTimingMode(), c.mode);
        EXPECT_EQ(clock.GetMainsReading(), c.reading);
        EXPECT_EQ(clock_double::enads_value(), 0);
        EXPECT_EQ(result, clock.GetStartTime());
        EXPECT_EQ(result, board_after_init);  // offset 0: GMT = standard time
        if (c.source != 1) {
            EXPECT_GT(clock_double::watchdog_kicks(), 0);
        }
        // Each case boots its own kernel, so the previous one has to be gone before the loop goes
        // round.
        sim::kernel_shutdown();
        mains.reset();
        sim::bus_reset();
    }
}

// The waits kick through what start-up installs (the display's toggle), and
// through the monitor's service again once that is taken back.
TEST_F(ClockInit, TheWaitsKickTheWatchdogThroughTheInstalledToggle) {
    static int kicks;
    kicks = 0;
    // The installed kick belongs to the class and not to one clock, so it would outlast this test.
    // The destructor takes it back even when a failed ASSERT leaves the function early.
    struct Restore {
        ~Restore() { CClock::SetWatchdogKick(nullptr); }
    } restore;
    CClock::SetWatchdogKick([] { kicks++; });
    start(50, 2);
    sim::run_ticks(300);
    ASSERT_TRUE(done);
    EXPECT_EQ(clock.GetTimingMode(), 2);
    EXPECT_GT(kicks, 50) << "one a tick over at least one whole second";
    EXPECT_EQ(clock_double::watchdog_kicks(), 0);
}

TEST_F(ClockInit, MainsTimingMovesTheBoardClock) {
    start(60, 3, [this] {
        clock_double::set_running(false);  // only the mains count moves it now
        tx_thread_sleep(1000);             // 10 s: 600 cycles
        // 600 cycles at 60 per second must add 10 seconds to the stopped board clock.
        clock.SyncClock();
    });
    sim::run_ticks(1500);
    ASSERT_TRUE(done);
    EXPECT_EQ(clock.GetTimingMode(), 3);
    EXPECT_EQ(clock_double::seconds_now(), board_after_init + 10);
}

TEST_F(ClockInit, DetectedMainsNeverJumpsTo1970) {
    int64_t now = 0;
    start(50, 0, [this, &now] {
        tx_thread_sleep(250);
        clock.SyncClock();
        now = clock_double::seconds_now();
    });
    sim::run_ticks(800);
    ASSERT_TRUE(done);
    EXPECT_EQ(clock.GetTimingMode(), 2);
    // The wait is 2.5 s, so 2 or 3 changes of second fall into it, depending on where start-up
    // ended. A jump to 1970 would land far below this range.
    EXPECT_GE(now, board_after_init + 2);
    EXPECT_LE(now, board_after_init + 3);
}

TEST_F(ClockInit, StoppedBoardClockFallsBackAfterABoundedWait) {
    start(60, 2, nullptr);
    clock_double::set_running(false);
    // Mains timing is requested, but with the seconds standing still start-up must give up within
    // these 700 ticks and use mode 1.
    sim::run_ticks(700);
    ASSERT_TRUE(done);
    EXPECT_EQ(clock.GetTimingMode(), 1);
    EXPECT_NE(clock_double::console().find("not running"), std::string::npos);
}
