// TCP/IP stack interface used by the firmware.
//
// This is the host stand-in's own declaration of the network stack's calls:
// an IP instance, packet pools, ARP, TCP, UDP, ICMP, and the DNS, DHCP and
// web-client add-ons. Behind it the stand-in carries the traffic over host
// sockets on 127.0.0.0/8 (see sim_netstack.h). Control blocks are owned by
// the firmware; `impl` belongs to the stack. The fields named here are the
// ones callers may read.
#pragma once

#include <cstdint>

#include "tx_api.h"

// ---- completion statuses ----
#define NX_SUCCESS 0x00U
#define NX_NO_PACKET 0x01U  // none available, or none arrived in the wait
#define NX_UNDERFLOW 0x02U  // no room in front of the data
#define NX_OVERFLOW 0x03U   // no room behind the data
#define NX_DELETED 0x05U
#define NX_POOL_ERROR 0x06U
#define NX_PTR_ERROR 0x07U  // missing or wrong control block
#define NX_WAIT_ERROR 0x08U
#define NX_SIZE_ERROR 0x09U
#define NX_OPTION_ERROR 0x0AU
#define NX_CALLER_ERROR 0x11U  // called from outside a thread
#define NX_IN_PROGRESS 0x12U   // the operation asked for is already under way
#define NX_NOT_ENABLED 0x14U   // the protocol is not enabled on the instance
#define NX_WAIT_ABORTED 0x1AU  // another thread aborted the wait
#define NX_DNS_BAD_ADDRESS_ERROR 0x21U
#define NX_ALREADY_BOUND 0x22U
#define NX_PORT_UNAVAILABLE 0x23U
#define NX_NOT_BOUND 0x24U
#define NX_NO_RESPONSE 0x29U  // no echo reply in the wait
#define NX_MAX_LISTEN 0x33U
#define NX_DUPLICATE_LISTEN 0x34U
#define NX_NOT_CLOSED 0x35U
#define NX_NOT_LISTEN_STATE 0x36U
#define NX_IN_USE 0x37U
#define NX_NOT_CONNECTED 0x38U
#define NX_WINDOW_OVERFLOW 0x39U
#define NX_ADDRESS_REFUSED 0x3AU  // not a loopback destination: never sent
#define NX_NOT_SUCCESSFUL 0x43U   // the state waited for did not come
#define NX_INVALID_PORT 0x46U
#define NX_CONNECTION_PENDING 0x48U  // relisten: a waiting request was taken
#define NX_TX_QUEUE_DEPTH 0x49U
#define NX_INVALID_PARAMETERS 0x4DU
#define NX_DHCP_ERROR 0x90U  // the DHCP client could not be created
#define NX_DHCP_NOT_STARTED 0x91U
#define NX_DHCP_NO_OPTION 0x92U  // the last answer carries no such option
#define NX_DHCP_ALREADY_STARTED 0x93U
#define NX_DNS_ERROR 0xA0U  // the DNS client could not be created
#define NX_DNS_NO_SERVER 0xA1U
#define NX_DNS_QUERY_FAILED 0xA3U
#define NX_DNS_SERVER_FULL 0xA4U
#define NX_HTTP_ERROR 0xE0U      // 224: bind, connect or packet failed
#define NX_HTTP_FAILED 0xE2U     // 226: send, receive, or a non-2xx answer
#define NX_HTTP_NOT_READY 0xEAU  // 234

// ---- waits, options, header room ----
#define NX_NO_WAIT TX_NO_WAIT
#define NX_WAIT_FOREVER TX_WAIT_FOREVER
#define NX_IP_NORMAL 0x00000000UL
#define NX_FRAGMENT_OKAY 0x00000000UL
#define NX_DONT_FRAGMENT 0x00004000UL
#define NX_ANY_PORT 0U
// Room kept in front of the data of an allocated packet, by its use.
#define NX_PHYSICAL_HEADER 16UL
#define NX_IP_PACKET 36UL
#define NX_UDP_PACKET 44UL
#define NX_ICMP_PACKET 44UL
#define NX_TCP_PACKET 56UL
#define NX_RECEIVE_PACKET 0UL

