// The sign's unit addresses: the configured one and the real-time-data one.
#pragma once

#include <cstdint>

#include "platform/monitor.h"

class CAddress {
public:
    virtual ~CAddress() = default;
    void SetConfiguredAddress(uint8_t a) { m_configured = a; }
    uint8_t GetConfiguredAddress() const { return m_configured; }
    // The sign address in use: the configured one while the board's address
    // switch is not at 0, else the switch's.
    uint8_t GetAddress() const {
        uint8_t sw = uint8_t(mon_address() & 0xFF);
        return m_configured && sw ? m_configured : sw;
    }
    void SetRTDAddress(uint8_t a) { m_rtd = a; }
    uint8_t GetRTDAddress() const { return m_rtd; }

private:
    uint8_t m_configured = 0;
    uint8_t m_rtd = 1;
};
