// A wire between two IP instances of the frame data path: a link driver for
// each side that keeps every frame it sends (header in front), and gives it
// to the other side through the stack's deferred-receive entries, unless
// the test drops it. Tests also inject frames of their own.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "hw/byteorder.h"
#include "nx_ip_driver.h"

namespace framelink {

constexpr uint16_t kTypeIp = 0x0800, kTypeArp = 0x0806;

struct Frame {
    int from;
    std::vector<uint8_t> bytes;  // the whole frame, header first
};

struct Link {
    NX_IP* side[2] = {nullptr, nullptr};
    NX_PACKET_POOL* rx_pool[2] = {nullptr, nullptr};  // the driver's own receive buffers
    std::vector<Frame> sent;
    std::function<bool(const Frame&)> drop;  // true: the frame is lost on the wire
    int not_delivered = 0;                   // no receive buffer free
};
inline Link& link() {
    static Link l;
    return l;
}

inline void mac_of(int side, uint8_t* out) {
    const uint8_t m[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, uint8_t(0x0A + side)};
    std::memcpy(out, m, 6);
}

// Gives a whole frame to `to` as its driver's interrupt handler would.
inline void inject(int to, const std::vector<uint8_t>& frame) {
    Link& l = link();
    NX_PACKET* p = nullptr;
    if (nx_packet_allocate(l.rx_pool[to], &p, NX_RECEIVE_PACKET, NX_NO_WAIT) != NX_SUCCESS) {
        l.not_delivered++;
        return;
    }
    const size_t room = size_t(p->nx_packet_data_end - p->nx_packet_data_start);
    const size_t n = std::min(frame.size(), room);
    if (n) std::memcpy(p->nx_packet_data_start, frame.data(), n);
    const size_t header = n >= 14 ? 14 : 0;
    p->nx_packet_prepend_ptr = p->nx_packet_data_start + header;
    p->nx_packet_append_ptr = p->nx_packet_data_start + n;
    p->nx_packet_length = ULONG(n - header);
    const uint16_t type = header ? bo::get_be16(frame.data(), 12) : kTypeIp;
    if (type == kTypeArp)
        _nx_arp_packet_deferred_receive(l.side[to], p);
    else if (type == kTypeIp)
        _nx_ip_packet_deferred_receive(l.side[to], p);
    else
        _nx_rarp_packet_deferred_receive(l.side[to], p);
}

inline void drive(int side, NX_IP_DRIVER* r) {
    NX_IP* ip = r->nx_ip_driver_ptr;
    r->nx_ip_driver_status = NX_SUCCESS;
    uint8_t dest[6];
    uint16_t type = kTypeIp;
    switch (r->nx_ip_driver_command) {
        case NX_LINK_INITIALIZE: {
            uint8_t m[6];
            mac_of(side, m);
            ip->nx_ip_arp_physical_address_msw = ULONG(m[0]) << 8 | m[1];
            ip->nx_ip_arp_physical_address_lsw = bo::get_be32(m, 2);
            ip->nx_ip_driver_mtu = 1518;
            ip->nx_ip_driver_mapping_needed = 1;
            link().side[side] = ip;
            return;
        }
        case NX_LINK_ENABLE: ip->nx_ip_driver_link_up = 1; return;
        case NX_LINK_DISABLE: ip->nx_ip_driver_link_up = 0; return;
        case NX_LINK_PACKET_BROADCAST: std::memset(dest, 0xFF, 6); break;
        case NX_LINK_ARP_SEND:
            std::memset(dest, 0xFF, 6);
            type = kTypeArp;
            break;
        case NX_LINK_ARP_RESPONSE_SEND: type = kTypeArp; [[fallthrough]];
        case NX_LINK_PACKET_SEND:
            dest[0] = uint8_t(r->nx_ip_driver_physical_address_msw >> 8);
            dest[1] = uint8_t(r->nx_ip_driver_physical_address_msw);
            bo::put_be32(dest, 2, uint32_t(r->nx_ip_driver_physical_address_lsw));
            break;
        default: r->nx_ip_driver_status = NX_UNHANDLED_COMMAND; return;
    }
    NX_PACKET* p = r->nx_ip_driver_packet;
    Frame f{side, std::vector<uint8_t>(14)};
    std::memcpy(f.bytes.data(), dest, 6);
    mac_of(side, f.bytes.data() + 6);
    bo::put_be16(f.bytes.data(), 12, type);
    for (NX_PACKET* q = p; q; q = q->nx_packet_next)
        f.bytes.insert(f.bytes.end(), q->nx_packet_prepend_ptr, q->nx_packet_append_ptr);
    nx_packet_transmit_release(p);
    Link& l = link();
    l.sent.push_back(f);
    if (l.drop && l.drop(f)) return;
    if (l.side[1 - side]) inject(1 - side, f.bytes);
}

inline void driver_a(NX_IP_DRIVER* r) { drive(0, r); }
inline void driver_b(NX_IP_DRIVER* r) { drive(1, r); }

}  // namespace framelink
