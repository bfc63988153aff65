/*
 * Supplies file times as 32-bit GMT values, formats them as text and writes text to the console
 * one character at a time.
 */
#include "platform/flash_time.h"

#include <cstdio>
#include <ctime>

#include "peripherals/peripheral.h"
#include "platform/calendar.h"
#include "platform/monitor.h"
#include "platform/system_manager.h"

unsigned long FlashTimeSource() {
    if (g_ExternalTimeStamp != 0) {
        unsigned long t = g_ExternalTimeStamp;
        // One-shot: the next call falls back to the clock.
        g_ExternalTimeStamp = 0;
        return t;
    }
    return static_cast<unsigned long>(static_cast<uint32_t>(g_Peripheral.Clock().GetGMTime(false)));
}

char* FlashTimeFormat(unsigned long time, char* buffer, int size) {
    if (!buffer || size <= 0) return buffer;
    // The text is 17 characters plus the terminator, hence 18; the cast lets a sign-extended -1
    // match too.
    if (size < 18 || uint32_t(time) == 0xFFFFFFFFu) {
        buffer[0] = 0;
        return buffer;
    }
    struct tm t {};
    utc_breakdown(int64_t(uint32_t(time)), &t);
    std::snprintf(buffer, size_t(size), "%02d/%02d/%04d %02d:%02d\n", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
                  t.tm_hour, t.tm_min);
    return buffer;
}

int fw::puts(const char* text) {
    if (!text) return 0;
    for (const char* p = text; *p; p++) mon_putchar(*p);
    return 1;
}
