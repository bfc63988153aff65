// Edge cases of the date, time-zone and mail-date routines; their values
// over the whole calendar are held against python by date_check.py.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/calendar.h"
#include "platform/clock.h"
#include "platform/date_now.h"
#include "platform/date_timer.h"
#include "platform/date_utils.h"
#include "platform/memmem.h"
#include "platform/mime_time.h"
#include "platform/monitor.h"
#include "platform/tz.h"
#include "support/clock_monitor_double.h"

namespace {

// Leaves the process's zone as UTC after each test.
class Dates : public ::testing::Test {
protected:
    void TearDown() override { _tzset(nullptr); }
};

}  // namespace

TEST(Memmem, FirstMatchOrNull) {
    struct {
        const char* needle;
        size_t length;
        // Offset of the match from the start of the buffer.
        long at;  // -1: none
    } cases[] = {
        {"abc", 3, 0},   {"abd", 3, 6},  {"cab", 3, 2}, {"\0xy", 3, 9}, {"xyz", 3, 10},
        {"xyzz", 4, -1}, {"abe", 3, -1}, {"", 0, 0},    {"d", 1, 8},
    };
    // The explicit length keeps the zero byte inside the string: nine letters, the zero at offset
    // 9, then xyz from offset 10. Without it the string would end after nine characters.
    const std::string full("abcabcabd\0xyz", 13);
    for (const auto& c : cases) {
        const void* found = fw::memmem(full.data(), full.size(), c.needle, c.length);
        long at = found ? static_cast<const char*>(found) - full.data() : -1;
        EXPECT_EQ(at, c.at) << c.needle;
    }
    EXPECT_EQ(fw::memmem("ab", 2, "abc", 3), nullptr);  // needle longer than the buffer
    // The c sits at offset 2, just outside the two bytes given.
    EXPECT_EQ(fw::memmem("abc", 2, "c", 1), nullptr);   // past the given length
}

TEST_F(Dates, TzParserReadsEachPart) {
    // Offsets are seconds east of UTC, while the zone text counts hours west, so EST5 gives -5 *
    // 3600 = -18000. Daylight time with no offset of its own is one hour ahead of standard time,
    // here -14400.
    struct {
        const char* text;
        int32_t std_offset, dst_offset;
        bool has_dst;
        char start_kind;
        int start_day, start_week, start_month;
        // Rule times are seconds from midnight, 7200 (02:00) when the text names none. They may be
        // negative or pass a day: /-1:30 gives -5400 and /167 gives 167 * 3600 = 601200.
        int32_t start_time, end_time;
    } cases[] = {
        {"EST5EDT,M3.2.0,M11.1.0", -18000, -14400, true, 'M', 0, 2, 3, 7200, 7200},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 3600, 7200, true, 'M', 0, 5, 3, 7200, 10800},
        {"<+0330>-3:30", 12600, 12600, false, 'M', 0, 0, 0, 7200, 7200},
        {"EST5EDT", -18000, -14400, true, 'M', 0, 2, 3, 7200, 7200},  // US rules by default
        {"AAA+4:30:15BBB+2,J60/-1:30,300/167", -16215, -7200, true, 'J', 60, 0, 0, -5400, 601200},
        {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", -7200, -3600, true, 'M', 0, 5, 3, -3600, 0},
        {"UTC", 0, 0, false, 'M', 0, 0, 0, 7200, 7200},
    };
    for (const auto& c : cases) {
        TimeZone z;
        ASSERT_TRUE(tz_parse(c.text, std::strlen(c.text), &z)) << c.text;
        EXPECT_EQ(z.std_offset, c.std_offset) << c.text;
        EXPECT_EQ(z.dst_offset, c.dst_offset) << c.text;
        EXPECT_EQ(z.has_dst, c.has_dst) << c.text;
        // Without daylight time the rule columns of the table are only filler, so they are not
        // compared.
        if (!c.has_dst) continue;
        EXPECT_EQ(z.start.kind, c.start_kind) << c.text;
        EXPECT_EQ(z.start.day, c.start_day) << c.text;
        EXPECT_EQ(z.start.week, c.start_week) << c.text;
        EXPECT_EQ(z.start.month, c.start_month) << c.text;
        EXPECT_EQ(z.start.time, c.start_time) << c.text;
        EXPECT_EQ(z.end.time, c.end_time) << c.text;
    }
    TimeZone z;
    // The length ends the text, not the terminator: 7 characters cover <+0330>, and a name without
    // an offset is accepted as offset 0.
    ASSERT_TRUE(tz_parse("<+0330>-3:30", 7, &z));  // only the name is read
    EXPECT_STREQ(z.std_name, "+0330");
    EXPECT_EQ(z.std_offset, 0);
}

