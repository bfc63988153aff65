// What a frame driver below the IP instance uses of the stack beyond
// nx_api.h: the remaining driver commands and statuses, and the instance's
// deferred-receive entries that queue a received frame for its thread.
#pragma once

#include "nx_api.h"

#define NX_LINK_PACKET_SEND 0U
#define NX_LINK_PACKET_BROADCAST 4U
#define NX_LINK_ARP_SEND 5U
#define NX_LINK_ARP_RESPONSE_SEND 6U
#define NX_LINK_RARP_SEND 7U
#define NX_LINK_MULTICAST_JOIN 8U
#define NX_LINK_MULTICAST_LEAVE 9U
#define NX_LINK_GET_STATUS 10U

#define NX_NOT_SUCCESSFUL 0x43U
#define NX_UNHANDLED_COMMAND 0x44U

// The packet's data starts at the IP header (the frame header stripped).
void _nx_ip_packet_deferred_receive(NX_IP* ip, NX_PACKET* packet);
// The packet's data starts at the ARP (RARP) message.
void _nx_arp_packet_deferred_receive(NX_IP* ip, NX_PACKET* packet);
void _nx_rarp_packet_deferred_receive(NX_IP* ip, NX_PACKET* packet);

// A sent frame's packet back to its pool.
inline UINT nx_packet_transmit_release(NX_PACKET* packet) { return nx_packet_release(packet); }
