// Arithmetic on dates held as decimal yyyymmdd numbers and times of day as
// hhmmsscc (centiseconds), on the proleptic Gregorian calendar.
#pragma once

#include <cstdint>

// Field access and assembly of the decimal forms.
constexpr long make_date(long year, long month, long day) { return year * 10000 + month * 100 + day; }
constexpr long make_time(long hour, long minute, long second, long centi) {
    return hour * 1000000 + minute * 10000 + second * 100 + centi;
}
constexpr int date_year(long date) { return int(date / 10000); }
constexpr int date_month(long date) { return int(date / 100 % 100); }
constexpr int date_day(long date) { return int(date % 100); }
constexpr int time_hour(long time) { return int(time / 1000000); }
constexpr int time_minute(long time) { return int(time / 10000 % 100); }
constexpr int time_second(long time) { return int(time / 100 % 100); }
constexpr int time_centi(long time) { return int(time % 100); }

constexpr long kCsecsPerDay = 8640000;

// 1 for 0 <= time and hour < 24, minute < 60, second < 60.
int valid_time(long time);
int leap_year(int year);
// 1 for 0 (no date) or a real date of the years 0-9999.
int valid_date(long date);

// Julian day number (2000-01-01 is 2451545); years 1-9999.
long date_to_days(long date);
long days_to_date(long days);

long time_to_csecs(long time);
// Hours are not wrapped at 24; a negative count gives 0.
long csecs_to_time(long csecs);
// (date1, time1) - (date2, time2) as whole days and 0 <= csecs < one day.
void date_diff(long date1, long time1, long date2, long time2, long* days, long* csecs);
// Moves a date and time by days and centiseconds (negative amounts go the other way).
void future_date(long* date, long* time, long days, long csecs);
void past_date(long* date, long* time, long days, long csecs);

// 16-bit packed date: day bits 0-4, month 5-8, years since 1980 9-15; a
// date outside 1980-2107 packs as 0.
uint16_t pack_date(long date);
long unpack_date(uint16_t packed);
// 16-bit packed time: 2-second units bits 0-4, minute 5-10, hour 11-15.
uint16_t pack_time(long time);
long unpack_time(uint16_t packed);

// Adds a century to a date with a two-digit year: 00-68 to 2000, 69-99 to
// 1900 (the POSIX %y window).
void default_century(long* date);
int year_quarter(long date);
// Day of the year, 1-366.
int julian_date(long date);
// Sunday-based week of the year: week 1 begins on the first Sunday, the
// days before it are week 0 (as strftime's %U).
int week_of_year(long date);
// 0 Sunday to 6 Saturday.
int day_of_week(long date);
// The working day (Monday to Friday) before / after a date.
long prev_weekday(long date);
long next_weekday(long date);
