// Numbers in markup attribute values (a value is a pointer and a length
// into the message buffer, never terminated).
#pragma once

#include <cstdint>

namespace markup {

// A decimal integer with an optional sign; digits past any sensible value
// are ignored rather than overflowing.
inline int64_t Integer(const char* t, uint32_t n) {
    uint32_t i = 0;
    bool negative = false;
    if (i < n && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    int64_t v = 0;
    for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i)
        if (v < 100000000000LL) v = v * 10 + (t[i] - '0');
    return negative ? -v : v;
}

// A decimal fraction times 10^places, truncated: "2.5" in hundredths is 250.
inline uint32_t Scaled(const char* t, uint32_t n, int places) {
    int64_t whole = Integer(t, n);
    if (whole < 0) return 0;
    uint32_t i = 0;
    while (i < n && t[i] != '.') ++i;
    int64_t v = whole;
    ++i;
    for (int d = 0; d < places; ++d) {
        v *= 10;
        if (i < n && t[i] >= '0' && t[i] <= '9')
            v += t[i++] - '0';
        else
            i = n;
    }
    return v > 0xFFFFFFFFLL ? 0xFFFFFFFFu : uint32_t(v);
}

}  // namespace markup
