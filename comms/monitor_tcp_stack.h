// The maintenance console on a TCP connection: the console layer with its
// TCP flag set over a stream transport. The transport's server thread feeds
// it, so polling has nothing to do.
#pragma once

#include "comms/monitor_app_layer.h"
#include "comms/protocol.h"
#include "comms/tcp_server.h"

class CMonitorTcpStack : public CProtocolStack {
public:
    CMonitorTcpStack() {
        m_app.SetTcp(true);
        SetTransport(&m_driver);
    }
    int Poll() override { return 1; }
    // 0 when a server slot listens on the port. The console has no login:
    // it exists only where a port entry asks for it.
    int ConfigureDriver(unsigned short port) {
        int r = m_driver.ConfigureDriver(port);
        m_app.SetTcp(true);
        return r;
    }
    // Wires the console over another transport (its upper layer becomes
    // the console) in place of the server slot.
    void SetTransport(CProtocol* transport) {
        m_app.SetLayers(nullptr, transport);
        if (transport) transport->SetLayers(&m_app, transport->Lower());
    }
    CMonitorAppLayer& App() { return m_app; }
    CServer& Driver() { return m_driver; }

private:
    CServer m_driver;
    CMonitorAppLayer m_app;
};
