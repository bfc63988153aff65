/*
 * Turns GPS frames from the bus into a clock setting. A time frame and a date frame arrive
 * separately and are gathered in one struct tm; once both are there, the fields are range-checked,
 * turned into UTC seconds and compared with the last accepted time, carried forward by kernel
 * ticks. A time that passes sets the clock and becomes the new reference.
 */
#include "peripherals/gps.h"

#include "peripherals/peripheral.h"
#include "platform/calendar.h"
#include "tx_api.h"

namespace {

constexpr int64_t kMaxDrift = 7200;  // seconds
constexpr uint32_t kTicksPerSecond = 100;

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int days_in(int month0, int year) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month0 == 1 && leap(year) ? 29 : kDays[month0];
}

}  // namespace

void CGPS::Set(uint8_t* payload) {
    CClock& clock = g_Peripheral.Clock();
    uint8_t source = clock.GetClockSource();
    // Bit 0x40 must be set and the clock source must be 0 or GPS; otherwise even the timing mode
    // stays untouched.
    if (!(payload[0] & 0x40) || (source != 0 && source != kTimeSourceGps)) return;
    clock.SetTimingMode(kTimeSourceGps);
    switch (payload[0] & 0x2F) {
        case 1:
            if (timeReceived) {
                timeReceived = 0;
                return;
            }
            time.tm_hour = payload[1];
            time.tm_min = payload[2];
            time.tm_sec = payload[3];
            timeReceived = 1;
            break;
        case 2:
            if (dateReceived) {
                dateReceived = 0;
            } else {
                time.tm_mon = payload[1] - 1;
                time.tm_mday = payload[2];
                time.tm_year = payload[3] + 100;
                time.tm_wday = payload[4] - 1;
                dateReceived = 1;
            }
            if (!timeReceived) return;
            break;
        default:
            if (!timeReceived) return;
            break;
    }
    if (!timeReceived || !dateReceived) return;
    time.tm_isdst = 0;
    // Fields out of range are refused rather than rolled into another date.
    int year = time.tm_year + 1900;
    // The month is tested before days_in uses it as an array index: a month byte of 0 has become
    // -1 by now.
    if (time.tm_hour > 23 || time.tm_min > 59 || time.tm_sec > 59 || time.tm_mon < 0 || time.tm_mon > 11 ||
        time.tm_mday < 1 || time.tm_mday > days_in(time.tm_mon, year)) {
        timeReceived = dateReceived = 0;
        return;
    }
    int64_t t = utc_seconds(year, time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    uint32_t now = uint32_t(tx_time_get());
    // A last time of 0 means none was accepted yet, so the first one is taken without a drift
    // test.
    if (lastGpsTime) {
        // Where the last accepted time stands now: after an outage the
        // receiver's time is still believed.
        int64_t expected = int64_t(lastGpsTime) + int64_t((now - lastGpsTick) / kTicksPerSecond);
        int64_t d = t - expected;
        if (d > kMaxDrift || d < -kMaxDrift) return;
    }
    lastGpsTime = uint32_t(t);
    lastGpsTick = now;
    clock.SetGMTime(t);
    timeReceived = dateReceived = 0;
}
