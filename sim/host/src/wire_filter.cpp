// The board's frames checked and the DNS lookups turned towards 127.0.0.1.
#include "sim_wire_filter.h"

#include "hw/byteorder.h"

namespace sim::wire {

namespace {

constexpr size_t kEthernet = 14;
constexpr uint16_t kTypeIpv4 = 0x0800, kTypeArp = 0x0806;
constexpr uint8_t kTcp = 6, kUdp = 17;
constexpr uint16_t kDnsPort = 53, kDhcpServerPort = 67;
constexpr uint32_t kBroadcast = 0xFFFFFFFFu;

struct Ipv4 {
    uint8_t* header = nullptr;
    size_t header_length = 0;
    size_t total = 0;  // header and payload, without the frame's padding
    uint8_t protocol = 0;
    uint32_t source = 0, destination = 0;
    bool fragment = false;
    uint8_t* transport() const { return header + header_length; }
    size_t transport_length() const { return total - header_length; }
};

bool parse_ipv4(uint8_t* frame, size_t length, Ipv4* ip) {
    if (length < kEthernet + 20) return false;
    uint8_t* h = frame + kEthernet;
    if ((h[0] >> 4) != 4) return false;
    ip->header = h;
    ip->header_length = size_t(h[0] & 15) * 4;
    ip->total = bo::get_be16(h, 2);
    ip->protocol = h[9];
    ip->source = bo::get_be32(h, 12);
    ip->destination = bo::get_be32(h, 16);
    uint16_t fragment = bo::get_be16(h, 6);
    ip->fragment = (fragment & 0x2000) != 0 || (fragment & 0x1FFF) != 0;
    return ip->header_length >= 20 && ip->total >= ip->header_length && ip->total <= length - kEthernet;
}

// Where the transport's checksum sits, when the segment holds its ports and
// the checksum: 0 otherwise.
size_t checksum_offset(const Ipv4& ip) {
    if (ip.fragment) return 0;
    if (ip.protocol == kUdp && ip.transport_length() >= 8) return 6;
    if (ip.protocol == kTcp && ip.transport_length() >= 20) return 16;
    return 0;
}

// An incremental checksum update for a 16-bit word changed from `was` to
// `now` (RFC 1624: HC' = ~(~HC + ~m + m')).
uint16_t adjusted(uint16_t checksum, uint16_t was, uint16_t now) {
    uint32_t sum = uint32_t(uint16_t(~checksum)) + uint16_t(~was) + now;
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

void adjust_field(uint8_t* field, uint16_t was, uint16_t now) {
    bo::put_be16(field, adjusted(bo::get_be16(field), was, now));
}

// Changes one address and one port of a UDP or TCP datagram, keeping both
// checksums right. `address_at` is the address's offset in the IP header,
// `port_at` the port's in the transport header.
void rewrite(const Ipv4& ip, size_t address_at, uint32_t address, size_t port_at, uint16_t port) {
    const size_t sum_at = checksum_offset(ip);
    uint8_t* t = ip.transport();
    const uint32_t old_address = bo::get_be32(ip.header, unsigned(address_at));
    const uint16_t old_port = bo::get_be16(t, unsigned(port_at));
    const uint16_t words_was[2] = {uint16_t(old_address >> 16), uint16_t(old_address)};
    const uint16_t words_now[2] = {uint16_t(address >> 16), uint16_t(address)};
    // A UDP datagram sent without a checksum stays without one.
    const bool transport_sum = !(ip.protocol == kUdp && bo::get_be16(t, unsigned(sum_at)) == 0);
    for (int i = 0; i < 2; i++) {
        adjust_field(ip.header + 10, words_was[i], words_now[i]);
        if (transport_sum) adjust_field(t + sum_at, words_was[i], words_now[i]);
    }
    if (transport_sum) {
        adjust_field(t + sum_at, old_port, port);
        // Zero means "no checksum" in UDP: the same sum is sent as all ones.
        if (ip.protocol == kUdp && bo::get_be16(t, unsigned(sum_at)) == 0) bo::put_be16(t + sum_at, 0xFFFF);
    }
    bo::put_be32(ip.header + address_at, address);
    bo::put_be16(t + port_at, port);
}

}  // namespace

uint16_t internet_checksum(const uint8_t* data, size_t length, uint32_t sum) {
    uint64_t s = sum;
    for (size_t i = 0; i + 1 < length; i += 2) s += bo::get_be16(data + i);
    if (length & 1) s += uint32_t(data[length - 1]) << 8;
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return uint16_t(~s);
}

Outcome FrameFilter::outgoing(uint8_t* frame, size_t length) {
    Outcome out;
    if (length < kEthernet) return out;
    out.ethertype = bo::get_be16(frame, 12);
    if (out.ethertype == kTypeArp) {
        out.verdict = Verdict::Pass;
        return out;
    }
    if (out.ethertype != kTypeIpv4) return out;
    Ipv4 ip;
    if (!parse_ipv4(frame, length, &ip)) {
        out.malformed = true;
        return out;
    }
    out.destination = ip.destination;
    if (ip.destination == a_.host) {
        out.verdict = Verdict::Pass;
        return out;
    }
    const size_t sum_at = checksum_offset(ip);
    const uint16_t destination_port = sum_at ? bo::get_be16(ip.transport(), 2) : 0;
    // The DHCP client's broadcasts, which the user-mode network's server
    // answers (it sends nothing out for them).
    if (ip.destination == kBroadcast && ip.protocol == kUdp && sum_at && destination_port == kDhcpServerPort) {
        out.verdict = Verdict::Pass;
        return out;
    }
    if (a_.dns != 0 && ip.destination == a_.dns && sum_at && destination_port == kDnsPort) {
        const uint16_t board_port = bo::get_be16(ip.transport(), 0);
        if (!looked_up(ip.protocol, board_port)) {
            lookups_[next_lookup_] = {ip.protocol, board_port};
            next_lookup_ = (next_lookup_ + 1) % kLookups;
        }
        rewrite(ip, 16, a_.host, 2, a_.dns_host_port);
        out.verdict = Verdict::Rewritten;
        return out;
    }
    return out;
}

bool FrameFilter::incoming(uint8_t* frame, size_t length) {
    if (a_.dns == 0 || length < kEthernet || bo::get_be16(frame, 12) != kTypeIpv4) return false;
    Ipv4 ip;
    if (!parse_ipv4(frame, length, &ip) || ip.source != a_.host || !checksum_offset(ip)) return false;
    const uint8_t* t = ip.transport();
    if (bo::get_be16(t, 0) != a_.dns_host_port || !looked_up(ip.protocol, bo::get_be16(t, 2))) return false;
    rewrite(ip, 12, a_.dns, 0, kDnsPort);
    return true;
}

bool FrameFilter::looked_up(uint8_t protocol, uint16_t port) const {
    for (const Lookup& l : lookups_)
        if (l.protocol == protocol && l.port == port && l.protocol != 0) return true;
    return false;
}

}  // namespace sim::wire
