// The sign command protocol on a TCP port: the server driver, the data link
// and the application layer. The server threads drive it, not "Comm Tasks".
#pragma once

#include "comms/plr_application_layer.h"
#include "comms/plr_data_link_layer.h"
#include "comms/protocol.h"
#include "comms/tcp_server.h"

class CPlrTcpStack : public CProtocolStack {
public:
    CPlrTcpStack() {
        m_driver.SetLayers(&m_link, nullptr);
        m_link.SetLayers(&m_app, &m_driver);
        m_app.SetLayers(nullptr, &m_link);
        m_link.Configure(1, true, false);
    }
    int Poll() override { return 1; }
    // 0 when a server slot listens on the port. A transfer left open is
    // abandoned after the connection's own idle time-out, read here because
    // the system file sets it before the ports come up.
    int ConfigureDriver(unsigned short port) {
        m_app.Files().SetIdleTicks(server_tcp_timeout());
        return m_driver.ConfigureDriver(port);
    }
    CPlrDataLinkLayer& Link() { return m_link; }
    CPlrApplicationLayer& App() { return m_app; }
    CServer& Driver() { return m_driver; }

private:
    CServer m_driver;
    CPlrDataLinkLayer m_link;
    CPlrApplicationLayer m_app;
};
