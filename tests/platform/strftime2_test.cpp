/*
 * Checks the formatter strftime2 against the C library and against fixed expected strings. Each
 * test turns a Unix time into a tm with at(), formats it, mostly through f2(), and compares the
 * text; a few edge cases call strftime2 directly. The broad comparison needs the C locale, because
 * the library's names depend on it.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "platform/calendar.h"
#include "platform/strftime2.h"

namespace {

// The buffer is filled with '#' so that a missing terminator shows up in the check below. A return
// of zero becomes "<0>", and size must not exceed the 128 bytes of buf.
std::string f2(const char* fmt, const tm& t, size_t size = 128) {
    char buf[128];
    std::memset(buf, '#', sizeof buf);
    size_t n = strftime2(buf, size, fmt, &t);
    if (n == 0) return "<0>";
    EXPECT_EQ(buf[n], '\0');
    return std::string(buf, n);
}

std::string c_strftime(const char* fmt, const tm& t) {
    char buf[128];
    size_t n = std::strftime(buf, sizeof buf, fmt, &t);
    return std::string(buf, n);
}

tm at(int64_t s) {
    tm t;
    utc_breakdown(s, &t);
    return t;
}

}  // namespace

TEST(Strftime2, MatchesTheCLibraryInTheCLocale) {
    ASSERT_NE(std::setlocale(LC_TIME, "C"), nullptr);
    // Conversions both define the same way; %c and %x are this formatter's
    // own layouts, checked against their spelled-out forms.
    const char* const same[] = {"%a", "%A", "%b", "%B", "%d", "%H", "%I", "%j", "%m", "%M",
                                "%p", "%S", "%U", "%W", "%w", "%X", "%y", "%Y", "%%", "at %H:%M on %d/%m/%Y"};
    // Xorshift from a fixed non-zero seed, so each run tries the same 3000 times; a state of zero
    // would stay zero.
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 3000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        tm t = at(int64_t(x % 4'200'000'000ull));  // 1970 to 2103, every weekday and year shape
        for (const char* fmt : same) ASSERT_EQ(f2(fmt, t), c_strftime(fmt, t)) << fmt << " " << c_strftime("%F %T", t);
        ASSERT_EQ(f2("%c", t), c_strftime("%a %b %d %H:%M:%S %Y", t));
        ASSERT_EQ(f2("%x", t), c_strftime("%a %b %d %Y", t));
    }
}

TEST(Strftime2, HashFlagDropsZeroPadding) {
    tm t = at(1704445505);  // 2024-01-05 09:05:05, a Friday
    struct {
        const char* fmt;
        const char* plain;
        const char* padded;
    } cases[] = {
        {"%#d", "5", "05"}, {"%#H", "9", "09"},  {"%#I", "9", "09"},    {"%#j", "5", "005"},
        {"%#m", "1", "01"}, {"%#M", "5", "05"},  {"%#S", "5", "05"},    {"%#U", "0", "00"},
        {"%#W", "1", "01"}, {"%#y", "24", "24"}, {"%#a", "Fri", "Fri"}, {"%#Y", "2024", "2024"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f2(c.fmt, t), c.plain) << c.fmt;
        // Skips "%#" and puts back "%", so "%#d" is also run as "%d".
        std::string unflagged = std::string("%") + (c.fmt + 2);
        EXPECT_EQ(f2(unflagged.c_str(), t), c.padded) << unflagged;
    }
    EXPECT_EQ(f2("%#c", t), "Fri Jan 05 09:05:05 2024");  // flag does not reach the nested layout
}

TEST(Strftime2, UnknownConversionEndsTheText) {
    tm t = at(1704445505);
    EXPECT_EQ(f2("%d-%q rest %H", t), "05-");
    EXPECT_EQ(f2("ab%", t), "ab");
    // %Z adds nothing here, yet unlike %q it lets the text go on.
    EXPECT_EQ(f2("%Z|%Z", t), "|");
    EXPECT_EQ(f2("%q", t), "<0>");  // nothing before it: zero characters
}

TEST(Strftime2, RefusesWhatDoesNotFit) {
    tm t = at(1704445505);
    // Four digits and the terminator need exactly five bytes.
    EXPECT_EQ(f2("%Y", t, 5), "2024");
    EXPECT_EQ(f2("%Y", t, 4), "<0>");  // no room for the zero
    EXPECT_EQ(f2("%A %B", t, 10), "<0>");
    EXPECT_EQ(strftime2(nullptr, 0, "%Y", &t), 0u);
    char b[4] = "xyz";
    EXPECT_EQ(strftime2(b, sizeof b, nullptr, &t), 0u);
    EXPECT_EQ(strftime2(b, 0, "%Y", &t), 0u);
    EXPECT_STREQ(b, "xyz");
}

TEST(Strftime2, OutOfRangeNamesDoNotReadPastTheTables) {
    tm t = at(0);
    // Neither value is a valid index: weekdays run from 0 to 6, months from 0 to 11.
    t.tm_wday = 9;
    t.tm_mon = -1;
    EXPECT_EQ(f2("%a %B", t), "? ?");
}
