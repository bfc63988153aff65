// Ethernet frames a test sends on a wire as the board would, and a reader
// of those that come back. Checksums are computed here on their own, so
// that a test catches a wire that gets them wrong.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "hw/byteorder.h"

namespace frames {

using Frame = std::vector<uint8_t>;

// Bit 1 of the first byte marks a locally administered address, so it matches no manufacturer's
// range.
inline constexpr uint8_t kBoardMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x15};
inline constexpr uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr uint16_t kIpv4 = 0x0800, kArp = 0x0806, kIpv6 = 0x86DD;
inline constexpr uint8_t kIcmp = 1, kTcp = 6, kUdp = 17;
inline constexpr uint8_t kSyn = 0x02, kAck = 0x10;

// Gives a plain number, first part highest: ip(10, 0, 0, 1) is 0x0A000001. put_be32 brings it into
// wire order.
inline constexpr uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d;
}

// Ones' complement sum of big-endian 16-bit words, with sum as the start value. An odd last byte
// counts as the high half of a word padded with zero. Bytes 45 00 00 1C add up to 0x451C and give
// 0xBAE3. Run over data that already holds its right checksum, it gives 0, which parse relies on.
inline uint16_t checksum(const uint8_t* p, size_t n, uint32_t sum = 0) {
    for (size_t i = 0; i < n; i++) sum += (i & 1) ? p[i] : uint32_t(p[i]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// The pseudo header's sum for a UDP or TCP segment.
inline uint32_t pseudo_sum(uint32_t src, uint32_t dst, uint8_t protocol, size_t length) {
    // Left unfolded, since checksum folds the carries at its end.
    return (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF) + protocol + uint32_t(length);
}

// Adds neither padding nor a frame check sequence: an empty payload gives 14 bytes.
inline Frame ethernet(uint16_t type, const Frame& payload = {}, const uint8_t* dst = kBroadcastMac) {
    Frame f(14 + payload.size());
    std::memcpy(f.data(), dst, 6);
    std::memcpy(f.data() + 6, kBoardMac, 6);
    bo::put_be16(f.data(), 12, type);
    if (!payload.empty()) std::memcpy(f.data() + 14, payload.data(), payload.size());
    return f;
}

inline Frame arp_request(uint32_t sender, uint32_t target) {
    Frame a(28, 0);
    // Ethernet and IPv4 with address lengths 6 and 4, operation 1 for a request. The target's
    // hardware address stays zero, as it is what the request asks for.
    const uint8_t head[8] = {0, 1, 8, 0, 6, 4, 0, 1};
    std::memcpy(a.data(), head, 8);
    std::memcpy(a.data() + 8, kBoardMac, 6);
    bo::put_be32(a.data(), 14, sender);
    bo::put_be32(a.data(), 24, target);
    return ethernet(kArp, a);
}

// An IPv4 frame around `payload` (fragment: the flags and offset word).
inline Frame ipv4(uint32_t src, uint32_t dst, uint8_t protocol, const Frame& payload, uint16_t fragment = 0) {
    Frame h(20 + payload.size(), 0);
    h[0] = 0x45;
    bo::put_be16(h.data(), 2, uint16_t(20 + payload.size()));
    // The same identification in each frame, so fragments with equal addresses and protocol belong
    // to one datagram. The fragment word 0x2000 marks a first piece with more to come, and 0x0001
    // a last piece at byte 8.
    bo::put_be16(h.data(), 4, 0x1234);
    bo::put_be16(h.data(), 6, fragment);
    h[8] = 64;
    h[9] = protocol;
    bo::put_be32(h.data(), 12, src);
    bo::put_be32(h.data(), 16, dst);
    // Comes after the other header fields and while its own field is still zero, or the sum would
    // be wrong.
    bo::put_be16(h.data(), 10, checksum(h.data(), 20));
    if (!payload.empty()) std::memcpy(h.data() + 20, payload.data(), payload.size());
    return ethernet(kIpv4, h);
}

inline Frame udp(uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport, const Frame& data,
                 bool with_checksum = true) {
    Frame u(8 + data.size(), 0);
    bo::put_be16(u.data(), 0, sport);
    bo::put_be16(u.data(), 2, dport);
    bo::put_be16(u.data(), 4, uint16_t(8 + data.size()));
    if (!data.empty()) std::memcpy(u.data() + 8, data.data(), data.size());
    if (with_checksum) {
        uint16_t s = checksum(u.data(), u.size(), pseudo_sum(src, dst, kUdp, u.size()));
        // In UDP a zero field means no checksum, so a computed 0 goes out as 0xFFFF, its equal in
        // ones' complement.
        bo::put_be16(u.data(), 6, s ? s : 0xFFFF);
    }
    return ipv4(src, dst, kUdp, u);
}

inline Frame tcp(uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport, uint8_t flags, uint32_t seq,
                 uint32_t ack = 0, const Frame& data = {}) {
    Frame t(20 + data.size(), 0);
    bo::put_be16(t.data(), 0, sport);
    bo::put_be16(t.data(), 2, dport);
    bo::put_be32(t.data(), 4, seq);
    bo::put_be32(t.data(), 8, ack);
    // Header length in 32-bit words, in the high half: 5 words are 20 bytes, so no options.
    t[12] = 5 << 4;
    t[13] = flags;
    bo::put_be16(t.data(), 14, 8192);
    if (!data.empty()) std::memcpy(t.data() + 20, data.data(), data.size());
    bo::put_be16(t.data(), 16, checksum(t.data(), t.size(), pseudo_sum(src, dst, kTcp, t.size())));
    return ipv4(src, dst, kTcp, t);
}

// A frame read back: its addresses, ports and whether its checksums hold.
struct Parsed {
    uint16_t type = 0;
    uint16_t arp_op = 0;
    uint32_t src = 0, dst = 0;  // IPv4, or ARP's sender and target
    uint8_t protocol = 0;
    uint16_t sport = 0, dport = 0;
    uint8_t tcp_flags = 0;
    // Both stay false where nothing was checked, as for ARP; transport_ok also for protocols other
    // than UDP and TCP.
    bool ip_ok = false, transport_ok = false;
    Frame data;  // the UDP or TCP payload
    uint8_t dst_mac[6] = {};
};

// Stops at the first part that does not fit and returns what it has read so far, so the other
// fields keep their defaults.
inline Parsed parse(const Frame& f) {
    Parsed p;
    if (f.size() < 14) return p;
    std::memcpy(p.dst_mac, f.data(), 6);
    p.type = bo::get_be16(f.data(), 12);
    const uint8_t* b = f.data() + 14;
    const size_t n = f.size() - 14;
    if (p.type == kArp && n >= 28) {
        p.arp_op = bo::get_be16(b, 6);
        p.src = bo::get_be32(b, 14);
        p.dst = bo::get_be32(b, 24);
        return p;
    }
    if (p.type != kIpv4 || n < 20) return p;
    // The payload's end comes from the header's total, not the frame's size, which drops Ethernet
    // padding: a 60-byte frame with total 32 and a 20-byte header leaves 12 bytes.
    const size_t hl = size_t(b[0] & 15) * 4, total = bo::get_be16(b, 2);
    if (hl < 20 || total < hl || total > n) return p;
    p.src = bo::get_be32(b, 12);
    p.dst = bo::get_be32(b, 16);
    p.protocol = b[9];
    p.ip_ok = checksum(b, hl) == 0;
    const uint8_t* t = b + hl;
    const size_t tl = total - hl;
    const uint32_t pseudo = pseudo_sum(p.src, p.dst, p.protocol, tl);
    if (p.protocol == kUdp && tl >= 8) {
        p.sport = bo::get_be16(t, 0);
        p.dport = bo::get_be16(t, 2);
        // A zero field counts as good, since the sender left the checksum out.
        p.transport_ok = bo::get_be16(t, 6) == 0 || checksum(t, tl, pseudo) == 0;
        p.data.assign(t + 8, t + tl);
    } else if (p.protocol == kTcp && tl >= 20) {
        p.sport = bo::get_be16(t, 0);
        p.dport = bo::get_be16(t, 2);
        p.tcp_flags = t[13];
        p.transport_ok = checksum(t, tl, pseudo) == 0;
        const size_t off = size_t(t[12] >> 4) * 4;
        // Skips TCP options. An offset past the segment's end leaves data empty.
        if (off <= tl) p.data.assign(t + off, t + tl);
    }
    return p;
}

}  // namespace frames
