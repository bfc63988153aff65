/*
 * Sends one HTTP/1.0 request over a new TCP connection and takes the first packet received as the
 * whole answer. On success the client keeps that packet, trimmed to the body, and the connection
 * stays open until http_client_finish is called. A failure after the connection attempt closes it
 * here and leaves the client ready for another try.
 */
#include "net/http_get_start.h"

#include <cstdio>
#include <cstring>

#include "net/dyn_dns_settings.h"
#include "net/dyn_dns_text.h"
#include "platform/base64.h"

namespace {

constexpr size_t kAccountMax = 59;  // user, ':' and password
constexpr ULONG kExpectedBody = 158;
constexpr ULONG kSmallBuffer = 300;

UINT Append(NX_PACKET* p, NX_PACKET_POOL* pool, const char* text, ULONG wait) {
    return nx_packet_data_append(p, text, ULONG(std::strlen(text)), pool, wait);
}

// Undoes connect and bind, in that order. The client's state is left to the caller.
void Drop(NX_HTTP_CLIENT* client, ULONG wait) {
    nx_tcp_socket_disconnect(&client->nx_http_client_socket, wait);
    nx_tcp_client_socket_unbind(&client->nx_http_client_socket);
}

}  // namespace

UINT _nx_http_client_get_start_DNS(NX_HTTP_CLIENT* client, ULONG server, const CHAR* resource, const CHAR* input,
                                   UINT inputSize, const CHAR* user, const CHAR* password, ULONG wait, CHAR* answer) {
    // The caller's buffer needs 6 bytes. Cleared first, it reads as an empty text after any
    // failure before the answer is parsed.
    std::memset(answer, 0, 6);
    if (client->nx_http_client_state != NX_HTTP_CLIENT_READY) return NX_HTTP_NOT_READY;
    bool account = user && password;
    char plain[kAccountMax + 1] = {};
    if (account) {
        size_t u = std::strlen(user), w = std::strlen(password);
        // The colon counts: a user of 20 and a password of 38 make 59 and fit, one more is
        // refused. Nothing is bound yet, so there is nothing to undo.
        if (u + 1 + w > kAccountMax) return NX_HTTP_ERROR;
        std::memcpy(plain, user, u);
        plain[u] = ':';
        std::memcpy(plain + u + 1, password, w);
    }
    NX_TCP_SOCKET* socket = &client->nx_http_client_socket;
    NX_PACKET_POOL* pool = client->nx_http_client_packet_pool_ptr;
    if (nx_tcp_client_socket_bind(socket, NX_ANY_PORT, wait) != NX_SUCCESS) return NX_HTTP_ERROR;
    NX_PACKET* p = nullptr;
    // The packet is allocated only once the connection stands, so a failed connect has none to
    // release.
    if (nx_tcp_client_socket_connect(socket, server, dyndns::kHttpPort, wait) != NX_SUCCESS ||
        nx_packet_allocate(pool, &p, NX_TCP_PACKET, wait) != NX_SUCCESS) {
        Drop(client, wait);
        return NX_HTTP_ERROR;
    }

    bool post = input && inputSize;
    char line[256];
    // NX_SUCCESS is 0, so the results can be OR-ed together and tested once before the send.
    UINT s = Append(p, pool, post ? "POST " : "GET ", wait);
    if (resource[0] != '/' && std::strncmp(resource, "http://", 7) != 0) s |= Append(p, pool, "/", wait);
    s |= Append(p, pool, resource, wait);
    s |= Append(p, pool, " HTTP/1.0 \r\n", wait);
    std::snprintf(line, sizeof line, "Host: %s\r\n", dyndns::kUpdateHost);
    s |= Append(p, pool, line, wait);
    if (account) {
        // At most 59 bytes become 20 groups of 4, 80 characters and the terminator, within the 118
        // here.
        char coded[2 * kAccountMax];
        encode_base64(reinterpret_cast<const unsigned char*>(plain), coded, int(std::strlen(plain)), sizeof coded);
        std::snprintf(line, sizeof line, "Authorization: Basic %s\r\n", coded);
        s |= Append(p, pool, line, wait);
    }
    std::snprintf(line, sizeof line, "User-Agent: %s\r\n", dyndns::kUserAgent);
    s |= Append(p, pool, line, wait);
    if (post) {
        std::snprintf(line, sizeof line, "Content-Length: %u\r\n", inputSize);
        s |= Append(p, pool, line, wait);
    }
    // The empty line ends the headers; the body must follow it directly.
    s |= Append(p, pool, "\r\n", wait);
    if (post) s |= nx_packet_data_append(p, input, inputSize, pool, wait);
    if (s != NX_SUCCESS || nx_tcp_socket_send(socket, p, wait) != NX_SUCCESS) {
        // A packet that was not sent still belongs to this function; after a successful send the
        // stack owns it.
        nx_packet_release(p);
        Drop(client, wait);
        return NX_HTTP_FAILED;
    }

    NX_PACKET* r = nullptr;
    if (nx_tcp_socket_receive(socket, &r, wait) != NX_SUCCESS || !r) {
        Drop(client, wait);
        return NX_HTTP_FAILED;
    }
    // A packet of a small buffer is copied into one of the client's pool.
    if (ULONG(r->nx_packet_data_end - r->nx_packet_data_start) < kSmallBuffer) {
        NX_PACKET* copy = nullptr;
        // When no packet is free, the received one is simply used as it is.
        if (nx_packet_allocate(pool, &copy, NX_TCP_PACKET, wait) == NX_SUCCESS) {
            nx_packet_data_append(copy, r->nx_packet_prepend_ptr, r->nx_packet_length, pool, wait);
            nx_packet_release(r);
            r = copy;
        }
    }
    size_t size = size_t(r->nx_packet_append_ptr - r->nx_packet_prepend_ptr);
    dyndns::HttpAnswer a = dyndns::ParseHttpAnswer(r->nx_packet_prepend_ptr, size);
    // Copied before the success test, so the caller gets the answer's word even with a failure
    // status.
    std::memcpy(answer, a.word, 6);
    // An answer without a body has bodyOffset equal to size and fails too.
    if (!a.success || a.bodyOffset >= size) {
        nx_packet_release(r);
        Drop(client, wait);
        return NX_HTTP_FAILED;
    }
    r->nx_packet_prepend_ptr += a.bodyOffset;
    r->nx_packet_length = ULONG(size - a.bodyOffset);
    // The packet now belongs to the client, and http_client_finish releases it.
    client->nx_http_client_first_packet = r;
    client->nx_http_client_total_receive_bytes = kExpectedBody;
    client->nx_http_client_actual_bytes_received = 0;
    client->nx_http_client_state = NX_HTTP_CLIENT_GET;
    return NX_SUCCESS;
}

UINT _nxe_http_client_get_start_DNS(NX_HTTP_CLIENT* client, ULONG server, const CHAR* resource, const CHAR* input,
                                    UINT inputSize, const CHAR* user, const CHAR* password, ULONG wait, CHAR* answer) {
    if (!client || !resource || !answer || client->nx_http_client_id != NX_HTTP_CLIENT_ID) return NX_PTR_ERROR;
    // The request waits on the network, which only a thread may do.
    if (!tx_thread_identify()) return NX_CALLER_ERROR;
    return _nx_http_client_get_start_DNS(client, server, resource, input, inputSize, user, password, wait, answer);
}

// Ends a successful start. The pointer is cleared after the release so a second call cannot
// release the packet twice, and the ready state lets the next request begin.
void http_client_finish(NX_HTTP_CLIENT* client, ULONG wait) {
    if (client->nx_http_client_first_packet) {
        nx_packet_release(client->nx_http_client_first_packet);
        client->nx_http_client_first_packet = nullptr;
    }
    Drop(client, wait);
    client->nx_http_client_state = NX_HTTP_CLIENT_READY;
}
