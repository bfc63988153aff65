// The check every frame from the board passes before the user-mode network
// sees it, and the rewrite of the answers coming back. The board reaches
// only the host's loopback: frames to the address standing for the host,
// ARP and DHCP pass; lookups to the DNS address are turned towards a DNS
// server on 127.0.0.1; everything else is dropped. Pure frame handling, no
// sockets: the wire and its tests and fuzz target share it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim::wire {

struct FilterAddresses {
    uint32_t host = 0;            // stands for 127.0.0.1 (host byte order)
    uint32_t dns = 0;             // the DNS address the board is told of
    uint16_t dns_host_port = 53;  // where lookups go on 127.0.0.1
};

enum class Verdict { Pass, Rewritten, Dropped };

struct Outcome {
    Verdict verdict = Verdict::Dropped;
    // Of a dropped frame, for its log line: the frame's type (0 when too
    // short to have one) and its IPv4 destination (0 when it has none).
    uint16_t ethertype = 0;
    uint32_t destination = 0;
    bool malformed = false;  // an IPv4 header that does not hold together
};

class FrameFilter {
public:
    explicit FrameFilter(const FilterAddresses& addresses) : a_(addresses) {}
    // A frame the board sent (Ethernet header first, no frame check
    // sequence): left alone, rewritten in place, or to be dropped.
    Outcome outgoing(uint8_t* frame, size_t length);
    // A frame for the board: the answer to a lookup outgoing() turned is
    // turned back in place so that it comes from the DNS address; true then.
    bool incoming(uint8_t* frame, size_t length);

private:
    // The board's ports that sent lookups (so that the host's own answers
    // on the same host port to other board sockets are left alone).
    struct Lookup {
        uint8_t protocol = 0;
        uint16_t port = 0;
    };
    static constexpr size_t kLookups = 64;
    bool looked_up(uint8_t protocol, uint16_t port) const;
    FilterAddresses a_;
    std::array<Lookup, kLookups> lookups_{};
    size_t next_lookup_ = 0;
};

// The Internet checksum of `length` bytes (ones' complement of the ones'
// complement sum), starting from `sum` (a partial sum, e.g. of a pseudo
// header).
uint16_t internet_checksum(const uint8_t* data, size_t length, uint32_t sum = 0);

}  // namespace sim::wire
