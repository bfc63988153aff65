// The clock-reading forms of date_now.h, apart so that a program using the
// others needs no clock.
#include "platform/clock.h"
#include "platform/date_now.h"

long date_now(CClock& clock) { return date_now(clock.GetGMTime()); }
long time_now(CClock& clock) { return time_now(clock.GetGMTime()); }
int date_is_past(long date, long time, CClock& clock) { return date_is_past(date, time, clock.GetGMTime()); }
int date_is_future(long date, long time, CClock& clock) { return date_is_future(date, time, clock.GetGMTime()); }
