// The maintenance console on a serial port; also the program-wide debug
// print (WriteString) once a driver is attached.
#pragma once

#include "comms/monitor_app_layer.h"
#include "comms/plr_serial_protocol.h"
#include "comms/protocol.h"
#include "comms/serial_driver.h"

class CMonitorSerialStack : public CProtocolStack {
public:
    CMonitorSerialStack() {
        m_line.SetLayers(&m_app, nullptr);
        m_app.SetLayers(nullptr, &m_line);
    }
    ~CMonitorSerialStack() override;
    // Non-zero when a character was handled.
    int Poll() override { return m_line.Poll(); }
    // Attaches the driver, becomes the debug print and sends the prompt.
    void ConfigureDriver(CSerialDriver* driver);
    // Up to the terminator; nothing without an attached console.
    static void WriteString(const char* text);
    CMonitorAppLayer& App() { return m_app; }

private:
    CMonitorAppLayer m_app;
    CPlrSerialProtocol m_line;
};