// ---- IP instance status bits (nx_ip_status_check) ----
#define NX_IP_INITIALIZE_DONE 0x0001UL
#define NX_IP_ADDRESS_RESOLVED 0x0002UL
#define NX_IP_LINK_ENABLED 0x0004UL
#define NX_IP_ARP_ENABLED 0x0008UL
#define NX_IP_UDP_ENABLED 0x0010UL
#define NX_IP_TCP_ENABLED 0x0020UL
#define NX_IP_ICMP_ENABLED 0x0040UL

#define NX_IP_ADDRESS(a, b, c, d) ((ULONG(a) << 24) | (ULONG(b) << 16) | (ULONG(c) << 8) | ULONG(d))

// ---- TCP socket states (nx_tcp_socket_state) ----
#define NX_TCP_CLOSED 1U
#define NX_TCP_LISTEN_STATE 2U
#define NX_TCP_SYN_SENT 3U  // a client's connect under way
#define NX_TCP_SYN_RECEIVED 4U
#define NX_TCP_ESTABLISHED 5U
#define NX_TCP_CLOSE_WAIT 6U

// ---- DHCP client states ----
#define NX_DHCP_STATE_NOT_STARTED 0U
#define NX_DHCP_STATE_BOOT 1U  // asks for the address it had
#define NX_DHCP_STATE_INIT 2U
#define NX_DHCP_STATE_SELECTING 3U
#define NX_DHCP_STATE_REQUESTING 4U
#define NX_DHCP_STATE_BOUND 5U
#define NX_DHCP_STATE_RENEWING 6U
// Options callers read from the last answer.
#define NX_DHCP_OPTION_DNS_SVR 6U
#define NX_DHCP_OPTION_RENEWAL 58U

struct NX_PACKET_POOL;
struct NX_IP;

// One packet of a pool: a header and its payload area. A chain continues
// in nx_packet_next; nx_packet_length counts the whole chain.
struct NX_PACKET {
    NX_PACKET* nx_packet_next;
    NX_PACKET* nx_packet_queue_next;  // the stack's own queues
    NX_PACKET_POOL* nx_packet_pool_owner;
    UCHAR* nx_packet_data_start;
    UCHAR* nx_packet_data_end;
    UCHAR* nx_packet_prepend_ptr;
    UCHAR* nx_packet_append_ptr;
    ULONG nx_packet_length;
    // Received datagrams: the sender (host order).
    ULONG nx_packet_source_ip;
    UINT nx_packet_source_port;
    UINT nx_packet_in_use;
};

struct NX_PACKET_POOL {
    void* impl;
    const CHAR* nx_packet_pool_name;
    ULONG nx_packet_pool_payload_size;
    ULONG nx_packet_pool_total;
    ULONG nx_packet_pool_available;
    ULONG nx_packet_pool_empty_requests;  // allocations that found none free
};

// The link driver's request block (the Ethernet driver's entry).
#define NX_LINK_INITIALIZE 1U
#define NX_LINK_ENABLE 2U
#define NX_LINK_DISABLE 3U
struct NX_IP_DRIVER {
    UINT nx_ip_driver_command;
    UINT nx_ip_driver_status;
    NX_IP* nx_ip_driver_ptr;
    // The frame requests' (nx_ip_driver.h): destination station address,
    // packet, and where a status request puts its answer.
    ULONG nx_ip_driver_physical_address_msw = 0;
    ULONG nx_ip_driver_physical_address_lsw = 0;
    NX_PACKET* nx_ip_driver_packet = nullptr;
    ULONG* nx_ip_driver_return_ptr = nullptr;
};

struct NX_IP {
    void* impl;
    const CHAR* nx_ip_name;
    ULONG nx_ip_address;
    ULONG nx_ip_network_mask;
    ULONG nx_ip_gateway_address;
    NX_PACKET_POOL* nx_ip_default_packet_pool;
    // Set by the link driver at NX_LINK_INITIALIZE: its station address.
    ULONG nx_ip_arp_physical_address_msw;
    ULONG nx_ip_arp_physical_address_lsw;
    UINT nx_ip_driver_link_up;         // set by the link driver at NX_LINK_ENABLE
    ULONG nx_ip_driver_mtu;            // set by a frame driver at NX_LINK_INITIALIZE
    UINT nx_ip_driver_mapping_needed;  // the same: addresses are resolved by ARP
};

