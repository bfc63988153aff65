// The sign command protocol on a serial port: the serial line layer, the
// data link and, above it, the application layer.
#pragma once

#include "comms/plr_application_layer.h"
#include "comms/plr_data_link_layer.h"
#include "comms/plr_serial_protocol.h"
#include "comms/protocol.h"
#include "comms/z5_serial_driver.h"

class CPlrSerialStack : public CProtocolStack {
public:
    CPlrSerialStack() {
        m_line.SetLayers(&m_link, nullptr);
        m_link.SetLayers(&m_app, &m_line);
        m_link.Configure(1, true, false);
        m_app.SetLayers(nullptr, &m_link);
        // "Comm Tasks" serves the other serial ports too: a slowed login
        // must not sleep it.
        m_app.SetHoldsLogins(true);
    }
    // The application layer first: it abandons a file transfer left idle
    // and answers a held login when due. While one is held the port's input
    // waits in its driver, so nothing overtakes the answer.
    int Poll() override {
        m_app.Poll();
        if (m_app.Holding()) return 0;
        return m_line.Poll() != 0;
    }
    // The driver it reads and writes; a baud-rate request changes its UART.
    void ConfigureDriver(CZ5SerialDriver* driver) {
        m_line.SetDriver(driver);
        m_link.SetSerialDriver(driver);
    }
    CPlrDataLinkLayer& Link() { return m_link; }
    CPlrApplicationLayer& App() { return m_app; }

private:
    CPlrDataLinkLayer m_link;
    CPlrApplicationLayer m_app;
    CPlrSerialProtocol m_line;
};
