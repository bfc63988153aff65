// The bottom layer of a stack on the one UDP port the system serves: one
// socket, one thread ("udp thread") that waits for datagrams and hands each
// one up; replies go to the sender of the last datagram.
#pragma once

#include <cstdint>

#include "comms/protocol.h"
#include "nx_api.h"
#include "tx_api.h"

class CUDPDriver : public CProtocol {
public:
    CUDPDriver() = default;
    // Waits for a datagram and hands it up; 0 when the receive failed.
    int Poll() override;
    // To the last sender, split over packets when it must; the length.
    int SendData(uint8_t* data, uint32_t length) override;
    int ProcessData(uint8_t*, uint32_t) override { return -1; }
    // Binds the UDP port for this driver; the event flags' status, or 1
    // when the port could not be bound (a second UDP port among them).
    virtual int ConfigureDriver(unsigned short port);

    void SetSocket(NX_UDP_SOCKET* socket) { m_socket = socket; }

private:
    NX_UDP_SOCKET* m_socket = nullptr;
    UINT m_senderPort = 0;
    ULONG m_senderAddress = 0;
    TX_EVENT_FLAGS_GROUP m_events{};
};

constexpr ULONG kUdpStackSize = 2048;
// Datagrams queued on the socket at most: well below the main pool's
// packets, so that a flood cannot take every packet the replies need.
constexpr ULONG kUdpQueueMaximum = 8;

// The socket and "udp thread" (on a kUdpStackSize-byte stack); the mutex's status.
UINT udp_thread_initialize(NX_IP* ip, void* stack, NX_PACKET_POOL* pool);
// 0 when the socket is bound to `port` and the thread started; 1 otherwise.
UINT udp_thread_listen_setup(UINT port, CUDPDriver* driver);
