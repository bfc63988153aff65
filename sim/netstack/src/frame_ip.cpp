// The IP instance on the frame data path: its creation over the link driver
// and lwIP's interface, and echo requests of its own.
#include <lwip/inet_chksum.h>
#include <lwip/ip_addr.h>
#include <lwip/pbuf.h>
#include <lwip/raw.h>

#include <cstring>

#include "frame_api.h"
#include "frame_core.h"
#include "sim_netstack.h"

namespace sim::net::frame {

UINT ip_create(NX_IP* ip, const CHAR* name, ULONG address, ULONG mask, NX_PACKET_POOL* pool,
               VOID (*driver)(NX_IP_DRIVER*), VOID* stack, ULONG stack_size, UINT priority) {
    if (!ip || !pool || !pool->impl || !driver) return NX_PTR_ERROR;
    IpImpl* impl = make_ip_impl(ip, name, address, mask, pool, driver);
    auto* f = new FrameIp();
    f->ip = ip;
    f->impl = impl;
    impl->frame = f;
    ip->nx_ip_driver_mtu = 0;
    bring_up_link(impl);
    return start_instance(f, stack, stack_size, priority, name);
}

UINT ip_delete(NX_IP* ip) {
    FrameIp* f = frame_of(ip);
    if (!f) return NX_PTR_ERROR;
    IpImpl* impl = f->impl;
    // Comes first, so that the instance is out of use before the signals and objects it works with
    // are destroyed.
    stop_instance(f);
    impl->changed.destroy();
    impl->wake.destroy();
    auto& v = state().ips;
    // Off the shared list before it is deleted, since reset walks that list.
    v.erase(std::remove(v.begin(), v.end(), impl), v.end());
    delete f;
    delete impl;
    ip->impl = nullptr;
    return NX_SUCCESS;
}

namespace {

// Lives on the stack of icmp_ping, with lwIP holding a pointer to it, so the raw pcb has to be
// removed before that function returns.
struct Ping {
    uint16_t id = 0, seq = 0;
    bool answered = false;
    std::vector<uint8_t> data;
    Signal* done = nullptr;
};

// Called by lwIP for incoming ICMP packets, IP header included. Returning 0 leaves the packet to
// lwIP, which must go on handling other ICMP traffic; returning 1 takes it over, and then it has
// to be freed here.
u8_t ping_reply(void* arg, raw_pcb*, pbuf* p, const ip_addr_t*) {
    auto* ping = static_cast<Ping*>(arg);
    // The low four bits count 32-bit words: 5 gives 20 bytes, so the shortest packet accepted is
    // 28 bytes long.
    const u16_t ihl = u16_t((pbuf_get_at(p, 0) & 0x0F) * 4);
    if (ping->answered || p->tot_len < ihl + 8) return 0;
    uint8_t h[8];
    pbuf_copy_partial(p, h, 8, ihl);
    // Only an echo reply with both of our numbers counts; another thread may have its own ping
    // under way.
    if (h[0] != 0 || (h[4] << 8 | h[5]) != ping->id || (h[6] << 8 | h[7]) != ping->seq) return 0;
    ping->data.resize(p->tot_len - ihl - 8u);
    pbuf_copy_partial(p, ping->data.data(), u16_t(ping->data.size()), u16_t(ihl + 8));
    ping->answered = true;
    // Queued and not raised directly, because this runs inside the core, where the kernel must not
    // be called.
    later_raise(ping->done);
    pbuf_free(p);
    return 1;
}

}  // namespace

UINT icmp_ping(NX_IP* ip, ULONG address, const CHAR* data, ULONG size, NX_PACKET** response, ULONG wait_option) {
    FrameIp* f = frame_of(ip);
    if (!f || !response || (!data && size)) return NX_PTR_ERROR;
    *response = nullptr;
    if (!(f->impl->status & NX_IP_ICMP_ENABLED)) return NX_NOT_ENABLED;
    if (!in_thread()) return NX_CALLER_ERROR;
    if (size > 1400) return NX_SIZE_ERROR;
    uint32_t to = 0;
    uint16_t unused = 0;
    if (!wire_destination(address, 0, &to, &unused)) return NX_NO_RESPONSE;
    static uint16_t s_seq = 0;
    Ping ping;
    Signal done;
    done.make("stack echo");
    ping.done = &done;
    // Takes the counter before it is advanced: the first call uses id 0x5A00 with sequence 1, the
    // second 0x5A01 with sequence 2.
    ping.id = uint16_t(0x5A00 | (s_seq & 0xFF));
    ping.seq = ++s_seq;
    raw_pcb* pcb = nullptr;
    {
        // The inner scope ends the core before the wait below; leaving it is also what sends the
        // queued frame on its way.
        Core c;
        pcb = raw_new(IP_PROTO_ICMP);
        if (pcb) {
            raw_bind_netif(pcb, f->nif.get());
            raw_recv(pcb, ping_reply, &ping);
            pbuf* p = pbuf_alloc(PBUF_IP, u16_t(8 + size), PBUF_RAM);
            if (p) {
                auto* m = static_cast<uint8_t*>(p->payload);
                std::memset(m, 0, 8);
                m[0] = 8;
                m[4] = uint8_t(ping.id >> 8);
                m[5] = uint8_t(ping.id);
                m[6] = uint8_t(ping.seq >> 8);
                m[7] = uint8_t(ping.seq);
                if (size) std::memcpy(m + 8, data, size);
                // Summed while the checksum field is still zero from the memset, and after all the
                // other bytes are in place.
                const u16_t sum = inet_chksum(m, u16_t(8 + size));
                std::memcpy(m + 2, &sum, 2);  // already in network order
                ip_addr_t dst = IPADDR4_INIT(lwip_htonl(to));
                raw_sendto(pcb, p, &dst);
                // raw_sendto does not take over the caller's reference, so it is given up here
                // whether or not the send worked.
                pbuf_free(p);
            }
        }
    }
    UINT status = NX_NO_RESPONSE;
    if (pcb) {
        Wait w = wait_for(done, wait_option, [&] { return ping.answered; });
        if (w == Wait::Aborted) status = NX_WAIT_ABORTED;
        // Looked at whatever the wait returned, so an answer that came in just as the time ran out
        // still counts.
        if (ping.answered) {
            NX_PACKET* p = nullptr;
            NX_PACKET_POOL* pool = ip->nx_ip_default_packet_pool;
            if (nx_packet_allocate(pool, &p, NX_ICMP_PACKET, NX_NO_WAIT) != NX_SUCCESS) {
                status = NX_NO_PACKET;
            } else {
                nx_packet_data_append(p, ping.data.data(), ULONG(ping.data.size()), pool, NX_NO_WAIT);
                *response = p;
                status = NX_SUCCESS;
            }
        }
        Core c;
        raw_remove(pcb);
    }
    // A late raise may still be queued for this local signal; it must be forgotten before the
    // signal goes out of scope.
    forget_signal(&done);
    done.destroy();
    return status;
}

void reset() {
    // The kernel is already gone, so the signals and releases that the clean-up leaves behind are
    // dropped. The TCP and UDP parts go before the FrameIp objects, because their connections
    // refer to them.
    discard_pending(true);
    tcp_reset();
    udp_reset();
    ip_reset();
    discard_pending(false);
    for (IpImpl* i : state().ips) {
        delete static_cast<FrameIp*>(i->frame);
        i->frame = nullptr;
    }
}

}  // namespace sim::net::frame
