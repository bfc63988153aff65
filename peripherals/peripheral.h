// The CAN peripherals and the services beside them, in one object built at
// start-up. So far the clock and the settings the configuration gives the nodes.
#pragma once

#include <cstdint>

#include "peripherals/address.h"
#include "peripherals/counter.h"
#include "peripherals/dcio_board.h"
#include "peripherals/io_manager.h"
#include "peripherals/light.h"
#include "peripherals/temperature.h"
#include "platform/clock.h"

class CPeripheral {
public:
    virtual ~CPeripheral() = default;

    // Sends a poll to one node (kind 1-6); other kinds send nothing.
    void Poll(uint8_t kind, uint32_t id, uint8_t command, uint8_t argument);

    // Start-up: the CAN nodes and the peripheral task.
    void Init() {}

    CClock& Clock() { return m_clock; }
    CLight& Light() { return m_light; }
    CTemperature& Temperature() { return m_temperature; }
    CIOManager& IOManager() { return m_ioManager; }
    CDcioBoard& IOBoard() { return m_ioBoard; }
    CAddress& Address() { return m_address; }
    static constexpr int kCounters = 3;
    // Counter 0-2; null for any other number.
    CCounter* Counter(unsigned n) { return n < kCounters ? &m_counters[n] : nullptr; }
    // Bit n - 1 set while counter n may run; the schedule's input trigger reads it.
    uint32_t GetCounterRunningMask() const { return 0; }

private:
    CClock m_clock;
    CLight m_light;
    CTemperature m_temperature;
    CIOManager m_ioManager;
    CDcioBoard m_ioBoard;
    CAddress m_address;
    CCounter m_counters[kCounters];
};

extern CPeripheral g_Peripheral;
