/*
 * Turns UTC seconds into calendar fields and back. The local direction adds the offset in force at
 * that instant; with tm_isdst negative, mktime2 tests both offsets against the zone, then rebuilds
 * the fields through localtime2.
 */
#include "platform/time2.h"

#include "platform/calendar.h"
#include "platform/tz.h"

struct tm* gmtime2(int64_t timer, struct tm* out) {
    utc_breakdown(timer, out);
    return out;
}

struct tm* localtime2(const TimeZone& zone, int64_t timer, struct tm* out) {
    int dst = tz_is_dst(zone, timer);
    utc_breakdown(timer + (dst ? zone.dst_offset : zone.std_offset), out);
    out->tm_isdst = dst;
    return out;
}

struct tm* localtime2(int64_t timer, struct tm* out) {
    return localtime2(current_timezone(), timer, out);
}

int64_t mktime2(const TimeZone& zone, struct tm* t) {
    int64_t local = utc_seconds(*t);
    int64_t as_std = local - zone.std_offset;
    int64_t as_dst = local - zone.dst_offset;
    int64_t utc = as_std;
    if (zone.has_dst) {
        if (t->tm_isdst > 0) {
            utc = as_dst;
        } else if (t->tm_isdst < 0) {
            bool std_fits = !tz_is_dst(zone, as_std);
            bool dst_fits = tz_is_dst(zone, as_dst) != 0;
            if (std_fits && dst_fits) {
                // EST5EDT, 01:30 on the autumn change: 05:30 UTC as daylight time and 06:30 as
                // standard both fit, so 05:30 wins.
                utc = as_std < as_dst ? as_std : as_dst;  // repeated: the first
            } else if (dst_fits) {
                utc = as_dst;
            } else if (!std_fits) {
                // 02:30 on the spring change fits neither reading; the later, 07:30 UTC, comes
                // back as 03:30 daylight time.
                utc = as_std > as_dst ? as_std : as_dst;  // skipped: the offset before
            }
        }
    }
    localtime2(zone, utc, t);
    return utc;
}

int64_t mktime2(struct tm* t) { return mktime2(current_timezone(), t); }
