// The web client: one TCP socket and the state of the request under way;
// the request itself is written by its caller over the socket.
#include <cstring>

#include "net_core.h"

using namespace sim::net;

extern "C" {

// Wraps one TCP socket as a client whose id field marks it as live: create writes the id last,
// delete zeroes it, and the other calls refuse a client without it. A response is read packet by
// packet, starting with the one parked in nx_http_client_first_packet and then straight from the
// socket. Reading needs the GET state, while create leaves READY, so the request has to move the
// state on first.
UINT nx_http_client_create(NX_HTTP_CLIENT* client, const CHAR* name, NX_IP* ip, NX_PACKET_POOL* pool,
                           ULONG window_size) {
    if (!client || !ip_impl(ip) || !pool) return NX_PTR_ERROR;
    // The id is read before the block is cleared, so the caller's memory must not already hold
    // that value.
    if (client->nx_http_client_id == NX_HTTP_CLIENT_ID) return NX_PTR_ERROR;  // made already
    std::memset(client, 0, sizeof *client);
    UINT s = nx_tcp_socket_create(ip, &client->nx_http_client_socket, name, NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128,
                                  window_size, nullptr, nullptr);
    if (s != NX_SUCCESS) return s;
    client->impl = client;
    client->nx_http_client_name = name;
    client->nx_http_client_ip_ptr = ip;
    client->nx_http_client_packet_pool_ptr = pool;
    client->nx_http_client_state = NX_HTTP_CLIENT_READY;
    client->nx_http_client_id = NX_HTTP_CLIENT_ID;
    return NX_SUCCESS;
}

UINT nx_http_client_delete(NX_HTTP_CLIENT* client) {
    if (!client || client->nx_http_client_id != NX_HTTP_CLIENT_ID) return NX_PTR_ERROR;
    // A packet still parked here belongs to the client; one handed out by get_packet is the
    // caller's to release.
    if (client->nx_http_client_first_packet) nx_packet_release(client->nx_http_client_first_packet);
    nx_tcp_socket_disconnect(&client->nx_http_client_socket, NX_NO_WAIT);
    if (client->nx_http_client_socket.nx_tcp_socket_port) nx_tcp_client_socket_unbind(&client->nx_http_client_socket);
    nx_tcp_socket_delete(&client->nx_http_client_socket);
    client->nx_http_client_id = 0;
    client->impl = nullptr;
    return NX_SUCCESS;
}

UINT nx_http_client_get_packet(NX_HTTP_CLIENT* client, NX_PACKET** packet, ULONG wait_option) {
    if (!client || client->nx_http_client_id != NX_HTTP_CLIENT_ID || !packet) return NX_PTR_ERROR;
    *packet = nullptr;
    if (client->nx_http_client_state != NX_HTTP_CLIENT_GET) return NX_HTTP_NOT_READY;
    if (client->nx_http_client_first_packet) {
        *packet = client->nx_http_client_first_packet;
        // Clearing the field passes ownership on; otherwise the next call would return the same
        // packet again.
        client->nx_http_client_first_packet = nullptr;
        client->nx_http_client_actual_bytes_received += (*packet)->nx_packet_length;
        return NX_SUCCESS;
    }
    // A total of 0 turns this check off. With a total of 1000 and packets of 600 and 400, the
    // third call fails here without touching the socket.
    if (client->nx_http_client_total_receive_bytes &&
        client->nx_http_client_actual_bytes_received >= client->nx_http_client_total_receive_bytes)
        return NX_HTTP_FAILED;  // the body is complete
    UINT s = nx_tcp_socket_receive(&client->nx_http_client_socket, packet, wait_option);
    if (s != NX_SUCCESS) return s;
    client->nx_http_client_actual_bytes_received += (*packet)->nx_packet_length;
    return NX_SUCCESS;
}

}  // extern "C"
