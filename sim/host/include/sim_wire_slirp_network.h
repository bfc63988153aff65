// The user-mode network's addressing as it follows the board, and what a
// running wire reports. Whoever starts the wire hands `host` to the network
// stand-in (sim::net::set_wire_host): it is the address that stands for
// 127.0.0.1 on the wire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_wire_slirp.h"

namespace sim {

// Host byte order throughout.
struct SlirpNetwork {
    uint32_t network = 0, mask = 0;
    uint32_t host = 0;        // stands for the host's 127.0.0.1
    uint32_t dns = 0;         // the DNS address; lookups go to 127.0.0.1
    uint32_t dhcp_start = 0;  // the first address the DHCP server leases
    uint32_t board = 0;       // where host forwards go (the first lease with DHCP)
    bool dhcp = false;        // whether the DHCP server answers
};

// With a static address: the board's network, its gateway as the host
// (else options.host_address when inside the network, else the network's
// .2) and the network's .3 as the DNS address, neither of them the board's
// own. With DHCP: options.host_address's /24 (by default 10.0.2.0/24, host
// .2, DNS .3, leases from .15).
SlirpNetwork slirp_network(const SlirpWireOptions& options);

struct SlirpWireStatus {
    uint64_t passed = 0, rewritten = 0, dropped = 0;  // the board's frames
    std::vector<std::string> lines;                   // its log, the latest 64
    uint64_t heap_trims = 0;                          // the loop's (options.heap_trim_ms)
};
// Of a wire make_slirp_wire made; zeros and no lines for another.
SlirpWireStatus slirp_wire_status(const Wire& wire);

}  // namespace sim
