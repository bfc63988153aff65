/*
 * Answers the IP instance's link requests from memory alone, without touching hardware. The stored
 * station address is copied into the instance at NX_LINK_INITIALIZE, so a later change does not
 * reach it until the next one. Enable and disable only set the link flag, and other commands get
 * NX_OPTION_ERROR.
 */
#include "net/enet_link.h"

#include <cstring>

namespace {
// The address a board has before the monitor's ETHERADD is read.
uint8_t s_mac[6] = {0x00, 0x10, 0xEC, 0x00, 0x00, 0x01};
uint8_t* s_area = nullptr;
}  // namespace

void nx_set_mac_address(const uint8_t mac[6]) { std::memcpy(s_mac, mac, 6); }
void nx_get_mac_address(uint8_t mac[6]) { std::memcpy(mac, s_mac, 6); }
void nx_set_speed(uint32_t, uint32_t, bool) {}

int nx_set_packet_pool_address(uint8_t* area) {
    s_area = area;
    return area ? 1 : 0;
}

void nx_ppc405_driver(NX_IP_DRIVER* request) {
    NX_IP* ip = request->nx_ip_driver_ptr;
    request->nx_ip_driver_status = NX_SUCCESS;
    switch (request->nx_ip_driver_command) {
        case NX_LINK_INITIALIZE:
            ip->nx_ip_arp_physical_address_msw = ULONG(s_mac[0]) << 8 | s_mac[1];
            ip->nx_ip_arp_physical_address_lsw =
                ULONG(s_mac[2]) << 24 | ULONG(s_mac[3]) << 16 | ULONG(s_mac[4]) << 8 | s_mac[5];
            break;
        case NX_LINK_ENABLE: ip->nx_ip_driver_link_up = 1; break;
        case NX_LINK_DISABLE: ip->nx_ip_driver_link_up = 0; break;
        default: request->nx_ip_driver_status = NX_OPTION_ERROR; break;
    }
}
