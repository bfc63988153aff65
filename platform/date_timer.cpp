/*
 * Converts between decimal dates and seconds by way of struct tm, leaving the zone rules to
 * mktime2, localtime2 and gmtime2. The two zone conversions chain these steps and add the
 * centiseconds back at the end, because neither struct tm nor the seconds can hold them.
 */
#include "platform/date_timer.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/calendar.h"
#include "platform/date_utils.h"
#include "platform/time2.h"
#include "platform/tz.h"

namespace {

long tm_date(const struct tm& t) { return make_date(t.tm_year + 1900L, t.tm_mon + 1L, t.tm_mday); }
long tm_time(const struct tm& t) { return make_time(t.tm_hour, t.tm_min, t.tm_sec, 0); }

struct tm to_tm(long date, long time) {
    struct tm t {};
    t.tm_year = date_year(date) - 1900;
    t.tm_mon = date_month(date) - 1;
    t.tm_mday = date_day(date);
    t.tm_hour = time_hour(time);
    t.tm_min = time_minute(time);
    t.tm_sec = time_second(time);
    // A negative flag leaves it to mktime2 to work out whether daylight saving applies on that
    // date.
    t.tm_isdst = -1;
    return t;
}

}  // namespace

int64_t date_to_timer(long date, long time) {
    struct tm t = to_tm(date, time);
    return mktime2(&t);
}

long timer_to_date(int64_t timer) {
    if (timer == 0) return 0;
    struct tm t;
    return tm_date(*localtime2(timer, &t));
}

long timer_to_time(int64_t timer) {
    if (timer == 0) return 0;
    struct tm t;
    return tm_time(*localtime2(timer, &t));
}

long timer_to_gmdate(int64_t timer) {
    if (timer == 0) return 0;
    struct tm t;
    return tm_date(*gmtime2(timer, &t));
}

long timer_to_gmtime(int64_t timer) {
    if (timer == 0) return 0;
    struct tm t;
    return tm_time(*gmtime2(timer, &t));
}

void gmt_to_local(long gmt_date, long gmt_time, long* local_date, long* local_time) {
    struct tm t = to_tm(gmt_date, gmt_time);
    // t is both input and output here: utc_seconds has reduced it to a number before localtime2
    // overwrites it.
    localtime2(utc_seconds(t), &t);
    if (local_date) *local_date = tm_date(t);
    if (local_time) *local_time = tm_time(t) + time_centi(gmt_time);
}

void local_to_gmt(long local_date, long local_time, long* gmt_date, long* gmt_time) {
    struct tm t = to_tm(local_date, local_time);
    gmtime2(mktime2(&t), &t);
    if (gmt_date) *gmt_date = tm_date(t);
    if (gmt_time) *gmt_time = tm_time(t) + time_centi(local_time);
}

char* timezone_string(char* out, size_t size) {
    if (!out || size == 0) return out;
    int minutes = current_timezone().std_offset / 60;
    // The hours carry the sign, so the minutes are made positive: -210 minutes give -3 and 30,
    // written "-0330".
    std::snprintf(out, size, "%03d%02d", minutes / 60, std::abs(minutes % 60));
    // The sign of a zone less than an hour west would be lost with the zero.
    if (out[0] == '0') out[0] = minutes < 0 ? '-' : '+';
    return out;
}
