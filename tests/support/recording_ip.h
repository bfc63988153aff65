// The IP instance above the Ethernet driver, as its tests see it: every
// deferred receive is recorded (which entry, the bytes from the packet's
// data on) and the packet given back to its pool at once.
#pragma once

#include <cstdint>
#include <vector>

namespace recording_ip {

struct Received {
    char entry;  // 'I' IP, 'A' ARP, 'R' RARP
    std::vector<uint8_t> bytes;
};

std::vector<Received>& received();

}  // namespace recording_ip
