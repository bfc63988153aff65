/*
 * Runs one blocking request and response at a time on the caller's thread. Both public send calls
 * go through exchange, which binds and connects, sends, reads until the callback reports
 * completion, and then closes. The client must be initialized and configured with a server first.
 * The stack reports a lost connection through the disconnected flag, which the send loop polls.
 */
#include "diagnostics/http/tcp_client.h"

#include <algorithm>
#include <cstddef>

namespace {

// The local ports the exchanges take in turn, across every client.
UINT s_next_port = 0;
constexpr UINT kFirstPort = 1024;
constexpr UINT kLastPort = 2024;

constexpr ULONG kChunk = 1000;
// The waits are in ThreadX timer ticks, so their real length depends on the tick rate.
constexpr ULONG kConnectWait = 6000;
constexpr ULONG kReceiveWait = 6000;
constexpr ULONG kDisconnectWait = 6000;
constexpr ULONG kSendWait = 30000;
constexpr ULONG kClosedWait = 30000;
// An empty pool ends the send instead of holding the caller (and its
// mutex) for ever.
constexpr ULONG kPacketWait = 6000;

// Each step runs only if the one before returned 0, while the close runs in every case. The flag
// is cleared before opening so that a disconnect from the previous exchange does not stop this
// one's send.
void exchange(TCP_CLIENT* client, const UCHAR* first, ULONG first_length, const UCHAR* second, ULONG second_length) {
    client->disconnected = 0;
    UINT status = tcp_client_do_open(client);
    if (status == 0) status = tcp_client_do_send(client, first, first_length);
    if (status == 0 && second && second_length != 0) status = tcp_client_do_send(client, second, second_length);
    if (status == 0) tcp_client_do_read(client);
    tcp_client_do_close(client);
}

}  // namespace

static_assert(offsetof(TCP_CLIENT, socket) == 0, "the socket must start the record");

UINT tcp_client_initialize(TCP_CLIENT* client, NX_IP* ip, VOID*, NX_PACKET_POOL* pool,
                           TCP_CLIENT_RECEIVE_CALLBACK callback) {
    client->ip = ip;
    client->pool = pool;
    client->disconnected = 0;
    // Time to live 128, a receive window of 10000 bytes and no urgent-data callback.
    nx_tcp_socket_create(ip, &client->socket, "tcp client socket", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 10000, nullptr,
                         tcp_client_thread_disconnect_callback);
    UINT status = tx_semaphore_create(&client->transmit_semaphore, "transmit semaphore", 0);
    client->callback = callback;
    return status;
}

void tcp_client_configure(TCP_CLIENT* client, UINT, ULONG server_address, UINT server_port) {
    client->server_address = server_address;
    client->server_port = server_port;
    nx_tcp_client_socket_unbind(&client->socket);
}

void tcp_client_uses_http(TCP_CLIENT* client) {
    if (client->header_length == 0) return;
    exchange(client, client->header, client->header_length, client->body, client->body_length);
}

void tcp_client_send_data(TCP_CLIENT* client, const UCHAR* data, ULONG length) {
    if (length == 0) return;
    exchange(client, data, length, nullptr, 0);
}

void tcp_client_thread_disconnect_callback(NX_TCP_SOCKET* socket) {
    // The cast holds because the socket sits at offset 0 of a standard-layout record.
    reinterpret_cast<TCP_CLIENT*>(socket)->disconnected = 1;
}

void tcp_client_thread_entry(ULONG) {}

UINT tcp_client_do_bind(TCP_CLIENT* client) {
    if (s_next_port == 0) s_next_port = kFirstPort;
    // Closing does not unbind, so the port of the previous exchange is still held here and has to
    // be given up before another can be bound.
    nx_tcp_client_socket_unbind(&client->socket);
    for (UINT attempt = 0; attempt < kLastPort - kFirstPort; attempt++) {
        UINT port = s_next_port;
        // The counter moves on before the bind is tried, so a port in use is passed over and the
        // next exchange gets a different one. After 2024 it returns to 1024.
        s_next_port = s_next_port >= kLastPort ? kFirstPort : s_next_port + 1;
        if (nx_tcp_client_socket_bind(&client->socket, port, NX_NO_WAIT) == NX_SUCCESS) return 0;
    }
    return TCP_CLIENT_FAILED;
}

