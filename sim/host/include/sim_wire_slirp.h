// The user-mode network wire: the board's frames go to a NAT and DHCP
// server inside this process, whose outside is the host's loopback. The
// board sees its gateway and the host on the wire; the host reaches the
// board's listening ports through forwards from 127.0.0.1.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace sim {

// sim_wire.h (sim/board) declares it; the one who makes or destroys a wire
// includes that.
class Wire;

struct SlirpWireOptions {
    // The board's addressing as the monitor's environment gives it at boot
    // (IPADD, NETMASK, GIPADD), host byte order; 0 where it is not set.
    uint32_t board_address = 0;
    uint32_t board_mask = 0;
    uint32_t board_gateway = 0;
    // The board asks for its address by DHCP (then the fields above are 0
    // or only a hint).
    bool dhcp = false;
    // The board's hardware address (ETHERADD, or the board's default).
    uint8_t board_mac[6] = {};
    // The address on the wire that stands for the host (host byte order):
    // what the network stand-in sends loopback destinations to.
    uint32_t host_address = 0x0A000202;  // 10.0.2.2
    // Firmware port -> host port on 127.0.0.1 (--port-map); a port not in
    // the map is forwarded from the same host port number.
    std::map<uint16_t, uint16_t> port_map;
    // The loop hands the heaps' free pages back to the system this often
    // (wall milliseconds; 0: on every pass). libslirp's buffers of
    // connections come and go among live blocks, and their pages would
    // otherwise stay resident.
    uint32_t heap_trim_ms = 1000;
};

// Builds the wire; it carries nothing until start(). Never null.
std::unique_ptr<Wire> make_slirp_wire(const SlirpWireOptions& options);

}  // namespace sim
