/*
 * Does date arithmetic by turning decimal dates into day numbers and times into centiseconds,
 * working on those and converting back. date_to_days and days_to_date are exact inverses that the
 * differences, shifts and weekday steps rest on. Calendar rules such as leap years and the day of
 * the week come from calendar.h.
 */
#include "platform/date_utils.h"

#include "platform/calendar.h"

namespace {

// Offset of the day count from the March-based year count used below.
constexpr long kDayOffset = 1721119;

// C++ division rounds toward zero; this rounds down, so -1 centisecond falls in day -1 and not in
// day 0.
long floor_div(long a, long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

int valid_time(long time) {
    // The sign needs its own test: -1 splits into hour, minute and second 0 and would pass the
    // others.
    return time >= 0 && time_hour(time) < 24 && time_minute(time) < 60 && time_second(time) < 60 ? 1 : 0;
}

int leap_year(int year) { return year >= 0 && isleap(unsigned(year)) ? 1 : 0; }

int valid_date(long date) {
    if (date == 0) return 1;
    if (date < 0 || date > 99991231) return 0;
    return valiDate(unsigned(date_year(date)), unsigned(date_month(date)), unsigned(date_day(date)));
}

long date_to_days(long date) {
    long century = date / 1000000;
    long year = date / 10000 % 100;
    long month = date_month(date);
    long day = date_day(date);
    // Count years from March so that the leap day ends the year.
    if (month > 2) {
        month -= 3;
    } else {
        month += 9;
        if (year) {
            --year;
        } else {
            year = 99;
            --century;
        }
    }
    // The terms count the days in whole centuries, years and months from March. For 20000101 the
    // shifted values are century 19, year 99, month 10: 693960 + 36159 + 306 + 1 + 1721119 =
    // 2451545.
    return (146097L * century) / 4 + (1461L * year) / 4 + (153L * month + 2) / 5 + day + kDayOffset;
}

long days_to_date(long days) {
    days -= kDayOffset;
    // Undoes date_to_days term by term, each remainder feeding the next division. 2451545 gives
    // century 19, year 99, month 10 and day 1, which the March shift below turns into 20000101.
    long century = (4 * days - 1) / 146097;
    days = 4 * days - 1 - 146097 * century;
    long day = days / 4;
    long year = (4 * day + 3) / 1461;
    day = 4 * day + 3 - 1461 * year;
    day = (day + 4) / 4;
    long month = (5 * day - 3) / 153;
    day = 5 * day - 3 - 153 * month;
    day = (day + 5) / 5;
    if (month < 10) {
        month += 3;
    } else {
        month -= 9;
        if (year++ == 99) {
            year = 0;
            ++century;
        }
    }
    return make_date(century * 100 + year, month, day);
}

long time_to_csecs(long time) {
    return time_hour(time) * 360000L + time_minute(time) * 6000L + time_second(time) * 100L + time_centi(time);
}

long csecs_to_time(long csecs) {
    if (csecs < 0) return 0;
    return make_time(csecs / 360000, csecs / 6000 % 60, csecs / 100 % 60, csecs % 100);
}

void date_diff(long date1, long time1, long date2, long time2, long* days, long* csecs) {
    long d = date_to_days(date1) - date_to_days(date2);
    long c = time_to_csecs(time1) - time_to_csecs(time2);
    // Borrows a day to keep csecs positive: 2 January 00:00 less 1 January 23:00 is 1 day and
    // -8280000, which becomes 0 days and 360000.
    if (c < 0) {
        c += kCsecsPerDay;
        --d;
    }
    if (days) *days = d;
    if (csecs) *csecs = c;
}

void future_date(long* date, long* time, long days, long csecs) {
    long c = time_to_csecs(*time) + csecs % kCsecsPerDay;
    // Whole days in csecs go straight to the day count; the rest may leave c below 0 or past
    // midnight. One centisecond before 00:00 gives c = -1, so the date drops a day and the time
    // becomes 23595999.
    long d = date_to_days(*date) + days + csecs / kCsecsPerDay + floor_div(c, kCsecsPerDay);
    c -= floor_div(c, kCsecsPerDay) * kCsecsPerDay;
    *date = days_to_date(d);
    *time = csecs_to_time(c);
}

void past_date(long* date, long* time, long days, long csecs) { future_date(date, time, -days, -csecs); }

uint16_t pack_date(long date) {
    int year = date_year(date);
    if (year < 1980 || year > 2107) return 0;
    // For 20071010 this is 10 | 10 << 5 | 27 << 9 = 14154.
    return uint16_t(date_day(date) | date_month(date) << 5 | (year - 1980) << 9);
}

long unpack_date(uint16_t packed) { return make_date(1980 + (packed >> 9), packed >> 5 & 15, packed & 31); }

uint16_t pack_time(long time) {
    return uint16_t(time_second(time) / 2 | time_minute(time) << 5 | time_hour(time) << 11);
}

long unpack_time(uint16_t packed) { return make_time(packed >> 11, packed >> 5 & 63, (packed & 31) * 2, 0); }

void default_century(long* date) {
    if (*date / 1000000 == 0) *date += (*date / 10000 % 100 < 69 ? 20 : 19) * 1000000L;
}

int year_quarter(long date) { return (date_month(date) - 1) / 3 + 1; }

int julian_date(long date) { return int(date_to_days(date) - date_to_days(make_date(date_year(date), 1, 1)) + 1); }

int week_of_year(long date) {
    int yday = julian_date(date) - 1;
    // 1 January 2000, a Saturday, gives (0 + 7 - 6) / 7 = 0; the Sunday after it gives (1 + 7 - 0)
    // / 7 = 1.
    return (yday + 7 - day_of_week(date)) / 7;
}

int day_of_week(long date) {
    return dow(unsigned(date_year(date)), unsigned(date_month(date)), unsigned(date_day(date)));
}

long prev_weekday(long date) {
    long days = date_to_days(date);
    switch (day_of_week(date)) {
        case 1: return days_to_date(days - 3);  // Monday: back to Friday
        case 0: return days_to_date(days - 2);  // Sunday
        default: return days_to_date(days - 1);
    }
}

long next_weekday(long date) {
    long days = date_to_days(date);
    switch (day_of_week(date)) {
        case 5: return days_to_date(days + 3);  // Friday: on to Monday
        case 6: return days_to_date(days + 2);  // Saturday
        default: return days_to_date(days + 1);
    }
}
