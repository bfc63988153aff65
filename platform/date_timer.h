// Between yyyymmdd / hhmmsscc (date_utils.h) and calendar seconds ("timer",
// 64-bit), in UTC or in the local time of _tzset (tz.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Local date and time to seconds; centiseconds are dropped, fields out of
// range carry over, and a repeated or skipped local time is read as mktime2
// reads it with tm_isdst < 0.
int64_t date_to_timer(long date, long time);
// A timer of 0 stands for no time and gives date and time 0.
long timer_to_date(int64_t timer);
long timer_to_time(int64_t timer);
long timer_to_gmdate(int64_t timer);
long timer_to_gmtime(int64_t timer);

// Centiseconds are carried through; null outputs are skipped.
void gmt_to_local(long gmt_date, long gmt_time, long* local_date, long* local_time);
void local_to_gmt(long local_date, long local_time, long* gmt_date, long* gmt_time);

// The local zone's standard offset as "%03d%02d" hours and minutes, "+"
// replacing a leading zero: "+0100", "-0500" (out holds 6 characters); a
// zone less than an hour west reads "-00mm".
char* timezone_string(char* out, size_t size);