UINT tcp_client_do_open(TCP_CLIENT* client) {
    // Connecting needs a closed socket; one left in another state fails here, and the close in
    // exchange then takes it down.
    if (client->socket.nx_tcp_socket_state != NX_TCP_CLOSED) return TCP_CLIENT_FAILED;
    if (tcp_client_do_bind(client) != 0) return TCP_CLIENT_FAILED;
    if (nx_tcp_client_socket_connect(&client->socket, client->server_address, UINT(client->server_port),
                                     kConnectWait) != NX_SUCCESS)
        return TCP_CLIENT_FAILED;
    return 0;
}

UINT tcp_client_do_send(TCP_CLIENT* client, const UCHAR* data, ULONG length) {
    ULONG sent = 0;
    while (sent < length) {
        // Checked before each chunk, so a peer that hangs up midway ends the send without another
        // packet being allocated.
        if (client->disconnected) return TCP_CLIENT_FAILED;
        NX_PACKET* packet = nullptr;
        if (nx_packet_allocate(client->pool, &packet, NX_TCP_PACKET, kPacketWait) != NX_SUCCESS)
            return TCP_CLIENT_FAILED;
        // A request of 2500 bytes goes out as 1000, 1000 and 500.
        ULONG chunk = std::min(kChunk, length - sent);
        if (nx_packet_data_append(packet, data + sent, chunk, client->pool, kPacketWait) != NX_SUCCESS ||
            nx_tcp_socket_send(&client->socket, packet, kSendWait) != NX_SUCCESS) {
            // The stack owns a packet only after a successful send; on failure it is still ours
            // and must go back to the pool.
            nx_packet_release(packet);
            return TCP_CLIENT_FAILED;
        }
        sent += chunk;
    }
    return 0;
}

UINT tcp_client_do_read(TCP_CLIENT* client) {
    UINT done = 0;
    do {
        NX_PACKET* packet = nullptr;
        // The wait applies to each packet and not to the whole response, so a slow response can
        // take longer than kReceiveWait in total.
        if (nx_tcp_socket_receive(&client->socket, &packet, kReceiveWait) != NX_SUCCESS) return TCP_CLIENT_FAILED;
        // Each piece of a chained packet on its own: the callback sees only
        // bytes that are there.
        for (NX_PACKET* p = packet; p && done != 1; p = p->nx_packet_next)
            client->callback(p->nx_packet_prepend_ptr, ULONG(p->nx_packet_append_ptr - p->nx_packet_prepend_ptr),
                             &done);
        // Frees the whole chain, so the callback must have copied whatever it wants to keep.
        nx_packet_release(packet);
        tx_semaphore_get(&client->transmit_semaphore, TX_NO_WAIT);
    } while (done != 1);
    return 0;
}

UINT tcp_client_do_close(TCP_CLIENT* client) {
    NX_TCP_SOCKET* socket = &client->socket;
    UINT state = socket->nx_tcp_socket_state;
    // Nothing to take down, for instance when no port could be bound.
    if (state == NX_TCP_CLOSED) return 0;
    UINT status = 0;
    // Only these states get a disconnect; for the others it is enough to wait for the closed state
    // below.
    if (state == NX_TCP_SYN_SENT || state == NX_TCP_ESTABLISHED || state == NX_TCP_CLOSE_WAIT) {
        if (nx_tcp_socket_disconnect(socket, kDisconnectWait) != NX_SUCCESS) status = TCP_CLIENT_FAILED;
    }
    // A socket that will not close is ended by the stack, not by writing
    // its state.
    if (nx_tcp_socket_state_wait(socket, NX_TCP_CLOSED, kClosedWait) != NX_SUCCESS) nx_tcp_socket_abort(socket);
    return status;
}
