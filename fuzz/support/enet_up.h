// The Ethernet driver as the IP instance brings it up (power-on state, its
// packet area, initialise and enable), for the targets that feed it frames.
// Returns the free packets of its pool once it is up.
#pragma once

#include <cstdint>

#include "net/enet_driver.h"
#include "net/enet_link.h"
#include "support/check.h"

inline ULONG bring_up_enet_driver(NX_IP* ip, uint8_t* area) {
    nx_enet_power_on();
    nx_set_packet_pool_address(area);
    for (UINT cmd : {NX_LINK_INITIALIZE, NX_LINK_ENABLE}) {
        NX_IP_DRIVER r{};
        r.nx_ip_driver_command = cmd;
        r.nx_ip_driver_ptr = ip;
        nx_ppc405_driver(&r);
        FUZZ_CHECK(r.nx_ip_driver_status == NX_SUCCESS, "driver up");
    }
    return nx_ppc405_record.pool->nx_packet_pool_available;
}
