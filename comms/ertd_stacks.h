// The real-time-data protocol's stacks: the framing layer and the command
// layer over a serial port, a TCP port or the UDP port. Each stack has its
// own layers, so frames arriving on two transports at once never mix.
#pragma once

#include "comms/ertd_command_layer.h"
#include "comms/ertd_trans_layer.h"
#include "comms/plr_serial_protocol.h"
#include "comms/protocol.h"
#include "comms/serial_driver.h"
#include "comms/tcp_server.h"
#include "comms/udp_driver.h"

// Wires transport, framing and command layer bottom-up.
template <class Transport>
class CERTDStack : public CProtocolStack {
public:
    CERTDStack() {
        m_transport.SetLayers(&m_trans, nullptr);
        m_trans.SetLayers(&m_command, &m_transport);
        m_command.SetLayers(nullptr, &m_trans);
    }
    void SetOutlets(CERTDOutlets* outlets) {
        m_trans.SetOutlets(outlets);
        m_command.SetOutlets(outlets);
    }
    CERTDCommandLayer& Command() { return m_command; }
    Transport& Driver() { return m_transport; }

protected:
    Transport m_transport;
    CERTDTransLayer m_trans;
    CERTDCommandLayer m_command;
};

// Polled by "Comm Tasks".
class CERTDSerialStack : public CERTDStack<CPlrSerialProtocol> {
public:
    // Non-zero while more received characters wait.
    int Poll() override { return m_transport.Poll() != 0; }
    void ConfigureDriver(CSerialDriver* driver, unsigned char address) {
        m_command.ConfigureDriver(address);
        m_transport.SetDriver(driver);
    }
};

// Driven by the server thread that accepted the connection.
class CERTDTcpStack : public CERTDStack<CServer> {
public:
    int Poll() override { return 1; }
    // 0 when a server slot listens on the port.
    int ConfigureDriver(unsigned short port, unsigned char address) {
        m_command.ConfigureDriver(address);
        return m_transport.ConfigureDriver(port);
    }
};

// Driven by the "udp thread".
class CERTDUdpStack : public CERTDStack<CUDPDriver> {
public:
    int Poll() override { return 1; }
    // 0 when the port is bound.
    int ConfigureDriver(unsigned short port, unsigned char address) {
        m_command.ConfigureDriver(address);
        return m_transport.ConfigureDriver(port);
    }
};
