// The bottom layer of every stack a host reaches over TCP, and the pool of
// ten server slots behind it: each slot is a listening socket served by a
// thread of its own, which accepts one connection at a time and polls the
// owning driver for as long as the connection lasts.
#pragma once

#include <cstdint>

#include "comms/protocol.h"
#include "nx_api.h"
#include "tx_api.h"

class CServer : public CProtocol {
public:
    CServer() = default;
    // Waits for the next segment of the connection being served (at most
    // the TCP time-out) and hands it up; 0 ends the connection.
    int Poll() override;
    // Sends the block in as many packets as it takes; the length in every
    // case (a send that does not finish in the TCP time-out ends the
    // connection instead).
    int SendData(uint8_t* data, uint32_t length) override;
    int ProcessData(uint8_t*, uint32_t) override { return -1; }
    // 0 when a slot now listens on the port; 1 when none took it, or when
    // this driver already has a port (one connection at a time per stack).
    virtual int ConfigureDriver(unsigned short port);

    // The serving thread's side: a connection begins and ends.
    void Begin(NX_TCP_SOCKET* socket);
    void End();

private:
    NX_TCP_SOCKET* m_socket = nullptr;
    bool m_failed = false;  // a send failed: the connection ends at the next poll
};

// Stacks for the ten server threads.
constexpr int kServerSlots = 10;
constexpr ULONG kServerStackSize = 20048;

// The slot pool. `stack_area` holds ten stacks of kServerStackSize bytes;
// `pool` is the packet pool sends draw from. The mutex's status.
UINT server_thread_initialize(NX_IP* ip, void* stack_area, NX_PACKET_POOL* pool);
// 0 when a free slot listens on `port` for `owner`; 1 otherwise.
UINT server_thread_listen_setup(UINT port, CServer* owner);
// A slot given back by its connection, attached to its port again (a
// connection already waiting counts as success); 0 on success.
UINT server_thread_relisten_setup(UINT port, CServer* owner);
// The TCP server's receive wait, in ticks (net/tcp_timeout.h).
ULONG server_tcp_timeout();
