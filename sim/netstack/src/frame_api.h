// The frame data path's versions of the nx_* calls: ip.cpp, tcp.cpp and
// udp.cpp hand over to them when the frame backend is chosen.
#pragma once

#include "nx_api.h"

namespace sim::net::frame {

bool active();

UINT ip_create(NX_IP* ip, const CHAR* name, ULONG address, ULONG mask, NX_PACKET_POOL* pool,
               VOID (*driver)(NX_IP_DRIVER*), VOID* stack, ULONG stack_size, UINT priority);
UINT ip_delete(NX_IP* ip);
void ip_addresses_changed(NX_IP* ip);
// On success the caller owns the packet in response; otherwise response is null once the arguments
// have passed. More than 1400 bytes of data are refused.
UINT icmp_ping(NX_IP* ip, ULONG address, const CHAR* data, ULONG size, NX_PACKET** response, ULONG wait_option);

// Refused while the socket still has a port: unbind, unaccept or unlisten comes first.
UINT tcp_socket_delete(NX_TCP_SOCKET* socket);
UINT tcp_server_socket_listen(NX_IP* ip, UINT port, NX_TCP_SOCKET* socket, UINT queue_maximum,
                              VOID (*listen_callback)(NX_TCP_SOCKET*, UINT port));
// Returns NX_CONNECTION_PENDING when a queued connection was handed to the socket at once; accept
// then completes it.
UINT tcp_server_socket_relisten(NX_IP* ip, UINT port, NX_TCP_SOCKET* socket);
UINT tcp_server_socket_accept(NX_TCP_SOCKET* socket, ULONG wait_option);
UINT tcp_server_socket_unaccept(NX_TCP_SOCKET* socket);
UINT tcp_server_socket_unlisten(NX_IP* ip, UINT port);
UINT tcp_client_socket_bind(NX_TCP_SOCKET* socket, UINT port, ULONG wait_option);
UINT tcp_client_socket_connect(NX_TCP_SOCKET* socket, ULONG address, UINT port, ULONG wait_option);
UINT tcp_client_socket_unbind(NX_TCP_SOCKET* socket);
// Hands out at most one maximum segment per call, in a packet the caller must release.
UINT tcp_socket_receive(NX_TCP_SOCKET* socket, NX_PACKET** packet, ULONG wait_option);
// Takes the packet over on success alone; after an error it still belongs to the caller.
UINT tcp_socket_send(NX_TCP_SOCKET* socket, NX_PACKET* packet, ULONG wait_option);
// Does not wait: lwIP finishes the close by itself and wait_option is ignored.
UINT tcp_socket_disconnect(NX_TCP_SOCKET* socket, ULONG wait_option);
UINT tcp_socket_abort(NX_TCP_SOCKET* socket);

UINT udp_socket_bind(NX_UDP_SOCKET* socket, UINT port, ULONG wait_option);
UINT udp_socket_unbind(NX_UDP_SOCKET* socket);
UINT udp_socket_send(NX_UDP_SOCKET* socket, NX_PACKET* packet, ULONG address, UINT port);

// Forgets every frame object (after kernel_shutdown).
void reset();

}  // namespace sim::net::frame
