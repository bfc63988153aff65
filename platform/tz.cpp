/*
 * Reads a POSIX-style TZ text into a TimeZone and works out when daylight time applies. tz_parse
 * walks the text with a Cursor, taking names, offsets and rules in order, and _tzset stores the
 * result in g_zone. To judge an instant, tz_is_dst has _dstget turn that year's two rules into UTC
 * seconds and compares.
 */
#include "platform/tz.h"

#include <cctype>
#include <cstring>
#include <ctime>

#include "platform/calendar.h"
#include "platform/monitor.h"

namespace {

TimeZone g_zone;  // the one setting, UTC until _tzset

// At the end peek gives a null character, which no digit or letter test accepts, so the parsers
// stop without reading past a text that need not be terminated.
struct Cursor {
    const char* p;
    const char* end;
    bool at_end() const { return p == end; }
    char peek() const { return p < end ? *p : '\0'; }
    bool take(char c) {
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
};

bool parse_name(Cursor& c, char* out) {
    size_t n = 0;
    if (c.take('<')) {
        while (!c.at_end() &&
               (std::isalnum(static_cast<unsigned char>(c.peek())) || c.peek() == '+' || c.peek() == '-')) {
            if (n + 1 >= TimeZone::kNameSize) return false;
            out[n++] = *c.p++;
        }
        if (!c.take('>')) return false;
    } else {
        while (!c.at_end() && std::isalpha(static_cast<unsigned char>(c.peek()))) {
            if (n + 1 >= TimeZone::kNameSize) return false;
            out[n++] = *c.p++;
        }
    }
    out[n] = '\0';
    return n >= 3;
}

// Up to max_digits decimal digits, at least one.
bool parse_number(Cursor& c, int max_digits, int* value) {
    int v = 0, digits = 0;
    // With at most three digits asked for, the value stays below 1000; a further digit is left
    // unread, which makes the parse fail later on.
    while (digits < max_digits && std::isdigit(static_cast<unsigned char>(c.peek()))) {
        v = v * 10 + (*c.p++ - '0');
        ++digits;
    }
    *value = v;
    return digits > 0;
}

// [+-]h[h[h]][:mm[:ss]] in seconds.
bool parse_hms(Cursor& c, int max_hours, int32_t* seconds) {
    bool negative = false;
    if (c.take('-')) {
        negative = true;
    } else {
        c.take('+');
    }
    int h = 0, m = 0, s = 0;
    if (!parse_number(c, 3, &h) || h > max_hours) return false;
    if (c.take(':')) {
        if (!parse_number(c, 2, &m) || m > 59) return false;
        if (c.take(':') && (!parse_number(c, 2, &s) || s > 59)) return false;
    }
    // The sign is applied to the finished sum, so "-3:30" gives -(10800 + 1800) = -12600 and not
    // -9000.
    int32_t total = h * 3600 + m * 60 + s;
    *seconds = negative ? -total : total;
    return true;
}

bool parse_rule(Cursor& c, TzRule* rule) {
    if (c.take('M')) {
        rule->kind = TzRule::kMonth;
        if (!parse_number(c, 2, &rule->month) || rule->month < 1 || rule->month > 12) return false;
        if (!c.take('.') || !parse_number(c, 1, &rule->week) || rule->week < 1 || rule->week > 5) return false;
        if (!c.take('.') || !parse_number(c, 1, &rule->day) || rule->day > 6) return false;
    } else if (c.take('J')) {
        rule->kind = TzRule::kJulian;
        if (!parse_number(c, 3, &rule->day) || rule->day < 1 || rule->day > 365) return false;
    } else {
        rule->kind = TzRule::kDay;
        if (!parse_number(c, 3, &rule->day) || rule->day > 365) return false;
    }
    rule->time = 7200;
    if (c.take('/')) return parse_hms(c, 167, &rule->time);
    return true;
}

// Local seconds (as if UTC) at which a rule's day begins in a year.
int64_t rule_day_start(const TzRule& rule, int year) {
    int64_t jan1 = utc_seconds(year, 1, 1, 0, 0, 0);
    switch (rule.kind) {
        case TzRule::kJulian: {
            int d = rule.day - 1;
            // Day 60 has to be 1 March in every year: 59 days after 1 January, or 60 in a leap
            // year.
            if (rule.day >= 60 && isleap(unsigned(year))) ++d;
            return jan1 + int64_t(d) * 86400;
        }
        case TzRule::kDay: return jan1 + int64_t(rule.day) * 86400;
        case TzRule::kMonth: break;
    }
    int first = dow(unsigned(year), unsigned(rule.month), 1);
    // M3.2.0 in 2024: 1 March is a Friday (5), so 1 + 2 + 7 gives the 10th. Week 5 may overshoot
    // the month: M10.5.0 gives 34, which the loop takes back to 27 October.
    int mday = 1 + (rule.day - first + 7) % 7 + (rule.week - 1) * 7;
    while (!valiDate(unsigned(year), unsigned(rule.month), unsigned(mday))) mday -= 7;
    return utc_seconds(year, rule.month, mday, 0, 0, 0);
}

}  // namespace

bool tz_parse(const char* text, size_t length, TimeZone* out) {
    if (!text || !out) return false;
    Cursor c{text, text + length};
    TimeZone z;
    if (!parse_name(c, z.std_name)) return false;
    int32_t west = 0;
    // A letter or '<' here starts the daylight name, so the offset was left out and stays 0.
    if (!c.at_end() && c.peek() != ',' && !std::isalpha(static_cast<unsigned char>(c.peek())) && c.peek() != '<') {
        if (!parse_hms(c, 24, &west)) return false;
    }
    z.std_offset = -west;
    z.dst_offset = z.std_offset;
    if (!c.at_end() && c.peek() != ',') {
        if (!parse_name(c, z.dst_name)) return false;
        z.has_dst = true;
        z.dst_offset = z.std_offset + 3600;
        if (!c.at_end() && c.peek() != ',') {
            if (!parse_hms(c, 24, &west)) return false;
            z.dst_offset = -west;
        }
        // Rules are read after a daylight name; in "EST5,M3.2.0,M11.1.0" the first comma is left
        // over and the whole text is refused at the end.
        if (c.take(',')) {
            if (!parse_rule(c, &z.start) || !c.take(',') || !parse_rule(c, &z.end)) return false;
        } else {
            // The fields go day, week, month, unlike the text's month, week, day: these are M3.2.0
            // and M11.1.0, both at 02:00.
            z.start = TzRule{TzRule::kMonth, 0, 2, 3, 7200};
            z.end = TzRule{TzRule::kMonth, 0, 1, 11, 7200};
        }
    }
    if (!c.at_end()) return false;
    *out = z;
    return true;
}

bool _tzset(const char* text) {
    TimeZone z;
    bool ok = text && tz_parse(text, std::strlen(text), &z);
    g_zone = ok ? z : TimeZone{};
    return ok;
}

bool _tzset() { return _tzset(mon_getenv("TZ")); }

const TimeZone& current_timezone() { return g_zone; }

int _dstget(const TimeZone& zone, int year, int64_t* start, int64_t* end) {
    if (!zone.has_dst) return 0;
    // The start is given in standard time, the end in daylight time.
    if (start) *start = rule_day_start(zone.start, year) + zone.start.time - zone.std_offset;
    // For EST5EDT both changes come at 02:00 local time: the start is 07:00 UTC (plus 5 hours),
    // the end 06:00 (plus 4).
    if (end) *end = rule_day_start(zone.end, year) + zone.end.time - zone.dst_offset;
    return 1;
}

int _dstget(int year, int64_t* start, int64_t* end) { return _dstget(g_zone, year, start, end); }

int tz_is_dst(const TimeZone& zone, int64_t utc) {
    if (!zone.has_dst) return 0;
    struct tm t;
    utc_breakdown(utc, &t);
    int64_t start = 0, end = 0;
    _dstget(zone, t.tm_year + 1900, &start, &end);
    if (start < end) return start <= utc && utc < end ? 1 : 0;
    // When the end comes first, as in southern zones, the year opens and closes in daylight time,
    // so the instant must lie before the end or from the start on.
    return utc < end || utc >= start ? 1 : 0;
}