TEST_F(Dates, TzParserRefusesMalformedTexts) {
    // Mostly one defect each: names too short, too long or unclosed, a lone or empty rule, numbers
    // just outside their range, and trailing characters. The limits show in pairs with the table
    // above: hour 167 is taken and 168 refused, week 5 is taken and 6 refused.
    const char* bad[] = {
        "",
        "ES5",
        "E5T",
        ":America/New_York",
        "EST5EDT,M3.2.0",
        "EST5EDT,",
        "EST5EDT,M13.1.0,M11.1.0",
        "EST5EDT,M3.6.0,M11.1.0",
        "EST5EDT,M3.2.7,M11.1.0",
        "EST5EDT,M3.0.0,M11.1.0",
        "EST5EDT,J0,J300",
        "EST5EDT,J366,J300",
        "EST5EDT,366,300",
        "EST25",
        "EST5:60",
        "EST5EDT,M3.2.0/168,M11.1.0",
        "EST5x",
        "EST5EDT4x",
        "<EST5",
        "<E*T>5",
        "ABCDEFGHIJKLMNOPQ5",
        "EST5EDT,M3.2.0,M11.1.0,",
        "EST5,M3.2.0,M11.1.0",
    };
    for (const char* text : bad) {
        TimeZone z;
        // A marker that must survive the call: a refused text leaves the caller's zone untouched.
        z.std_offset = 12345;
        EXPECT_FALSE(tz_parse(text, std::strlen(text), &z)) << text;
        EXPECT_EQ(z.std_offset, 12345) << text;
        // _tzset differs from the parser here: a refused text does not keep the previous zone but
        // puts UTC in force.
        EXPECT_FALSE(_tzset(text)) << text;
        EXPECT_EQ(current_timezone().std_offset, 0) << text;
        EXPECT_STREQ(current_timezone().std_name, "UTC") << text;
    }
    EXPECT_FALSE(tz_parse(nullptr, 0, nullptr));
}

TEST_F(Dates, ZoneTakenFromTheMonitorsEnvironment) {
    // The minus sign means east of Greenwich, so -12 becomes +12 hours.
    ASSERT_EQ(mon_setenv("TZ", "NZST-12NZDT,M9.5.0,M4.1.0/3"), 0);
    EXPECT_TRUE(_tzset());
    EXPECT_EQ(current_timezone().std_offset, 12 * 3600);
    EXPECT_STREQ(current_timezone().dst_name, "NZDT");
    // A null value removes the variable.
    mon_setenv("TZ", nullptr);
    EXPECT_FALSE(_tzset());  // no TZ: UTC
    EXPECT_EQ(current_timezone().std_offset, 0);
}

TEST_F(Dates, TimezoneStringOfEachKindOfOffset) {
    // The text gives the standard offset even for zones with daylight time: CET-1CEST is +0100,
    // not +0200. The sign is the reverse of the one in the zone text.
    struct {
        const char* zone;
        const char* text;
    } cases[] = {
        {"UTC0", "+0000"},         {"CET-1CEST", "+0100"},     {"EST5EDT", "-0500"},
        {"<+0530>-5:30", "+0530"}, {"NST3:30NDT", "-0330"},    {"<+14>-14", "+1400"},
        {"HST10", "-1000"},        {"<+1245>-12:45", "+1245"}, {"<-0030>0:30", "-0030"},  // keeps its sign
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(_tzset(c.zone)) << c.zone;
        // Exactly enough for the sign, four digits and the terminator.
        char text[6];
        EXPECT_STREQ(timezone_string(text, sizeof text), c.text) << c.zone;
    }
}

TEST_F(Dates, MimeDecodeRefusesMalformedDates) {
    // Covers three layouts: the comma form with spaces, the form with dashes, and the one that
    // ends in the year. Each text lacks a part or has a value out of range, and oversized numbers
    // must be refused, not wrapped into a plausible date.
    const char* bad[] = {
        "",
        "Sun,",
        "Sun, 06 Nov 1994",
        "Sun, 06 Nov 1994 08:49 GMT",
        "Sun, 06 Xyz 1994 08:49:37 GMT",
        "Sun, 30 Feb 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:60:00 GMT",
        "Sun, 06 Nov 99999999999 08:49:37 GMT",
        "Sun, 06 Nov 1994 999999999:49:37 GMT",
        "Sunday, 06-Nov 08:49:37 GMT",
        "Sunday, 06-Nov-94",
        "Sun Nov  6 08:49:37",
        "Sun Nov 32 08:49:37 1994",
        "Sun, 06 Nov 0 08:49:37 GMT",
        "Sun,06",
    };
    for (const char* text : bad) {
        // Both outputs must still be 7 afterwards, so a caller's values survive a refusal.
        long date = 7, time = 7;
        EXPECT_FALSE(decode_mime_time(text, &date, &time)) << text;
        EXPECT_EQ(date, 7) << text;
        EXPECT_EQ(time, 7) << text;
    }
    // The length bounds the read: the year is cut off here.
    const char text[] = "Sun, 06 Nov 1994 08:49:37 GMT";
    long date = 0, time = 0;
    // Sixteen characters cover "Sun, 06 Nov 1994" and no time of day, which is refused like the
    // same text in the list above.
    EXPECT_FALSE(decode_mime_time(text, 16, &date, &time));
    EXPECT_TRUE(decode_mime_time(text, std::strlen(text), &date, &time));
    EXPECT_EQ(date, 19941106);
    EXPECT_EQ(time, 8493700);
    EXPECT_TRUE(decode_mime_time("Sun, 06 NOV 1994 08:49:37 GMT", &date, &time));  // any case
    EXPECT_EQ(date, 19941106);
}

