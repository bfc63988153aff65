/*
 * Keeps local standard time in the board clock and derives GMT, daylight-saving time and Internet
 * beats from it on request. SetLTime and SetGMTime both end in SetStandardTime, which writes the
 * board clock and restarts mains counting together. Init chooses between the board clock and mains
 * timing by counting cycles over one second; after that each SyncClock call adds up the new cycles
 * and rewrites the board clock. A 16-bit read of the mains counter clears it, so every reader
 * affects the running count.
 */
#include "platform/clock.h"

#include <cstdio>
#include <cstring>

#include "hw/board.h"
#include "hw/regs.h"
#include "platform/calendar.h"
#include "platform/monitor.h"
#include "platform/strftime2.h"
#include "tx_api.h"

namespace {

// How long Init waits for the board clock's seconds to change before it
// decides the clock does not run (kernel ticks of 10 ms).
constexpr ULONG kSecondChangeLimitTicks = 300;

constexpr uint32_t kGpsNodeId = 0x42801;

}  // namespace

CClock::WatchdogKick CClock::s_watchdogKick = &mon_watchdog;

CClock::CClock() { m_sntp.SetPollReload(600); }

void CClock::SetWatchdogKick(WatchdogKick kick) { s_watchdogKick = kick ? kick : &mon_watchdog; }

CClock::~CClock() = default;

// A null t means now, read from the board clock. isDST takes the full year and months 1-12, so
// tm_year 107 and tm_mon 9 go in as 2007 and 10.
bool CClock::IsDaylightSavings(struct tm* t) {
    struct tm now;
    if (!t) {
        now = tm{};
        mon_gettime(&now);
        t = &now;
    }
    if (!m_daylightSavings) return false;
    return isDST(unsigned(t->tm_year + 1900), unsigned(t->tm_mon + 1), unsigned(t->tm_mday), unsigned(t->tm_hour)) == 1;
}

int CClock::GetDSTimeZoneOffset() { return m_timeZoneOffset + (IsDaylightSavings(nullptr) ? 60 : 0); }

void CClock::EnableDaylightSavings(bool enable) {
    m_daylightSavings = enable ? 1 : 0;
    daylight = enable ? 1 : 0;  // the runtime library's flag, reported by SendTime
}

int CClock::GetLocalTime(struct tm* t, bool) {
    if (!t) return 0;
    mon_gettime(t);
    if (IsDaylightSavings(t)) {
        // The hour is added in seconds so that the date carries: 23:30 on the 31st becomes 00:30
        // on the 1st.
        utc_breakdown(utc_seconds(*t) + 3600, t);
        t->tm_isdst = 1;
    } else {
        t->tm_isdst = 0;
    }
    m_lastLocalTime = *t;
    return 1;
}

// Unlike the struct tm form this adds no daylight hour; GetGMTime relies on that, since it takes
// off only the zone offset.
int64_t CClock::GetLocalTime(bool) {
    struct tm t = {};
    mon_gettime(&t);
    return utc_seconds(t);
}

int64_t CClock::GetGMTime(bool) { return GetLocalTime(false) - int64_t(m_timeZoneOffset) * 60; }

void CClock::GetGMTime(struct tm* t, bool) {
    if (t) utc_breakdown(GetGMTime(false), t);
}

void CClock::SetBoardClock(int64_t localStandard) {
    struct tm t;
    utc_breakdown(localStandard, &t);
    mon_settime(&t);
}

void CClock::CheckCounterRuns() {
    if (reg_read16(hw::board::kMainsCounter) == 0) mon_printf("clock error!\n\r");
}

void CClock::SetLTime(struct tm* t) {
    if (!t) return;
    struct tm copy = *t;
    copy.tm_isdst = 0;
    SetStandardTime(utc_seconds(copy));
}

void CClock::SetGMTime(int64_t gmt) { SetStandardTime(gmt + int64_t(m_timeZoneOffset) * 60); }

// Base and total must change with the board clock, or the next SyncClock in a mains mode would
// undo the new time. CheckCounterRuns also clears the counter, dropping cycles from before the
// change.
void CClock::SetStandardTime(int64_t localStandard) {
    SetBoardClock(localStandard);
    m_baseTime = localStandard;
    m_mainsCount = 0;
    CheckCounterRuns();
}

int CClock::SetClockSource(unsigned char source) {
    if (source > 5) source = 1;
    m_clockSource = source;
    if (source == 5) m_sntpOn = 1;
    return 1;
}

void CClock::StartMainsCount() {
    // Count from the current second, so that SyncClock moves the clock on
    // from now rather than from whatever base an earlier path left.
    m_baseTime = GetLocalTime(false);
    m_mainsCount = 0;
}

