// The maintenance console on a TCP connection: the console layer with its
// TCP flag set over a stream transport. The transport's server thread feeds
// it, so polling has nothing to do.
#pragma once

#include "comms/monitor_app_layer.h"
#include "comms/protocol.h"

class CMonitorTcpStack : public CProtocolStack {
public:
    CMonitorTcpStack() { m_app.SetTcp(true); }
    int Poll() override { return 1; }
    // Wires the console over the connection's transport (its upper layer
    // becomes the console).
    void SetTransport(CProtocol* transport) {
        m_app.SetLayers(nullptr, transport);
        if (transport) transport->SetLayers(&m_app, transport->Lower());
    }
    CMonitorAppLayer& App() { return m_app; }

private:
    CMonitorAppLayer m_app;
};
