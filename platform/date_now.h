// The current local date and time (the zone of _tzset, tz.h) from the
// firmware's clock, and comparisons with them. Each comes with the clock's
// UTC seconds passed in, or reads them from a clock.
#pragma once

#include <cstdint>

class CClock;

// yyyymmdd and hhmmsscc; the clock keeps whole seconds, so cc is 00.
long date_now(int64_t now);
long time_now(int64_t now);
long date_now(CClock& clock);
long time_now(CClock& clock);
// 1 when date and time lie before / after the current moment.
int date_is_past(long date, long time, int64_t now);
int date_is_future(long date, long time, int64_t now);
int date_is_past(long date, long time, CClock& clock);
int date_is_future(long date, long time, CClock& clock);
