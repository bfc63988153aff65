/*
 * Turns dates into a running day number and back, and builds weekdays, daylight-saving limits and
 * 1970-based seconds on it. ymd_to_scalar serves the forward direction; utc_breakdown returns by
 * its own arithmetic on 400-year eras.
 */
#include "platform/calendar.h"

namespace {

long years_to_days(long y) { return y * 365L + y / 4 - y / 100 + y / 400; }

// First Sunday on or after the given date, as a day number.
long sunday_on_or_after(unsigned year, unsigned month, unsigned day) {
    long n = ymd_to_scalar(year, month, day);
    // The outer % 7 keeps a date that is already a Sunday, where 7 - 0 would skip a week.
    return n + (7 - n % 7) % 7;
}

long sunday_on_or_before(unsigned year, unsigned month, unsigned day) {
    long n = ymd_to_scalar(year, month, day);
    return n - n % 7;
}

// Rounds down where C++ division truncates: -1 / 86400 gives -1, so the second before 1970 falls
// on the previous day.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

const long kEpochDay = 719163;  // ymd_to_scalar(1970, 1, 1)

}  // namespace

long ymd_to_scalar(unsigned year, unsigned month, unsigned day) {
    // Counts the days before the month as if February had 30. March gives (9171 - 3007) / 100 =
    // 61, which the next line corrects to 60 or 59.
    long scalar = long(day) + (3057L * long(month) - 3007L) / 100;
    if (month > 2) scalar -= isleap(year) ? 1 : 2;
    return scalar + years_to_days(long(year) - 1);
}

int isleap(unsigned year) { return (year % 400 == 0 || (year % 4 == 0 && year % 100 != 0)) ? 1 : 0; }

int valiDate(unsigned year, unsigned month, unsigned day) {
    static const unsigned char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return 0;
    unsigned last = kDays[month - 1] + (month == 2 ? unsigned(isleap(year)) : 0u);
    return day <= last ? 1 : 0;
}

int dow(unsigned year, unsigned month, unsigned day) { return int(ymd_to_scalar(year, month, day) % 7); }

int isDST(unsigned year, unsigned month, unsigned day, unsigned hour, long* start, long* end) {
    if (!valiDate(year, month, day)) return -1;
    long s, e;
    if (year < 2007) {
        s = sunday_on_or_after(year, 4, 1);
        e = sunday_on_or_before(year, 10, 31);
    } else {
        // The first Sunday on or after the 8th is the second Sunday of March.
        s = sunday_on_or_after(year, 3, 8);
        e = sunday_on_or_after(year, 11, 1);
    }
    if (start) *start = s;
    if (end) *end = e;
    long n = ymd_to_scalar(year, month, day);
    if (s < n && n < e) return 1;
    if (n == s && hour >= 2) return 1;
    // The hour is standard time, so 01:00 here is already 02:00 on the daylight clock, when the
    // period ends.
    if (n == e && hour == 0) return 1;
    return 0;
}

int64_t utc_seconds(const struct tm& t) {
    // Carry the month into the year first so that any field may be out of range.
    int64_t month = t.tm_mon;
    // Month -1 borrows a year: floor_div gives -1 and the month becomes 11, December.
    int64_t year = int64_t(t.tm_year) + 1900 + floor_div(month, 12);
    month -= floor_div(month, 12) * 12;
    // Day number of the first of the month, valid for years >= 1; shift
    // earlier years by whole 400-year cycles (146097 days).
    int64_t cycles = year < 1 ? (1 - year) / 400 + 1 : 0;
    int64_t days = ymd_to_scalar(unsigned(year + cycles * 400), unsigned(month + 1), 1) - cycles * 146097 - kEpochDay +
                   (int64_t(t.tm_mday) - 1);
    return days * 86400 + int64_t(t.tm_hour) * 3600 + int64_t(t.tm_min) * 60 + t.tm_sec;
}

int64_t utc_seconds(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return utc_seconds(t);
}

void utc_breakdown(int64_t seconds, struct tm* out) {
    int64_t days = floor_div(seconds, 86400);
    int64_t rem = seconds - days * 86400;
    *out = tm{};
    out->tm_hour = int(rem / 3600);
    out->tm_min = int(rem % 3600 / 60);
    out->tm_sec = int(rem % 60);
    out->tm_wday = int((days + 4) - floor_div(days + 4, 7) * 7);  // 1970-01-01 was a Thursday
    // Civil date from days since 1970 (era-based, exact for any 64-bit day count).
    int64_t z = days + 719468;
    // The 719468 above moves day 0 to 1 March of year 0. Years that start in March have their leap
    // day last, so it shifts no other month.
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    // The terms take out the leap days, so that the division gives 0 to 399 even on the era's last
    // day.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Day 31 gives (155 + 2) / 153 = 1, April, and the next line
    // makes it 31 - 31 + 1 = 1.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the year that began the March before, so the calendar year is one
    // higher.
    if (m <= 2) ++y;
    out->tm_year = int(y - 1900);
    out->tm_mon = int(m - 1);
    out->tm_mday = int(d);
    static const short kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    out->tm_yday = kBefore[m - 1] + (m > 2 && leap ? 1 : 0) + int(d) - 1;
    out->tm_isdst = 0;
}
