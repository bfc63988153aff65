// The CAN peripherals and the services beside them, in one object built at
// start-up, with the "Peripheral Task" that hands received frames to them.
#pragma once

#include <cstdint>

#include "peripherals/address.h"
#include "peripherals/counter.h"
#include "peripherals/dcio_board.h"
#include "peripherals/gps.h"
#include "peripherals/humidity.h"
#include "peripherals/io_manager.h"
#include "peripherals/light.h"
#include "peripherals/module_diagnostics.h"
#include "peripherals/peripheral_services.h"
#include "peripherals/rtd.h"
#include "peripherals/temperature.h"
#include "platform/clock.h"
#include "tx_api.h"

class CPeripheral {
public:
    static constexpr ULONG kFrameEvent = 1;    // set by the CAN interrupt
    static constexpr ULONG kWaitTicks = 1500;  // the task's longest sleep
    static constexpr ULONG kStackBytes = 2048;

    CPeripheral() {
        for (CCounter& c : m_counters) c.Attach(&m_rtd, &m_clock);
    }
    virtual ~CPeripheral() = default;

    // Start-up: the event flags and the task, with the services above.
    UINT Init(const PeripheralServices& services);
    // 1 when a node took the frame (first in a fixed order).
    int Process(uint32_t id, bool remote, uint8_t length, uint8_t* frame);
    // Every frame the controller holds; returns how many were fetched.
    int ProcessWaitingFrames();
    // Sends a poll to one node (kind 1-6); other kinds send nothing.
    void Poll(uint8_t kind, uint32_t id, uint8_t command, uint8_t argument);

    const PeripheralServices& Services() const { return m_services; }
    void SetServices(const PeripheralServices& s) { m_services = s; }
    // Null until Init made them.
    TX_EVENT_FLAGS_GROUP* EventFlags() { return m_eventsMade ? &m_events : nullptr; }

    CTemperature& Temperature() { return m_temperature; }
    CLight& Light() { return m_light; }
    CGPS& GPS() { return m_gps; }
    CDiagnostics& Diagnostics() { return m_diagnostics; }
    CHumidity& Humidity() { return m_humidity; }
    CClock& Clock() { return m_clock; }
    CAddress& Address() { return m_address; }
    CRTD& RTD() { return m_rtd; }
    CIOManager& IOManager() { return m_ioManager; }
    CDcioBoard& IOBoard() { return m_ioBoard; }
    static constexpr int kCounters = 3;
    // Counter 0-2; null for any other number.
    CCounter* Counter(unsigned n) { return n < kCounters ? &m_counters[n] : nullptr; }
    // Bit n - 1 set while counter n may run.
    uint32_t GetCounterRunningMask() const { return m_counterRunning; }
    void SetCounterRunningMask(uint32_t mask) { m_counterRunning = mask; }

private:
    static void PeripheralThreadProc(ULONG self);
    void Log(const char* text);

    CTemperature m_temperature;
    CLight m_light;
    CGPS m_gps;
    CDiagnostics m_diagnostics;
    CHumidity m_humidity;
    CClock m_clock;
    CAddress m_address;
    CRTD m_rtd;
    CIOManager m_ioManager;
    COnBoardTemperature m_onBoardTemperature;
    CDcioBoard m_ioBoard;
    CCounter m_counters[kCounters];
    TX_EVENT_FLAGS_GROUP m_events = {};
    TX_THREAD m_thread = {};
    uint32_t m_counterRunning = 0;
    PeripheralServices m_services;
    bool m_eventsMade = false;
};

extern CPeripheral g_Peripheral;
