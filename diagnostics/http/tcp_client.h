// A small client over the network stack's TCP socket: each call makes one
// request/response exchange with the configured server. It connects from a
// local port taken in turn from 1024-2024, sends the request in chunks of
// at most 1,000 bytes, hands every received packet to the receive callback
// until the callback says the response is complete, and closes. A failed
// step ends the exchange (the close still runs); the caller learns of it
// only through the callback never completing.
#pragma once

#include <atomic>
#include <type_traits>

#include "nx_api.h"
#include "tx_api.h"

// Receives one piece of the response; sets *done to 1 when it is complete.
typedef void (*TCP_CLIENT_RECEIVE_CALLBACK)(UCHAR* data, ULONG length, UINT* done);

struct TCP_CLIENT {
    // First, so that the record is passed wherever a socket is expected
    // (the disconnect callback gets it back as its socket).
    NX_TCP_SOCKET socket;
    NX_IP* ip;
    NX_PACKET_POOL* pool;
    ULONG server_address;  // IPv4, host order
    ULONG server_port;
    TX_SEMAPHORE transmit_semaphore;
    // Set by the stack's thread when the peer ends the connection; cleared
    // at the start of each exchange.
    std::atomic<ULONG> disconnected;
    // The request tcp_client_uses_http sends, set by the user beforehand.
    const UCHAR* header;
    ULONG header_length;
    const UCHAR* body;
    ULONG body_length;
    TCP_CLIENT_RECEIVE_CALLBACK callback;
};
static_assert(std::is_standard_layout_v<TCP_CLIENT>, "the socket must start the record");

// What every internal step returns on failure (0 on success).
constexpr UINT TCP_CLIENT_FAILED = 67;

// Creates the socket and the "transmit semaphore"; `stack` is not used.
// The semaphore's creation status.
UINT tcp_client_initialize(TCP_CLIENT* client, NX_IP* ip, VOID* stack, NX_PACKET_POOL* pool,
                           TCP_CLIENT_RECEIVE_CALLBACK callback);
// Stores the server and unbinds the socket; the local port is not used
// (the local ports rotate, see tcp_client_do_bind).
void tcp_client_configure(TCP_CLIENT* client, UINT local_port, ULONG server_address, UINT server_port);
// One exchange with the stored header and body; nothing without a header.
void tcp_client_uses_http(TCP_CLIENT* client);
// One exchange with `data` as the request; nothing when `length` is 0.
void tcp_client_send_data(TCP_CLIENT* client, const UCHAR* data, ULONG length);
// The socket's disconnect callback, on the stack's thread.
void tcp_client_thread_disconnect_callback(NX_TCP_SOCKET* socket);
// Unused: the client runs on its caller's thread.
void tcp_client_thread_entry(ULONG input);

// The exchange's steps: 0, or TCP_CLIENT_FAILED.
UINT tcp_client_do_bind(TCP_CLIENT* client);
UINT tcp_client_do_open(TCP_CLIENT* client);
UINT tcp_client_do_send(TCP_CLIENT* client, const UCHAR* data, ULONG length);
UINT tcp_client_do_read(TCP_CLIENT* client);
UINT tcp_client_do_close(TCP_CLIENT* client);