struct NX_TCP_SOCKET {
    void* impl;
    const CHAR* nx_tcp_socket_name;
    NX_IP* nx_tcp_socket_ip_ptr;
    UINT nx_tcp_socket_port;   // local port it is attached to; 0 = none
    UINT nx_tcp_socket_state;  // NX_TCP_*
    ULONG nx_tcp_socket_rx_window_default;
    void (*nx_tcp_disconnect_callback)(NX_TCP_SOCKET*);
};

struct NX_UDP_SOCKET {
    void* impl;
    const CHAR* nx_udp_socket_name;
    NX_IP* nx_udp_socket_ip_ptr;
    UINT nx_udp_socket_port;  // 0 = not bound
    ULONG nx_udp_socket_queue_maximum;
    ULONG nx_udp_socket_receive_count;  // datagrams queued now
};

// The DNS client. The memory of its packet pool is registered before it is
// created (nx_dns_set_pool_area); payload memory lives in that area.
// The mark nx_*_set_pool_area leaves in a block it cleared.
#define NX_POOL_AREA_SET 0x41524541U
#define NX_DNS_MAX_SERVERS 5U
#define NX_DNS_PAYLOAD 512UL
#define NX_DNS_PACKET_AREA 556UL
struct NX_DNS {
    void* impl;
    const CHAR* nx_dns_name;
    NX_IP* nx_dns_ip_ptr;
    ULONG nx_dns_server_ip_array[NX_DNS_MAX_SERVERS];
    UINT nx_dns_area_cleared;  // NX_POOL_AREA_SET: nx_dns_set_pool_area cleared the block
    UCHAR* nx_dns_pool_area;
    NX_PACKET_POOL nx_dns_pool;
    NX_UDP_SOCKET nx_dns_socket;
    TX_MUTEX nx_dns_mutex;
    UINT nx_dns_id;  // identifier of the last query
};

// The DHCP client, likewise over a registered area.
#define NX_DHCP_PAYLOAD 720UL
#define NX_DHCP_PACKET_AREA 764UL
#define NX_DHCP_HOST_NAME_MAX 64U
#define NX_DHCP_OPTIONS_MAX 312U
struct NX_DHCP {
    void* impl;
    const CHAR* nx_dhcp_name;
    NX_IP* nx_dhcp_ip_ptr;
    CHAR nx_dhcp_host_name[NX_DHCP_HOST_NAME_MAX];
    UINT nx_dhcp_area_cleared;  // NX_POOL_AREA_SET, as for DNS
    UCHAR* nx_dhcp_pool_area;
    NX_PACKET_POOL nx_dhcp_pool;
    NX_UDP_SOCKET nx_dhcp_socket;
    TX_MUTEX nx_dhcp_mutex;
    TX_TIMER nx_dhcp_timer;
    TX_THREAD nx_dhcp_thread;
    UCHAR nx_dhcp_thread_stack[1024];
    UINT nx_dhcp_state;  // NX_DHCP_STATE_*
    ULONG nx_dhcp_xid;
    ULONG nx_dhcp_ip_address;  // offered or leased
    ULONG nx_dhcp_server_ip;
    ULONG nx_dhcp_network_mask;
    ULONG nx_dhcp_gateway;
    ULONG nx_dhcp_lease_seconds;
    ULONG nx_dhcp_ticks_in_state;  // retransmission pacing
    UINT nx_dhcp_tries;
    UINT nx_dhcp_running;   // started and not stopped
    UINT nx_dhcp_send_now;  // the next message goes out at once
    // The options of the last ACK, as they came (code, length, value...).
    UCHAR nx_dhcp_options[NX_DHCP_OPTIONS_MAX];
    UINT nx_dhcp_options_size;
    void (*nx_dhcp_state_change_callback)(NX_DHCP*, UCHAR new_state);
};

