// The TCP server pool and the UDP slot, created by the network set-up once
// the IP instance exists. The transports define these (comms/tcp_server.cpp,
// comms/udp_driver.cpp); an image without one gets the set-up's do-nothing
// stand-in.
#pragma once

#include "nx_api.h"

// Ten server stacks of 20,048 bytes in `stack_area`; the mutex's status.
UINT server_thread_initialize(NX_IP* ip, void* stack_area, NX_PACKET_POOL* pool);
// A 2,048-byte stack for "udp thread"; the mutex's status.
UINT udp_thread_initialize(NX_IP* ip, void* stack, NX_PACKET_POOL* pool);
