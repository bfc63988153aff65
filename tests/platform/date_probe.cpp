// Answers date and time-zone questions read from stdin, one per line, so
// that date_check.py can hold the answers against python's own.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/calendar.h"
#include "platform/date_now.h"
#include "platform/date_timer.h"
#include "platform/date_utils.h"
#include "platform/day_numbers.h"
#include "platform/mime_time.h"
#include "platform/time2.h"
#include "platform/tz.h"

namespace {

// Writes nine numbers in a fixed order: year, month, day, hour, minute, second, weekday, day of
// the year, daylight flag. Year and month are turned into calendar form, so 124 and 0 print as
// 2024 and 1; the rest go out as stored.
void print_tm(std::ostream& out, const struct tm& t) {
    out << t.tm_year + 1900 << ' ' << t.tm_mon + 1 << ' ' << t.tm_mday << ' ' << t.tm_hour << ' ' << t.tm_min << ' '
        << t.tm_sec << ' ' << t.tm_wday << ' ' << t.tm_yday << ' ' << t.tm_isdst;
}

// The first word picks the question and the rest of the line is its arguments. No newline is
// written here because main ends each answer, which keeps answers and questions matched line for
// line.
void answer(const std::string& line, std::ostream& out) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    if (op == "tz") {
        std::string text;
        // Skips the blanks after the word and takes the whole remainder, so a text with spaces
        // inside stays in one piece.
        std::getline(in >> std::ws, text);
        // The zone set here stays in force for the lines that follow, so the order of the input
        // lines matters.
        out << (_tzset(text.c_str()) ? 1 : 0);
    } else if (op == "cal") {
        long d;
        in >> d;
        auto y = unsigned(date_year(d)), m = unsigned(date_month(d)), dd = unsigned(date_day(d));
        unsigned by, bm, bd;
        // Takes the date to its scalar and back; make_date prints the result last, where it should
        // equal d.
        scalar_to_ymd(ymd_to_scalar(y, m, dd), &by, &bm, &bd);
        out << date_to_days(d) << ' ' << days_to_date(date_to_days(d)) << ' ' << julian_date(d) << ' '
            << week_of_year(d) << ' ' << day_of_week(d) << ' ' << prev_weekday(d) << ' ' << next_weekday(d) << ' '
            << year_quarter(d) << ' ' << pack_date(d) << ' ' << unpack_date(pack_date(d)) << ' ' << moonphase(y, m, dd)
            << ' ' << daynum(y, m, dd) << ' ' << weeknum(y, m, dd) << ' ' << make_date(by, bm, bd);
    } else if (op == "vd") {
        long d;
        in >> d;
        out << valid_date(d) << ' ' << leap_year(date_year(d));
    } else if (op == "vt") {
        long t;
        in >> t;
        out << valid_time(t);
    } else if (op == "tm") {
        long t;
        in >> t;
        // Times are decimal HHMMSSCC and csecs are hundredths of a second: 8493700 is 08:49:37.00,
        // or 3177700 csecs.
        out << time_to_csecs(t) << ' ' << csecs_to_time(time_to_csecs(t)) << ' ' << pack_time(t) << ' '
            << unpack_time(pack_time(t));
    } else if (op == "move") {
        long d, t, days, csecs;
        in >> d >> t >> days >> csecs;
        // Both calls change their arguments in place, so each gets its own copy of the same
        // starting point.
        long fd = d, ft = t, pd = d, pt = t;
        future_date(&fd, &ft, days, csecs);
        past_date(&pd, &pt, days, csecs);
        out << fd << ' ' << ft << ' ' << pd << ' ' << pt;
    } else if (op == "diff") {
        long d1, t1, d2, t2, days = 0, csecs = 0;
        in >> d1 >> t1 >> d2 >> t2;
        date_diff(d1, t1, d2, t2, &days, &csecs);
        out << days << ' ' << csecs;
    } else if (op == "century") {
        long d;
        in >> d;
        default_century(&d);
        out << d;
    } else if (op == "timer") {
        int64_t t;
        in >> t;
        struct tm lt, gt;
        localtime2(t, &lt);
        gmtime2(t, &gt);
        out << timer_to_date(t) << ' ' << timer_to_time(t) << ' ' << timer_to_gmdate(t) << ' ' << timer_to_gmtime(t)
            << ' ' << date_now(t) << ' ' << time_now(t) << ' ';
        print_tm(out, lt);
        out << ' ';
        print_tm(out, gt);
    } else if (op == "mktime") {
        // The braces zero the weekday and day of the year, which the input line does not supply.
        struct tm t {};
        in >> t.tm_year >> t.tm_mon >> t.tm_mday >> t.tm_hour >> t.tm_min >> t.tm_sec >> t.tm_isdst;
        // The input has calendar values, while struct tm counts years from 1900 and months from 0:
        // 2024 3 becomes 124 and 2.
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        int64_t s = mktime2(&t);
        out << s << ' ';
        // Printed after the call, so the answer shows the fields as mktime2 leaves them.
        print_tm(out, t);
    } else if (op == "local") {
        long d, t, gd = 0, gt = 0, ld = 0, lt = 0;
        in >> d >> t;
        // The same pair is read once as local time and once as GMT, so one line checks both
        // directions.
        local_to_gmt(d, t, &gd, &gt);
        gmt_to_local(d, t, &ld, &lt);
        out << date_to_timer(d, t) << ' ' << gd << ' ' << gt << ' ' << ld << ' ' << lt;
    } else if (op == "encode") {
        long d, t;
        in >> d >> t;
        char text[40];
        // The brackets keep an empty text visible, as [].
        out << '[' << encode_mime_time(d, t, text, sizeof text) << ']';
    } else if (op == "decode") {
        std::string text;
        std::getline(in >> std::ws, text);
        long d = -1, t = -1;
        bool ok = decode_mime_time(text.c_str(), &d, &t);
        // A refusal prints 0 0 0, whatever the two variables hold.
        out << (ok ? 1 : 0) << ' ' << (ok ? d : 0) << ' ' << (ok ? t : 0);
    } else if (op == "zone") {
        char text[8];
        out << timezone_string(text, sizeof text);
    } else if (op == "dst") {
        int year;
        in >> year;
        int64_t s = 0, e = 0;
        int has = _dstget(year, &s, &e);
        out << has << ' ' << s << ' ' << e;
    } else {
        // An unknown word still gets an answer line, so later answers do not shift.
        out << "? " << op;
    }
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    // Answers are collected and written once at end of input, so a caller must close stdin before
    // it waits for output.
    std::ostringstream out;
    while (std::getline(std::cin, line)) {
        answer(line, out);
        out << '\n';
    }
    std::cout << out.str();
    return 0;
}