TEST_F(Dates, MimeEncodeGivesEmptyTextForNoDate) {
    char text[40] = "x";
    // Date zero, 30 February, hour 24, a negative date and month 13. Date 0 passes valid_date but
    // still has no mail form.
    long cases[][2] = {{0, 0}, {19940230, 0}, {19941106, 24000000}, {-19941106, 0}, {19941306, 0}};
    for (const auto& c : cases) {
        EXPECT_STREQ(encode_mime_time(c[0], c[1], text, sizeof text), "") << c[0] << " " << c[1];
    }
    // The encoder takes local time and writes GMT: 03:49:37 at five hours west becomes 08:49:37.
    ASSERT_TRUE(_tzset("EST5EDT"));
    EXPECT_STREQ(encode_mime_time(19941106, 3493700, text, sizeof text), "Sun, 06 Nov 1994 08:49:37 GMT");
    // A size of 10 leaves nine characters and the terminator.
    EXPECT_STREQ(encode_mime_time(19941106, 3493700, text, 10), "Sun, 06 N");  // cut to the buffer
}

TEST_F(Dates, EdgeValues) {
    // Zero means no date and counts as valid, although it names no calendar day.
    EXPECT_EQ(valid_date(0), 1);
    EXPECT_EQ(valid_date(229), 1);  // 29 February of year 0, a leap year
    EXPECT_EQ(valid_date(-20240101), 0);
    // Year 10000: a date holds at most four year digits.
    EXPECT_EQ(valid_date(100000101), 0);
    EXPECT_EQ(valid_time(-1), 0);
    EXPECT_EQ(valid_time(23595999), 1);
    // The packed form covers 1980 to 2107; dates on either side give 0.
    EXPECT_EQ(pack_date(19791231), 0);
    EXPECT_EQ(pack_date(21080101), 0);
    EXPECT_EQ(unpack_date(pack_date(21071231)), 21071231);
    EXPECT_EQ(csecs_to_time(-1), 0);
    // 9000000 hundredths are 90000 seconds, which is 25 hours.
    EXPECT_EQ(csecs_to_time(9000000), 25000000);  // hours are not wrapped
    // Timer value 0 stands for no time at all, not for 1 January 1970.
    EXPECT_EQ(timer_to_date(0), 0);
    EXPECT_EQ(timer_to_gmtime(0), 0);
    EXPECT_EQ(days_to_date(date_to_days(10101)), 10101);
    // The day count is the Julian day number, 2451545 for 1 January 2000.
    EXPECT_EQ(date_to_days(20000101), 2451545);
    // Past 2038 in 64 bits.
    EXPECT_EQ(timer_to_gmdate(date_to_timer(21060207, 6281600)), 21060207);
    // 4294967296 is 2 to the 32nd, one more than an unsigned 32-bit count can hold. This relies on
    // UTC being in force, since date_to_timer reads local time.
    EXPECT_EQ(date_to_timer(21060207, 6281600), 4294967296);
}

TEST_F(Dates, NowFromTheFirmwareClock) {
    clock_double::reset();
    clock_double::set_time(utc_seconds(2024, 1, 15, 12, 34, 56));
    CClock clock;  // zone offset 0: the board clock reads GMT
    // In January this zone is one hour ahead of GMT, so the clock's 12:34:56 is read as
    // 13:34:56.00 below.
    ASSERT_TRUE(_tzset("CET-1CEST,M3.5.0,M10.5.0/3"));
    EXPECT_EQ(date_now(clock), 20240115);
    EXPECT_EQ(time_now(clock), 13345600);
    struct {
        long date, time;
        // Past and future are both strict, so the present moment is neither. The date decides
        // before the time, and date 0 counts as past.
        int past, future;
    } cases[] = {
        {20240115, 13345500, 1, 0}, {20240115, 13345700, 0, 1}, {20240115, 13345600, 0, 0},
        {20240114, 23595999, 1, 0}, {20240116, 0, 0, 1},        {0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(date_is_past(c.date, c.time, clock), c.past) << c.date << " " << c.time;
        EXPECT_EQ(date_is_future(c.date, c.time, clock), c.future) << c.date << " " << c.time;
    }
}
