// What the stack's own clients (DNS, DHCP) set on their UDP sockets.
#pragma once

#include <string>

#include "nx_api.h"

namespace sim::net {

// `device`: a host interface to bind to and broadcast on ("" loopback);
// `paced`: answers come from another host process.
void udp_set_device(NX_UDP_SOCKET* socket, const std::string& device, bool paced);
// Received datagrams take packets of this pool.
void udp_set_receive_pool(NX_UDP_SOCKET* socket, NX_PACKET_POOL* pool);

}  // namespace sim::net
