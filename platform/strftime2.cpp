/*
 * Formats a struct tm by walking the format string and appending each piece to a bounded buffer.
 * format_into does the walk, and Writer keeps the write position and an overflow mark that stays
 * set. The combined conversions run format_into again on the same Writer, so they share its limit.
 * The terminating zero is written only at the end: after an overflow the result is 0 and the
 * buffer may hold unterminated text.
 */
#include "platform/strftime2.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};

class Writer {
public:
    Writer(char* out, size_t size) : out_(out), size_(size) {}
    // Keeps room for the terminating zero; once anything fails to fit the
    // whole result is 0.
    void put(const char* s, size_t n) {
        // Needs a size of at least 1, which strftime2 checks, so the subtraction cannot wrap. With
        // size 6, "Sunday" is refused, as only 5 characters fit beside the zero.
        if (overflow_ || n > size_ - 1 - len_) {
            overflow_ = true;
            return;
        }
        std::memcpy(out_ + len_, s, n);
        len_ += n;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void number(long v, int width) {
        char b[24];
        // The width is a minimum: 7 at width 2 gives "07", and at width 1 gives "7".
        int n = std::snprintf(b, sizeof b, "%0*ld", width, v);
        put(b, size_t(n));
    }
    size_t finish() {
        if (overflow_) return 0;
        out_[len_] = '\0';
        return len_;
    }

private:
    char* out_;
    size_t size_;
    size_t len_ = 0;
    bool overflow_ = false;
};

// Names outside their range print "?" rather than reading past the tables.
const char* name(const char* const* table, int count, int index) {
    return index >= 0 && index < count ? table[index] : "?";
}

void name3(Writer& w, const char* s) { w.put(s, std::strlen(s) < 3 ? std::strlen(s) : 3); }

// Returns false when an unknown conversion ended the text.
bool format_into(Writer& w, const char* f, const struct tm* t) {
    while (*f) {
        if (*f != '%') {
            const char* run = f;
            while (*f && *f != '%') ++f;
            w.put(run, size_t(f - run));
            continue;
        }
        ++f;
        bool plain = false;
        if (*f == '#') {
            plain = true;
            ++f;
        }
        auto num = [&](long v, int width) { w.number(v, plain ? 1 : width); };
        switch (*f) {
            case 'a': name3(w, name(kDays, 7, t->tm_wday)); break;
            case 'A': w.put(name(kDays, 7, t->tm_wday)); break;
            case 'b': name3(w, name(kMonths, 12, t->tm_mon)); break;
            case 'B': w.put(name(kMonths, 12, t->tm_mon)); break;
            case 'c': format_into(w, "%a %b %d %H:%M:%S %Y", t); break;
            case 'd': num(t->tm_mday, 2); break;
            case 'H': num(t->tm_hour, 2); break;
            // Hours 0 and 12 both print as 12, and 13 prints as 01.
            case 'I': num(t->tm_hour % 12 == 0 ? 12 : t->tm_hour % 12, 2); break;
            case 'j': num(t->tm_yday + 1, 3); break;
            case 'm': num(t->tm_mon + 1, 2); break;
            case 'M': num(t->tm_min, 2); break;
            case 'p': w.put(t->tm_hour < 12 ? "AM" : "PM"); break;
            case 'S': num(t->tm_sec, 2); break;
            // Weeks start on Sunday, and days before the first one are week 0. Day 9 of the year
            // (from 0) on a Wednesday gives (9 + 7 - 3) / 7 = 1; with Monday weeks below, (9 + 7 -
            // 2) / 7 = 2.
            case 'U': num((t->tm_yday + 7 - t->tm_wday) / 7, 2); break;
            case 'W': num((t->tm_yday + 7 - (t->tm_wday + 6) % 7) / 7, 2); break;
            case 'w': w.number(t->tm_wday, 1); break;
            case 'x': format_into(w, "%a %b %d %Y", t); break;
            case 'X': format_into(w, "%H:%M:%S", t); break;
            // The second remainder keeps years below zero in range: -1 gives 99.
            case 'y': num(((t->tm_year + 1900) % 100 + 100) % 100, 2); break;
            case 'Y': w.number(long(t->tm_year) + 1900, 1); break;
            case 'Z': break;
            case '%': w.put("%", 1); break;
            // A lone "%" at the end arrives here with the zero byte, and returning keeps f from
            // stepping past it.
            default: return false;  // unknown letter or end of format
        }
        ++f;
    }
    return true;
}

}  // namespace

size_t strftime2(char* out, size_t size, const char* format, const struct tm* t) {
    if (!format || size == 0 || !out || !t) return 0;
    Writer w(out, size);
    format_into(w, format, t);
    return w.finish();
}
