// The Ethernet driver's set-up entries and its link entry for the IP
// instance (net/enet_driver.cpp): the station address, the link codes and
// the packet area the network set-up gives it.
#pragma once

#include <cstdint>

#include "nx_api.h"

void nx_set_mac_address(const uint8_t mac[6]);
// Speed and duplex codes, and whether the board has the old FPGA (below 2).
void nx_set_speed(uint32_t speed, uint32_t duplex, bool old_board);
// The driver's packet area; 0 when it was taken.
int nx_set_packet_pool_address(uint8_t* area);
void nx_ppc405_driver(NX_IP_DRIVER* request);

// The station address in use (the default until one is set).
void nx_get_mac_address(uint8_t mac[6]);