void CClock::SetTimingMode(unsigned char mode) {
    m_timingMode = mode;
    if (mode == 2 || mode == 3) {
        reg_read16(hw::board::kMainsCounter);  // restarts the counter's count
        StartMainsCount();
    }
}

bool CClock::WaitForSecondChange() {
    // Polled once a tick from the schedule task, kicking the watchdog.
    struct tm t = {};
    mon_gettime(&t);
    int first = t.tm_sec;
    ULONG start = tx_time_get();
    for (;;) {
        s_watchdogKick();
        tx_thread_sleep(1);
        mon_gettime(&t);
        if (t.tm_sec != first) return true;
        // Unsigned subtraction stays right when the tick count wraps; the wait gives up after
        // about 3 seconds.
        if (tx_time_get() - start >= kSecondChangeLimitTicks) return false;
    }
}

// The first wait finds the start of a second, the read drops the cycles before it, and the second
// wait lets one full second's cycles gather for Init to read.
bool CClock::CountOneSecond() {
    if (!WaitForSecondChange()) return false;
    reg_read16(hw::board::kMainsCounter);  // clears the count at the second's start
    return WaitForSecondChange();
}

int64_t CClock::Init() {
    static const char kNotRunning[] = "clock: board clock not running, timed by the board clock\n\r";
    m_timingMode = m_clockSource;
    mon_enads(0);
    switch (m_clockSource) {
        case 1: m_timingMode = 1; break;
        case 2:
        case 3:
            if (CountOneSecond()) {
                m_mainsReading = uint8_t(reg_read16(hw::board::kMainsCounter));
                StartMainsCount();
                break;
            }
            m_timingMode = 1;
            mon_printf("%s", kNotRunning);
            break;
        default: {
            m_timingMode = 1;
            if (CountOneSecond()) {
                uint8_t cycles = reg_read8(hw::board::kMainsCounterLow);
                m_mainsReading = cycles;
                // About 60 cycles in the second select mode 3 and about 50 mode 2; any other
                // count, such as 0, keeps the board clock's mode 1.
                if (cycles >= 55 && cycles <= 69) {
                    m_timingMode = 3;
                } else if (cycles >= 41 && cycles <= 54) {
                    m_timingMode = 2;
                } else {
                    m_mainsReading = 0;
                }
                if (m_timingMode != 1) StartMainsCount();
            } else {
                mon_printf("%s", kNotRunning);
            }
            clock_poll_gps_node(kGpsNodeId);
            break;
        }
    }
    m_startTime = GetGMTime(false);
    return m_startTime;
}

void CClock::SyncClock() {
    uint16_t cycles = reg_read16(hw::board::kMainsCounter);
    m_mainsReading = uint8_t(cycles);
    m_mainsCount += cycles;
    if (m_timingMode == 3) {
        // Dividing the whole total keeps the part of a second left over: at 60 Hz, 90 cycles put
        // the clock 1 second past the base and the other 30 count toward the next.
        SetBoardClock(m_baseTime + m_mainsCount / 60);
    } else if (m_timingMode == 2) {
        SetBoardClock(m_baseTime + m_mainsCount / 50);
    }
}

// Nothing relies on the clock input's interrupt.
void CClock::Interrupt() {}

int CClock::GetInternetTime() {
    int64_t s = (GetGMTime(false) + 3600) % 86400;
    // The remainder is negative for a time before 1970, so a day brings it into 0-86399. At GMT
    // midnight s is 3600 and the result is 41.
    if (s < 0) s += 86400;
    return int(s * 10 / 864);  // s / 86.4 in whole beats
}

int CClock::GetTimeDateField(int, const char* format, char* out, int size, struct tm* t) {
    if (!format || !out || size <= 0) return 0;
    if (format[0] == '%' && format[1] == 'Q') {
        int n = std::snprintf(out, size_t(size), "%i", GetInternetTime());
        if (n < 0 || n >= size) {
            out[0] = '\0';
            return 0;
        }
        return n;
    }
    return int(strftime2(out, size_t(size), format, t));
}

void CClock::SendTime(struct tm* t) {
    if (!t) return;
    int hour12 = t->tm_hour % 12 == 0 ? 12 : t->tm_hour % 12;
    mon_printf("Seconds = %d\n\r", int(m_mainsCount));
    mon_printf("TIME = %d:%02d:%02d %s DATE = %02d:%02d:%02d DST = %d DSTA = %d\n\r\n\r", hour12, t->tm_min, t->tm_sec,
               t->tm_hour < 12 ? "AM" : "PM", t->tm_mon + 1, t->tm_mday, t->tm_year - 100, t->tm_isdst, daylight);
}
