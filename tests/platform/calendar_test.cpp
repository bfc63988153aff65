/*
 * Checks the calendar arithmetic against outside references: a table of day numbers, hand-picked
 * daylight dates and the host's own UTC conversion. Day 1 is 1 January of year 1, and weekdays
 * count from 0 for Sunday.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "platform/calendar.h"

namespace {

// The table rows are included as plain initialisers, so the order of these fields must match the
// order of the columns.
struct OrdinalRow {
    unsigned year, month, day;
    long ordinal;
    int weekday;
};
const OrdinalRow kOrdinals[] = {
#include "platform/ordinal_table.inc"
};

}  // namespace

TEST(Calendar, DayNumbersMatchProlepticOrdinals) {
    EXPECT_EQ(ymd_to_scalar(1, 1, 1), 1);
    EXPECT_EQ(dow(1, 1, 1), 1);  // a Monday
    EXPECT_EQ(dow(2024, 3, 10), 0);
    for (const auto& r : kOrdinals) {
        SCOPED_TRACE(testing::Message() << r.year << "-" << r.month << "-" << r.day);
        EXPECT_EQ(ymd_to_scalar(r.year, r.month, r.day), r.ordinal);
        EXPECT_EQ(dow(r.year, r.month, r.day), r.weekday);
    }
}

TEST(Calendar, DateValidation) {
    struct {
        unsigned y, m, d;
        int valid;
    } cases[] = {
        {1900, 2, 29, 0}, {2000, 2, 29, 1}, {2023, 2, 29, 0}, {2024, 2, 29, 1}, {2024, 13, 1, 0},
        {2024, 0, 1, 0},  {2024, 1, 0, 0},  {2024, 1, 31, 1}, {2024, 4, 31, 0}, {2024, 12, 31, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valiDate(c.y, c.m, c.d), c.valid) << c.y << "-" << c.m << "-" << c.d;
    }
    EXPECT_EQ(isleap(1900), 0);
    EXPECT_EQ(isleap(2000), 1);
    EXPECT_EQ(isleap(2024), 1);
    EXPECT_EQ(isleap(2023), 0);
}

// Up to 2006 the period runs from the first Sunday in April to the last in October, from 2007 on
// from the second Sunday in March to the first in November.
TEST(Calendar, DaylightPeriodBothRuleSets) {
    // year, first daylight day, last (end) day
    struct {
        unsigned year;
        unsigned sm, sd, em, ed;
    } cases[] = {
        {1995, 4, 2, 10, 29}, {2006, 4, 2, 10, 29}, {2005, 4, 3, 10, 30}, {2007, 3, 11, 11, 4},
        {2024, 3, 10, 11, 3}, {2025, 3, 9, 11, 2},  {2026, 3, 8, 11, 1},  {2038, 3, 14, 11, 7},
    };
    for (const auto& c : cases) {
        long s = 0, e = 0;
        isDST(c.year, 6, 1, 0, &s, &e);
        EXPECT_EQ(s, ymd_to_scalar(c.year, c.sm, c.sd)) << c.year;
        EXPECT_EQ(e, ymd_to_scalar(c.year, c.em, c.ed)) << c.year;
        // Hours are standard time. Daylight time starts at 2:00, but its end at 2:00 daylight time
        // is already 1:00 standard, hence the different limits on the two days.
        EXPECT_EQ(isDST(c.year, c.sm, c.sd, 1), 0);
        EXPECT_EQ(isDST(c.year, c.sm, c.sd, 2), 1);
        EXPECT_EQ(isDST(c.year, c.em, c.ed, 0), 1);
        EXPECT_EQ(isDST(c.year, c.em, c.ed, 1), 0);
    }
    // An impossible date gives -1, which a caller testing only for non-zero would take for
    // daylight time.
    EXPECT_EQ(isDST(2024, 2, 30, 12), -1);
}

TEST(Calendar, UtcArithmeticMatchesTimegmPast2038) {
    static_assert(sizeof(time_t) >= 8, "host reference needs a 64-bit time_t");
    // A fixed seed gives the same 2000 instants on each run, so a failure can be repeated.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 2000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        int64_t s = int64_t(x % 8'000'000'000ull) - 1'000'000'000;  // 1938 to 2223
        struct tm mine, ref;
        time_t t = time_t(s);
        gmtime_r(&t, &ref);
        utc_breakdown(s, &mine);
        ASSERT_EQ(mine.tm_year, ref.tm_year) << s;
        ASSERT_EQ(mine.tm_mon, ref.tm_mon) << s;
        ASSERT_EQ(mine.tm_mday, ref.tm_mday) << s;
        ASSERT_EQ(mine.tm_hour * 3600 + mine.tm_min * 60 + mine.tm_sec,
                  ref.tm_hour * 3600 + ref.tm_min * 60 + ref.tm_sec);
        ASSERT_EQ(mine.tm_wday, ref.tm_wday) << s;
        ASSERT_EQ(mine.tm_yday, ref.tm_yday) << s;
        ASSERT_EQ(utc_seconds(mine), s);
    }
    // Out-of-range fields carry over, as the runtime's mktime does.
    struct tm t = {};
    t.tm_year = 124;
    t.tm_mon = 13;  // February of the next year
    t.tm_mday = 29;
    t.tm_hour = 25;
    struct tm back;
    // February 2025 has 28 days, so the 29th becomes 1 March, and hour 25 moves it on to 2 March,
    // 1:00.
    utc_breakdown(utc_seconds(t), &back);
    EXPECT_EQ(back.tm_year, 125);
    EXPECT_EQ(back.tm_mon, 2);
    EXPECT_EQ(back.tm_mday, 2);
    EXPECT_EQ(back.tm_hour, 1);
}
