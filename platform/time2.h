// Calendar conversions in the time zone set by _tzset (tz.h), never the
// host's; seconds are 64-bit on every build.
#pragma once

#include <cstdint>
#include <ctime>

struct TimeZone;

// UTC broken down; returns out.
struct tm* gmtime2(int64_t timer, struct tm* out);
// Local broken down, tm_isdst 1 in daylight time; returns out.
struct tm* localtime2(int64_t timer, struct tm* out);
struct tm* localtime2(const TimeZone& zone, int64_t timer, struct tm* out);
// Seconds of a local broken-down time (fields out of range carry over),
// which is rewritten normalised. tm_isdst > 0 takes the time as daylight
// time, 0 as standard, < 0 decides: a repeated time is its first
// occurrence, a time skipped by a change is read with the offset in force
// before the change.
int64_t mktime2(struct tm* t);
int64_t mktime2(const TimeZone& zone, struct tm* t);
