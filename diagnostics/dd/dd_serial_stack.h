// The display driver's diagnostics on a serial port: the serial line at the
// bottom, the DD dialogue above it and the diagnostics task on top.
#pragma once

#include "comms/driver_stack.h"
#include "comms/plr_serial_protocol.h"
#include "diagnostics/dd/dd_app_layer.h"
#include "diagnostics/dd/dd_link_layer.h"

class CDDSerialStack : public CDriverStack {
public:
    CDDSerialStack();
    // Non-zero when a character was handled.
    int Poll() override { return m_serial.Poll(); }
    // The driver to the line, then the task's event flags, thread and timer,
    // then the dialogue's event flags: each layer's own kernel objects, made
    // once and never deleted, so the stack lives as long as the system.
    void ConfigureDriver(CSerialDriver* driver) override;

    CDDLinkLayer& Link() { return m_link; }
    CDDAppLayer& App() { return m_app; }

private:
    CDDLinkLayer m_link;
    CDDAppLayer m_app;
    CPlrSerialProtocol m_serial;
};

// The image's one DD stack (one DD link per system).
CDDSerialStack& DDSerialStack();
