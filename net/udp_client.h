// A small UDP client: one socket talking to one server address and port,
// as the SNTP client uses it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nx_api.h"

struct udp_client {
    NX_UDP_SOCKET socket{};
    ULONG serverAddress = 0;
    UINT serverPort = 0;
    NX_PACKET_POOL* pool = nullptr;
    // The sender of the last datagram received.
    ULONG senderAddress = 0;
    UINT senderPort = 0;
};

// Creates the socket; the stack's status.
UINT udp_client_initialize(udp_client* c, NX_IP* ip, const CHAR* name, NX_PACKET_POOL* pool, ULONG queue);
// (Re)binds the socket to `localPort` and aims it at the server.
UINT udp_client_configure(udp_client* c, UINT localPort, ULONG server, UINT serverPort);
// `poolWait`: how long to wait for a packet of the pool.
UINT udp_client_send_data(udp_client* c, const uint8_t* data, size_t size, ULONG poolWait);
// Bytes copied (at most `max`; a longer datagram is cut), 0 when nothing
// arrived in the wait.
size_t udp_client_receive_data(udp_client* c, uint8_t* buffer, size_t max, ULONG wait);
