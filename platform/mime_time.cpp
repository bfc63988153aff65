/*
 * Converts between local dates and the GMT text of mail and HTTP headers. Writing converts to GMT
 * first and prints from the result; reading skips the weekday, picks one of three layouts by the
 * first characters after it, and converts back to local time at the end. A Cursor walks the text
 * within its bounds, and its field readers report a missing field so that decoding stops there.
 */
#include "platform/mime_time.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/date_timer.h"
#include "platform/date_utils.h"

namespace {

const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads check end first, so the text need not be zero-terminated. A failed step may already have
// moved p.
struct Cursor {
    const char* p;
    const char* end;
    char peek() const { return p < end ? *p : '\0'; }
    void skip_spaces() {
        while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    }
    bool take(char c) {
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
    // Up to 9 digits after optional spaces, as sscanf's %d reads them here.
    bool number(long* value) {
        skip_spaces();
        long v = 0;
        int digits = 0;
        // Nine digits at most, 999,999,999, so that a 32-bit long cannot overflow; a tenth stays
        // for the next step.
        while (p < end && std::isdigit(static_cast<unsigned char>(*p)) && digits < 9) {
            v = v * 10 + (*p++ - '0');
            ++digits;
        }
        *value = v;
        return digits > 0;
    }
    // A month name: three letters of one.
    bool month(long* value) {
        skip_spaces();
        if (end - p < 3) return false;
        for (int m = 0; m < 12; ++m) {
            // Only the first letter of a table name is upper case, so only that one is lowered.
            if (std::tolower(static_cast<unsigned char>(p[0])) == std::tolower(kMonths[m][0]) &&
                std::tolower(static_cast<unsigned char>(p[1])) == kMonths[m][1] &&
                std::tolower(static_cast<unsigned char>(p[2])) == kMonths[m][2]) {
                p += 3;
                *value = m + 1;
                return true;
            }
        }
        return false;
    }
    bool clock(long* h, long* m, long* s) { return number(h) && take(':') && number(m) && take(':') && number(s); }
};

}  // namespace

char* encode_mime_time(long date, long time, char* out, size_t size) {
    if (!out || size == 0) return out;
    out[0] = '\0';
    if (date <= 0 || !valid_date(date) || !valid_time(time)) return out;
    long gmt_date = 0, gmt_time = 0;
    // The shift can cross midnight, so weekday, day, month and year all come from the GMT date.
    local_to_gmt(date, time, &gmt_date, &gmt_time);
    std::snprintf(out, size, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[day_of_week(gmt_date)], date_day(gmt_date),
                  kMonths[date_month(gmt_date) - 1], date_year(gmt_date), time_hour(gmt_time), time_minute(gmt_time),
                  time_second(gmt_time));
    return out;
}

bool decode_mime_time(const char* text, size_t length, long* date, long* time) {
    if (!text) return false;
    const char* end = text + length;
    // The first space ends the weekday, whose text is not checked; a text without a space is
    // refused.
    const char* space = static_cast<const char*>(std::memchr(text, ' ', length));
    if (!space) return false;
    Cursor c{space, end};
    c.skip_spaces();
    long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::isalpha(static_cast<unsigned char>(c.peek()))) {
        if (!c.month(&month) || !c.number(&day) || !c.clock(&hour, &minute, &second) || !c.number(&year)) return false;
    } else if (end - c.p > 2 && c.p[2] == '-') {
        if (!c.number(&day) || !c.take('-') || !c.month(&month) || !c.take('-')) return false;
        const char* digits = c.p;
        if (!c.number(&year)) return false;
        // 94 becomes 1994 and 68 becomes 2068; a year of more than two digits stays as written.
        if (c.p - digits <= 2) year += year < 69 ? 2000 : 1900;
        if (!c.clock(&hour, &minute, &second)) return false;
    } else {
        if (!c.number(&day) || !c.month(&month) || !c.number(&year) || !c.clock(&hour, &minute, &second)) return false;
    }
    // Checked before packing, as an oversized field would not fit its two digits; month() has
    // already given 1 to 12.
    if (year < 1 || year > 9999 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
    long d = make_date(year, month, day);
    long t = make_time(hour, minute, second, 0);
    if (!valid_date(d)) return false;
    gmt_to_local(d, t, date, time);
    return true;
}

bool decode_mime_time(const char* text, long* date, long* time) {
    return text && decode_mime_time(text, std::strlen(text), date, time);
}
