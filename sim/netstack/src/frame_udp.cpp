// UDP on the frame data path: a raw lwIP pcb per bound socket; datagrams
// come into packets of the socket's pool as they arrive, as the socket
// data path's do.
#include <lwip/ip_addr.h>
#include <lwip/pbuf.h>
#include <lwip/udp.h>

#include <algorithm>
#include <cstring>

#include "frame_api.h"
#include "frame_core.h"
#include "hw/byteorder.h"
#include "sim_netstack.h"

namespace sim::net::frame {

namespace {

UdpImpl* impl_of(NX_UDP_SOCKET* s) { return s ? static_cast<UdpImpl*>(s->impl) : nullptr; }

// Queues a datagram for the socket (inside the core: nothing is released
// or signalled until it is left).
void queue_datagram(UdpImpl* u, const uint8_t* data, size_t n, uint32_t from, uint16_t from_port) {
    NX_UDP_SOCKET* s = u->socket;
    // Without a pool of its own the socket draws on the instance's default pool, and only then
    // does input_packet get kKeptForSending as its reserve.
    NX_PACKET_POOL* pool = u->rx_pool ? u->rx_pool : s->nx_udp_socket_ip_ptr->nx_ip_default_packet_pool;
    if (u->rx.size() >= s->nx_udp_socket_queue_maximum) {
        // A full queue loses its oldest datagram.
        later_release(u->rx.front());
        u->rx.pop_front();
    }
    // A null packet means the datagram is dropped without any error, and the socket's event is not
    // raised.
    NX_PACKET* p =
        input_packet(pool, NX_UDP_PACKET, packets_for(pool, n, NX_UDP_PACKET), u->rx_pool ? 0 : kKeptForSending);
    if (p) {
        // Room for the whole chain was there: the append cannot fail.
        nx_packet_data_append(p, data, ULONG(n), pool, NX_NO_WAIT);
        // Address and port are expected in host order here; both callers convert before queueing.
        firmware_source(from, from_port, &p->nx_packet_source_ip, &p->nx_packet_source_port);
        u->rx.push_back(p);
        later_raise(&u->event);
    }
    // Taken from the queue's size rather than counted up, so it holds whether a datagram was
    // added, replaced the oldest or was dropped.
    s->nx_udp_socket_receive_count = ULONG(u->rx.size());
}

void received(void* arg, udp_pcb*, pbuf* p, const ip_addr_t* addr, u16_t port) {
    auto* u = static_cast<UdpImpl*>(arg);
    // The pbuf may be a chain; tot_len covers all of it, so the copy is flat and complete.
    std::vector<uint8_t> data(p->tot_len);
    pbuf_copy_partial(p, data.data(), p->tot_len, 0);
    queue_datagram(u, data.data(), data.size(), lwip_ntohl(ip4_addr_get_u32(ip_2_ip4(addr))), port);
    // lwIP hands the pbuf over to the receive callback, which must free it.
    pbuf_free(p);
}

// Unbound sockets hold port 0 and would match it, so callers ask only about non-zero ports.
bool port_taken(NX_UDP_SOCKET* socket, UINT port) {
    for (UdpImpl* o : state().udps)
        if (o->socket != socket && o->socket->nx_udp_socket_ip_ptr == socket->nx_udp_socket_ip_ptr &&
            o->socket->nx_udp_socket_port == port)
            return true;
    return false;
}

}  // namespace

// Delivers an IPv4 datagram, `h` at its IP header, without passing through a pcb. True means a
// socket of this instance has the port, even if nothing was queued; false leaves the datagram to
// the caller. `total` must cover at least the IP and UDP headers.
bool udp_deliver_direct(FrameIp* f, const uint8_t* h, size_t total) {
    // The low nibble counts 32-bit words: 0x45 gives 20 bytes.
    const size_t ihl = size_t(h[0] & 0x0F) * 4;
    const uint16_t dport = bo::get_be16(h, ihl + 2);
    for (UdpImpl* u : state().udps) {
        if (u->socket->nx_udp_socket_ip_ptr != f->ip || u->socket->nx_udp_socket_port != dport) continue;
        // The shorter of the UDP length and the bytes present wins: with a 20-byte header, a total
        // of 46 and a length field of 12, ulen is 12 and 4 bytes are queued, leaving out the
        // padding.
        const size_t ulen = std::min<size_t>(bo::get_be16(h, ihl + 4), total - ihl);
        if (ulen < 8) return true;
        queue_datagram(u, h + ihl + 8, ulen - 8, bo::get_be32(h, 12), bo::get_be16(h, ihl));
        return true;
    }
    return false;
}

UINT udp_socket_bind(NX_UDP_SOCKET* socket, UINT port, ULONG) {
    UdpImpl* u = impl_of(socket);
    FrameIp* f = u ? frame_of(socket->nx_udp_socket_ip_ptr) : nullptr;
    if (!u || !f) return NX_PTR_ERROR;
    if (!(f->impl->status & NX_IP_UDP_ENABLED)) return NX_NOT_ENABLED;
    if (socket->nx_udp_socket_port != 0) return NX_ALREADY_BOUND;
    if (port > 0xFFFF) return NX_INVALID_PORT;
    // Port 0 lets lwIP choose; the number it picked is read back from the pcb below.
    if (port != 0 && port_taken(socket, port)) return NX_PORT_UNAVAILABLE;
    {
        Core c;
        udp_pcb* pcb = udp_new();
        if (!pcb) return NX_PORT_UNAVAILABLE;
        ip_set_option(pcb, SOF_BROADCAST);
        udp_bind_netif(pcb, f->nif.get());
        if (udp_bind(pcb, IP4_ADDR_ANY, u16_t(port)) != ERR_OK) {
            udp_remove(pcb);
            return NX_PORT_UNAVAILABLE;
        }
        udp_recv(pcb, received, u);
        u->pcb = pcb;
        port = pcb->local_port;
    }
    // A non-zero port is what marks the socket bound, so it is set only once nothing can fail any
    // more.
    socket->nx_udp_socket_port = port;
    notify_port(false, uint16_t(port), true);
    return NX_SUCCESS;
}

UINT udp_socket_unbind(NX_UDP_SOCKET* socket) {
    UdpImpl* u = impl_of(socket);
    if (!u) return NX_PTR_ERROR;
    if (socket->nx_udp_socket_port == 0) return NX_NOT_BOUND;
    // The pcb may already be gone after udp_reset; the rest of the unbinding is still needed.
    if (u->pcb) {
        Core c;
        udp_remove(u->pcb);
        u->pcb = nullptr;
    }
    forget_signal(&u->event);
    // Outside the core again, so packets are released directly instead of through later_release.
    for (NX_PACKET* p : u->rx) nx_packet_release(p);
    u->rx.clear();
    socket->nx_udp_socket_receive_count = 0;
    const UINT port = socket->nx_udp_socket_port;
    socket->nx_udp_socket_port = 0;
    notify_port(false, uint16_t(port), false);
    return NX_SUCCESS;
}

// The packet is released only on success; after any error it still belongs to the caller.
UINT udp_socket_send(NX_UDP_SOCKET* socket, NX_PACKET* packet, ULONG address, UINT port) {
    UdpImpl* u = impl_of(socket);
    FrameIp* f = u ? frame_of(socket->nx_udp_socket_ip_ptr) : nullptr;
    if (!u || !f || !packet) return NX_PTR_ERROR;
    if (!u->pcb || socket->nx_udp_socket_port == 0) return NX_NOT_BOUND;
    uint32_t to = 0;
    uint16_t to_port = 0;
    if (!wire_destination(address, port, &to, &to_port)) return NX_ADDRESS_REFUSED;
    std::vector<uint8_t> data;
    for (NX_PACKET* p = packet; p; p = p->nx_packet_next)
        data.insert(data.end(), p->nx_packet_prepend_ptr, p->nx_packet_append_ptr);
    // 65535 less 20 bytes of IP and 8 of UDP header leaves 65507, which also keeps the u16_t casts
    // below exact.
    if (data.size() > 0xFFFF - 28) return NX_SIZE_ERROR;
    // Stays in place if pbuf_alloc fails, so that case takes the same error path.
    err_t e = ERR_MEM;
    {
        Core c;
        if (pbuf* pb = pbuf_alloc(PBUF_TRANSPORT, u16_t(data.size()), PBUF_RAM)) {
            pbuf_take(pb, data.data(), u16_t(data.size()));
            ip_addr_t dst = IPADDR4_INIT(lwip_htonl(to));
            // Always through the instance's own interface: a broadcast from
            // 0.0.0.0 (DHCP) has no route otherwise.
            e = udp_sendto_if(u->pcb, pb, &dst, to_port, f->nif.get());
            pbuf_free(pb);
        }
    }
    if (e != ERR_OK) {
        log("datagram to " + dotted(address) + ":" + std::to_string(port) + " not sent: lwIP error " +
            std::to_string(int(e)));
        return NX_NOT_BOUND;
    }
    nx_packet_release(packet);
    return NX_SUCCESS;
}

// Removes only the pcbs: ports and queued packets stay, so sends report NX_NOT_BOUND and a socket
// must be unbound before it can bind again.
void udp_reset() {
    Core c;
    for (UdpImpl* u : state().udps)
        if (u->pcb) {
            udp_remove(u->pcb);
            u->pcb = nullptr;
        }
}

}  // namespace sim::net::frame