// The web client (HTTP/1.0 over one TCP socket).
#define NX_HTTP_CLIENT_READY 1U
#define NX_HTTP_CLIENT_GET 2U
struct NX_HTTP_CLIENT {
    void* impl;
    const CHAR* nx_http_client_name;
    NX_IP* nx_http_client_ip_ptr;
    NX_PACKET_POOL* nx_http_client_packet_pool_ptr;
    NX_TCP_SOCKET nx_http_client_socket;
    UINT nx_http_client_state;
    NX_PACKET* nx_http_client_first_packet;  // body kept by the request
    ULONG nx_http_client_total_receive_bytes;
    ULONG nx_http_client_actual_bytes_received;
    ULONG nx_http_client_id;  // set while the block is a web client
};
#define NX_HTTP_CLIENT_ID 0x48545450UL

// The names the firmware's interfaces use for the instance and the pool.
typedef NX_IP NX_IP_STRUCT;
typedef NX_PACKET_POOL NX_PACKET_POOL_STRUCT;

extern "C" {

void nx_system_initialize(void);

// ---- packet pools ----
UINT nx_packet_pool_create(NX_PACKET_POOL* pool, const CHAR* name, ULONG payload_size, VOID* memory, ULONG memory_size);
UINT nx_packet_pool_delete(NX_PACKET_POOL* pool);
// `header_room` is one of NX_*_PACKET: data starts that far into the payload.
UINT nx_packet_allocate(NX_PACKET_POOL* pool, NX_PACKET** packet, ULONG header_room, ULONG wait_option);
// Gives the packet and the rest of its chain back to their pools.
UINT nx_packet_release(NX_PACKET* packet);
UINT nx_packet_data_append(NX_PACKET* packet, const VOID* data, ULONG size, NX_PACKET_POOL* pool, ULONG wait_option);
// Copies the whole chain; `size` gets the byte count.
UINT nx_packet_data_retrieve(NX_PACKET* packet, VOID* buffer, ULONG* size);
UINT nx_packet_length_get(NX_PACKET* packet, ULONG* length);

// ---- the IP instance ----
UINT nx_ip_create(NX_IP* ip, const CHAR* name, ULONG address, ULONG mask, NX_PACKET_POOL* pool,
                  VOID (*driver)(NX_IP_DRIVER*), VOID* stack, ULONG stack_size, UINT priority);
UINT nx_ip_delete(NX_IP* ip);
UINT nx_ip_address_get(NX_IP* ip, ULONG* address, ULONG* mask);
UINT nx_ip_address_set(NX_IP* ip, ULONG address, ULONG mask);
UINT nx_ip_gateway_address_set(NX_IP* ip, ULONG address);
// Waits until every bit of `needed` is set; `actual` gets the bits set.
UINT nx_ip_status_check(NX_IP* ip, ULONG needed, ULONG* actual, ULONG wait_option);
UINT nx_arp_enable(NX_IP* ip, VOID* cache, ULONG cache_size);
UINT nx_tcp_enable(NX_IP* ip);
UINT nx_udp_enable(NX_IP* ip);
UINT nx_icmp_enable(NX_IP* ip);
// Echo request with `data`; the reply packet goes to `response`.
UINT nx_icmp_ping(NX_IP* ip, ULONG address, const CHAR* data, ULONG size, NX_PACKET** response, ULONG wait_option);

// ---- TCP ----
UINT nx_tcp_socket_create(NX_IP* ip, NX_TCP_SOCKET* socket, const CHAR* name, ULONG type_of_service, ULONG fragment,
                          UINT time_to_live, ULONG window_size, VOID (*urgent_callback)(NX_TCP_SOCKET*),
                          VOID (*disconnect_callback)(NX_TCP_SOCKET*));
UINT nx_tcp_socket_delete(NX_TCP_SOCKET* socket);
// The listen callback runs on the stack's thread when a request comes in.
UINT nx_tcp_server_socket_listen(NX_IP* ip, UINT port, NX_TCP_SOCKET* socket, UINT queue_maximum,
                                 VOID (*listen_callback)(NX_TCP_SOCKET*, UINT port));
UINT nx_tcp_server_socket_relisten(NX_IP* ip, UINT port, NX_TCP_SOCKET* socket);
UINT nx_tcp_server_socket_accept(NX_TCP_SOCKET* socket, ULONG wait_option);
UINT nx_tcp_server_socket_unaccept(NX_TCP_SOCKET* socket);
UINT nx_tcp_server_socket_unlisten(NX_IP* ip, UINT port);
// A given port held by another socket gives NX_PORT_UNAVAILABLE once the
// wait is over (at once with NX_NO_WAIT); NX_ANY_PORT picks a free one.
UINT nx_tcp_client_socket_bind(NX_TCP_SOCKET* socket, UINT port, ULONG wait_option);
// Waits up to `wait_option` for the connection (NX_TCP_SYN_SENT meanwhile).
UINT nx_tcp_client_socket_connect(NX_TCP_SOCKET* socket, ULONG address, UINT port, ULONG wait_option);
UINT nx_tcp_client_socket_unbind(NX_TCP_SOCKET* socket);
// One received segment per call.
UINT nx_tcp_socket_receive(NX_TCP_SOCKET* socket, NX_PACKET** packet, ULONG wait_option);
// The stack takes the packet on success.
UINT nx_tcp_socket_send(NX_TCP_SOCKET* socket, NX_PACKET* packet, ULONG wait_option);
UINT nx_tcp_socket_disconnect(NX_TCP_SOCKET* socket, ULONG wait_option);
// Ends the connection at once with a reset; the socket stays bound, closed.
UINT nx_tcp_socket_abort(NX_TCP_SOCKET* socket);
// Waits until the socket is in `desired_state`; NX_NOT_SUCCESSFUL if not.
UINT nx_tcp_socket_state_wait(NX_TCP_SOCKET* socket, UINT desired_state, ULONG wait_option);

// ---- UDP ----
UINT nx_udp_socket_create(NX_IP* ip, NX_UDP_SOCKET* socket, const CHAR* name, ULONG type_of_service, ULONG fragment,
                          UINT time_to_live, ULONG queue_maximum);
UINT nx_udp_socket_delete(NX_UDP_SOCKET* socket);
UINT nx_udp_socket_bind(NX_UDP_SOCKET* socket, UINT port, ULONG wait_option);
UINT nx_udp_socket_unbind(NX_UDP_SOCKET* socket);
UINT nx_udp_socket_receive(NX_UDP_SOCKET* socket, NX_PACKET** packet, ULONG wait_option);
UINT nx_udp_socket_send(NX_UDP_SOCKET* socket, NX_PACKET* packet, ULONG address, UINT port);
UINT nx_udp_source_extract(NX_PACKET* packet, ULONG* address, UINT* port);

// ---- DNS client ----
UINT nx_dns_set_pool_area(NX_DNS* dns, UCHAR* area);
UINT nx_dns_create(NX_DNS* dns, NX_IP* ip, const CHAR* name);
UINT nx_dns_delete(NX_DNS* dns);
UINT nx_dns_server_add(NX_DNS* dns, ULONG address);
UINT nx_dns_host_by_name_get(NX_DNS* dns, const UCHAR* name, ULONG* address, ULONG wait_option);

// ---- DHCP client ----
UINT nx_dhcp_set_pool_area(NX_DHCP* dhcp, UCHAR* area);
UINT nx_dhcp_create(NX_DHCP* dhcp, NX_IP* ip, const CHAR* host_name);
UINT nx_dhcp_delete(NX_DHCP* dhcp);
UINT nx_dhcp_start(NX_DHCP* dhcp);
UINT nx_dhcp_stop(NX_DHCP* dhcp);
UINT nx_dhcp_release(NX_DHCP* dhcp);
UINT nx_dhcp_force_renew(NX_DHCP* dhcp);
UINT nx_dhcp_state_change_notify(NX_DHCP* dhcp, VOID (*callback)(NX_DHCP*, UCHAR new_state));
// The option's value from the last answer; `size` in: room, out: bytes.
UINT nx_dhcp_user_option_retrieve(NX_DHCP* dhcp, UINT option, UCHAR* buffer, UINT* size);

// ---- web client ----
UINT nx_http_client_create(NX_HTTP_CLIENT* client, const CHAR* name, NX_IP* ip, NX_PACKET_POOL* pool,
                           ULONG window_size);
UINT nx_http_client_delete(NX_HTTP_CLIENT* client);
// The next packet of the body of the request under way.
UINT nx_http_client_get_packet(NX_HTTP_CLIENT* client, NX_PACKET** packet, ULONG wait_option);

}  // extern "C"
