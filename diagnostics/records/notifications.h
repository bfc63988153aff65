// Display health: the growth of the counters the DDs, their MLCs and modules
// report, graded against configurable limits into one level (1 good, 6, 7,
// 8 critical), with an event log line per violation; and the display
// temperature.
#pragma once

#include <cstdint>
#include <vector>

#include "diagnostics/records/handles_diagnostic_data.h"

class CNotifications : public CHandlesDiagnosticData {
public:
    static constexpr uint8_t kLogType = 21;
    static constexpr std::size_t kLogLineSize = 120;

    struct Limits {
        int32_t diagnosticData = 30;
        int32_t displayData = 60;
        int32_t resets = 4;
        int32_t overTemperature = 30;
        int32_t ddComm = 30;
    };

    CNotifications();
    virtual ~CNotifications() = default;

    void SetLimits(const Limits& l) { m_limits = l; }
    const Limits& GetLimits() const { return m_limits; }

    // Allocates the previous values of every module, MLC and DD.
    void Init();
    void InitArvane4();
    // The first call takes every baseline without logging.
    void SetDBReady();
    uint32_t GetDisplayHealth();
    int32_t GetDisplayTemp();

    uint32_t GetModDisplayDataViolation();
    uint32_t GetModDiagnosticDataViolation();
    uint32_t GetModOverTempViolation();
    uint32_t GetMLCDisplayDataViolation();
    uint32_t GetMLCDiagnosticDataViolation();
    uint32_t GetMLCResetViolation(bool logResets);
    uint32_t GetDDDisplayDataViolation();
    uint32_t GetDDDiagnosticDataViolation();
    uint32_t GetDDResetViolation(bool logResets);
    uint32_t GetDDCommunicationViolation();

    // Violations reach the event log only while set (after a pass that
    // selected a DD).
    void SetLogging(bool on) { m_logging = on ? 1 : 0; }
    bool Logging() const { return m_logging != 0; }
    // The maintenance console's tunnel to serial port 2: while open the
    // display-driver diagnostics link sends nothing.
    void SetDDTcpTunnel(bool open) { m_ddTcpTunnel = open ? 1 : 0; }
    bool DDTcpTunnel() const { return m_ddTcpTunnel != 0; }

    // The level of a rate against a limit: 8, 7, 6, or 1 below a third.
    static uint32_t Grade(uint64_t rate, int32_t limit);
    // The rate of a growth over the ten-minute evaluation.
    static uint64_t Rate(uint64_t delta);

private:
    struct Reset {
        uint32_t time = 0, count = 0;
    };
    struct Counters3 {
        uint32_t v[3] = {};
    };
    struct Counters4 {
        uint32_t v[4] = {};
    };
    // A line of an item graded above 1, while logging.
    void Log(uint32_t grade, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    // Reads a 32-bit value of a block; false when there is none.
    bool Read32(unsigned short dd, unsigned short index, unsigned char level, unsigned char block, unsigned short word,
                uint32_t* v);
    bool Read16(unsigned short dd, unsigned short index, unsigned char level, unsigned char block, unsigned short word,
                uint16_t* v);
    uint32_t ModCounterViolation(std::vector<uint32_t>& previous, unsigned short word, int32_t limit, const char* fmt);
    uint32_t DisplayDataViolation(unsigned char level, const unsigned short words[3], std::vector<Counters3>& previous,
                                  const char* fmt);
    uint32_t DiagnosticDataViolation(unsigned char level, const unsigned short words[3], const char* fmt);
    uint32_t ResetViolation(unsigned char level, const unsigned short words[3], std::vector<Reset>& previous,
                            bool logResets, const char* fmt);
    static int ItemNumber(unsigned char level, int dd, unsigned item);
    // Items of a level in a DD, or with the display link's database
    // selected, of its tables in a port.
    unsigned Items(unsigned char level, unsigned short dd) const;
    // DDs, or the display link's ports.
    unsigned Groups() const;
    unsigned char ModuleLevel() const;
    // The display link's MLC checks. An MLC's four detection counters; false
    // when none holds data.
    bool Av4Detection(unsigned port, unsigned mlc, uint32_t v[4]);
    uint32_t Av4DetectionViolation();
    uint32_t Av4MLCDiagnosticViolation();
    uint32_t Av4MLCResetViolation(bool logResets);

    uint8_t m_logging = 0;
    uint8_t m_ddTcpTunnel = 0;
    std::vector<uint32_t> m_modDisplay, m_modDiagnostic;
    std::vector<uint16_t> m_modStatus;
    std::vector<Reset> m_mlcReset, m_ddReset;
    std::vector<uint32_t> m_ddComm;
    std::vector<Counters3> m_ddDisplay, m_mlcDisplay;
    std::vector<Counters4> m_av4Detection;
    uint8_t m_ready = 0;
    uint8_t m_checksOn = 0;  // the previous values exist
    Limits m_limits;
    char m_logLine[kLogLineSize] = {};
};

extern CNotifications g_DiagDB;
