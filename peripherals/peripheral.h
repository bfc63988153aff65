// The CAN peripherals and the services beside them, in one object built at
// start-up. Only the clock is here so far.
#pragma once

#include <cstdint>

#include "platform/clock.h"

class CPeripheral {
public:
    virtual ~CPeripheral() = default;

    // Sends a poll to one node (kind 1-6); other kinds send nothing.
    void Poll(uint8_t kind, uint32_t id, uint8_t command, uint8_t argument);

    CClock& Clock() { return m_clock; }

private:
    CClock m_clock;
};

extern CPeripheral g_Peripheral;
