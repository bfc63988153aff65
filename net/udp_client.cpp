/*
 * Wraps one UDP socket and its peer's address. The socket must be created first, then configured,
 * before data is sent; configuring again moves it to another port or server. Received data is
 * copied out, so callers never hold a packet.
 */
#include "net/udp_client.h"

#include <cstring>

UINT udp_client_initialize(udp_client* c, NX_IP* ip, const CHAR* name, NX_PACKET_POOL* pool, ULONG queue) {
    c->pool = pool;
    return nx_udp_socket_create(ip, &c->socket, name, NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, queue);
}

UINT udp_client_configure(udp_client* c, UINT localPort, ULONG server, UINT serverPort) {
    c->serverAddress = server;
    c->serverPort = serverPort;
    // A nonzero port marks a bound socket, which must be unbound before it can be bound again.
    if (c->socket.nx_udp_socket_port) nx_udp_socket_unbind(&c->socket);
    return nx_udp_socket_bind(&c->socket, localPort, NX_NO_WAIT);
}

UINT udp_client_send_data(udp_client* c, const uint8_t* data, size_t size, ULONG poolWait) {
    if (!c->pool) return NX_PTR_ERROR;
    NX_PACKET* p = nullptr;
    UINT s = nx_packet_allocate(c->pool, &p, NX_UDP_PACKET, poolWait);
    if (s != NX_SUCCESS) return s;
    s = nx_packet_data_append(p, data, ULONG(size), c->pool, poolWait);
    if (s == NX_SUCCESS) s = nx_udp_socket_send(&c->socket, p, c->serverAddress, c->serverPort);
    // A successful send passes the packet to the stack; after a failed append or send it is still
    // ours and must go back to the pool.
    if (s != NX_SUCCESS) nx_packet_release(p);
    return s;
}

size_t udp_client_receive_data(udp_client* c, uint8_t* buffer, size_t max, ULONG wait) {
    NX_PACKET* p = nullptr;
    if (nx_udp_socket_receive(&c->socket, &p, wait) != NX_SUCCESS || !p) return 0;
    nx_udp_source_extract(p, &c->senderAddress, &c->senderPort);
    size_t n = 0;
    for (NX_PACKET* q = p; q && n < max; q = q->nx_packet_next) {
        size_t part = size_t(q->nx_packet_append_ptr - q->nx_packet_prepend_ptr);
        // A datagram may span chained packets: with max 48 and parts of 40 and 20 bytes, 40 and
        // then 8 are copied.
        if (part > max - n) part = max - n;
        std::memcpy(buffer + n, q->nx_packet_prepend_ptr, part);
        n += part;
    }
    nx_packet_release(p);
    return n;
}
