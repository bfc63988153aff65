/*
 * Converts clock seconds to local decimal dates and times, and compares given ones with them by
 * date first, then time.
 */
#include "platform/date_now.h"

#include <ctime>

#include "platform/date_utils.h"
#include "platform/time2.h"

long date_now(int64_t now) {
    struct tm t;
    localtime2(now, &t);
    return make_date(t.tm_year + 1900L, t.tm_mon + 1L, t.tm_mday);
}

long time_now(int64_t now) {
    struct tm t;
    localtime2(now, &t);
    return make_time(t.tm_hour, t.tm_min, t.tm_sec, 0);
}

int date_is_past(long date, long time, int64_t now) {
    long today = date_now(now);
    // The time matters only on the same day; the current moment itself is neither past nor future.
    return date < today || (date == today && time < time_now(now)) ? 1 : 0;
}

int date_is_future(long date, long time, int64_t now) {
    long today = date_now(now);
    return date > today || (date == today && time > time_now(now)) ? 1 : 0;
}
