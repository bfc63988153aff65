// Display health: the limits its evaluation compares against.
#pragma once

#include <cstdint>

#include "diagnostics/handles_diagnostic_data.h"

class CNotifications : public CHandlesDiagnosticData {
public:
    struct Limits {
        int32_t diagnosticData = 0;
        int32_t displayData = 0;
        int32_t resets = 0;
        int32_t overTemperature = 0;
        int32_t ddComm = 0;
    };
    void SetLimits(const Limits& l) { m_limits = l; }
    const Limits& GetLimits() const { return m_limits; }
    // Start-up of the display health evaluation.
    void Init() {}
    // The maintenance console's tunnel to serial port 2: while open the
    // display-driver diagnostics link sends nothing.
    void SetDDTcpTunnel(bool open) { m_ddTcpTunnel = open ? 1 : 0; }
    bool DDTcpTunnel() const { return m_ddTcpTunnel != 0; }

private:
    Limits m_limits;
    uint8_t m_ddTcpTunnel = 0;
};

extern CNotifications g_DiagDB;
