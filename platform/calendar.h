// Calendar arithmetic on the proleptic Gregorian calendar, independent of
// any time zone and of the width of the runtime's time_t.
#pragma once

#include <cstdint>
#include <ctime>

// Day number: 1 January of year 1 is day 1. Day number % 7 == 0 is a Sunday.
long ymd_to_scalar(unsigned year, unsigned month, unsigned day);
int isleap(unsigned year);
// 1 when month is 1-12 and day lies within that month of that year.
int valiDate(unsigned year, unsigned month, unsigned day);
// Weekday 0-6, Sunday 0.
int dow(unsigned year, unsigned month, unsigned day);
// Daylight-saving test on a local standard date and hour: 1 inside the
// daylight period, 0 outside, -1 for an invalid date. start/end (may be
// null) receive the day numbers of the year's first and last daylight day.
int isDST(unsigned year, unsigned month, unsigned day, unsigned hour, long* start = nullptr, long* end = nullptr);

// Seconds since 1970-01-01 00:00 of a broken-down time taken without any
// time zone (fields out of range are carried over); 64-bit on every build.
int64_t utc_seconds(const struct tm& t);
// The same for a calendar date (month 1-12) and time of day.
int64_t utc_seconds(int year, int month, int day, int hour, int minute, int second);
// The broken-down form of such seconds, weekday and day of year included;
// the daylight flag is 0.
void utc_breakdown(int64_t seconds, struct tm* out);
