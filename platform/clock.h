// The system's one clock. The board clock (through the boot monitor) holds
// local standard time; daylight saving and the time-zone offset are applied
// here. Optionally time is kept from the mains frequency instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "net/sntp_client.h"

// Asks the GPS node for the time; the CAN peripherals, which hold the clock,
// define it (fw_peripherals, linked whole).
void clock_poll_gps_node(uint32_t nodeId);

class CClock {
public:
    CClock();
    virtual ~CClock();

    bool IsDaylightSavings(struct tm* t);
    int GetDSTimeZoneOffset();
    int GetTimeZoneOffset() const { return m_timeZoneOffset; }
    void SetTimeZoneOffset(short minutes) { m_timeZoneOffset = minutes; }
    void EnableDaylightSavings(bool enable);
    bool DaylightSavingsEnabled() const { return m_daylightSavings != 0; }

    int GetLocalTime(struct tm* t, bool unused = false);
    int64_t GetLocalTime(bool unused = false);
    int64_t GetGMTime(bool unused = false);
    void GetGMTime(struct tm* t, bool unused = false);
    void SetLTime(struct tm* t);
    void SetGMTime(int64_t gmt);

    int SetClockSource(unsigned char source);
    unsigned char GetClockSource() const { return m_clockSource; }
    unsigned char GetTimingMode() const { return m_timingMode; }
    // The GPS node sets mode 4 when it accepts a time.
    void SetTimingMode(unsigned char mode);
    unsigned char GetMainsReading() const { return m_mainsReading; }
    bool SntpClientOn() const { return m_sntpOn != 0; }
    void SetSntpClientOn(bool on) { m_sntpOn = on ? 1 : 0; }
    CSNTP_Client& Sntp() { return m_sntp; }

    char* StandardTimeName() { return m_standardTimeName; }
    char* SntpPrimary() { return m_sntpPrimary; }
    char* SntpSecondary() { return m_sntpSecondary; }
    static constexpr size_t kStandardTimeNameSize = 110;
    static constexpr size_t kSntpNameSize = 40;

    int64_t Init();
    // What Init's waits for the board clock kick the watchdog with: the
    // display's toggle once start-up installs it (the display sits above the
    // clock), the boot monitor's service until then.
    using WatchdogKick = void (*)();
    static void SetWatchdogKick(WatchdogKick kick);
    void SyncClock();
    void Interrupt();
    int64_t GetStartTime() const { return m_startTime; }
    const struct tm& LastLocalTime() const { return m_lastLocalTime; }

    int GetTimeDateField(int unused, const char* format, char* out, int size, struct tm* t);
    int GetInternetTime();
    void SendTime(struct tm* t);

private:
    void SetBoardClock(int64_t localStandard);
    // Sets the board clock and restarts mains counting from that second.
    void SetStandardTime(int64_t localStandard);
    void CheckCounterRuns();
    void StartMainsCount();
    // Waits for the board clock's seconds to change; false after the limit.
    bool WaitForSecondChange();
    // Lets the mains counter count over one whole board-clock second; false
    // when the board clock does not run.
    bool CountOneSecond();

    static WatchdogKick s_watchdogKick;

    unsigned char m_clockSource = 1;
    unsigned char m_mainsReading = 0;
    unsigned char m_timingMode = 1;
    char m_standardTimeName[kStandardTimeNameSize] = {};
    char m_sntpPrimary[kSntpNameSize] = {};
    char m_sntpSecondary[kSntpNameSize] = {};
    CSNTP_Client m_sntp;
    unsigned char m_sntpOn = 0;
    int64_t m_baseTime = 0;   // local standard seconds when mains counting began
    int64_t m_startTime = 0;  // GMT seconds at the end of Init
    int16_t m_timeZoneOffset = 0;
    unsigned char m_daylightSavings = 1;
    struct tm m_lastLocalTime = {};
    uint32_t m_mainsCount = 0;
};
