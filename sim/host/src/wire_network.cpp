// The user-mode network's addresses chosen from the board's own.
#include "sim_wire_slirp_network.h"

#include <initializer_list>

namespace sim {

namespace {

constexpr uint32_t kDefaultHost = 0x0A000202u;  // 10.0.2.2
constexpr uint32_t kClassC = 0xFFFFFF00u;

// A mask that leaves room for the board, the host and the DNS address.
bool usable_mask(uint32_t mask) {
    const uint32_t hosts = ~mask;
    return mask != 0 && (hosts & (hosts + 1)) == 0 && hosts >= 7;
}

bool inside(uint32_t address, uint32_t network, uint32_t mask) {
    const uint32_t part = address & ~mask;
    return (address & mask) == network && part != 0 && part != ~mask;
}

// The first of the network's addresses from `preferred` on (in its low
// part) that is none of `taken`.
uint32_t pick(uint32_t network, uint32_t mask, uint32_t preferred, std::initializer_list<uint32_t> taken) {
    for (uint32_t part = preferred; part < ~mask; part++) {
        uint32_t a = network | part;
        bool used = false;
        for (uint32_t t : taken) used = used || t == a;
        if (!used) return a;
    }
    for (uint32_t part = 1; part < preferred; part++) {
        uint32_t a = network | part;
        bool used = false;
        for (uint32_t t : taken) used = used || t == a;
        if (!used) return a;
    }
    return 0;
}

}  // namespace

SlirpNetwork slirp_network(const SlirpWireOptions& o) {
    SlirpNetwork n;
    if (o.dhcp || o.board_address == 0) {
        n.dhcp = true;
        n.mask = kClassC;
        n.host =
            o.host_address && inside(o.host_address, o.host_address & kClassC, kClassC) ? o.host_address : kDefaultHost;
        n.network = n.host & n.mask;
        n.dns = pick(n.network, n.mask, 3, {n.host});
        n.dhcp_start = pick(n.network, n.mask, 15, {n.host, n.dns});
        n.board = n.dhcp_start;
        return n;
    }
    n.board = o.board_address;
    n.mask = usable_mask(o.board_mask) ? o.board_mask : kClassC;
    n.network = n.board & n.mask;
    if (o.board_gateway != n.board && inside(o.board_gateway, n.network, n.mask))
        n.host = o.board_gateway;
    else if (o.host_address != n.board && inside(o.host_address, n.network, n.mask))
        n.host = o.host_address;
    else
        n.host = pick(n.network, n.mask, 2, {n.board});
    n.dns = pick(n.network, n.mask, 3, {n.board, n.host});
    // Not leased (the server stays silent), but the network must hold it.
    n.dhcp_start = pick(n.network, n.mask, 15, {n.board, n.host, n.dns});
    return n;
}

}  // namespace sim
