// UDP: each socket is a host datagram socket on 127.0.0.1 at the mapped
// port (the DHCP client's may instead sit on the namespace's interface).
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "frame_api.h"
#include "net_core.h"
#include "sim_netstack.h"
#include "udp_internal.h"

namespace sim::net {

namespace {

// Backs the firmware's UDP socket calls with non-blocking host datagram sockets. Creating a socket
// enters its UdpImpl in state().udps, and binding gives it a host descriptor. pump_udp then moves
// arriving datagrams into the socket's rx queue and raises its event, on which the receive call
// waits. A non-zero nx_udp_socket_port is the mark of a bound socket, so a socket must be unbound
// before it can be deleted. While frame::active() holds, bind, unbind and send are passed to the
// frame code instead.
UdpImpl* impl_of(NX_UDP_SOCKET* s) { return s ? static_cast<UdpImpl*>(s->impl) : nullptr; }

}  // namespace

// Call this before the bind: the device is read when the host socket is opened, and from then on
// it also decides how ports and addresses are translated in both directions. A null or deleted
// socket is ignored.
void udp_set_device(NX_UDP_SOCKET* socket, const std::string& device, bool paced) {
    UdpImpl* u = impl_of(socket);
    if (!u) return;
    u->device = device;
    u->paced = paced;
}

// The pump looks the pool up on each pass, so a change counts from the next one. A null pool goes
// back to the IP instance's default pool, from which input must leave kKeptForSending packets.
void udp_set_receive_pool(NX_UDP_SOCKET* socket, NX_PACKET_POOL* pool) {
    if (UdpImpl* u = impl_of(socket)) u->rx_pool = pool;
}

// Drains one socket completely before the next. It never blocks, so it can be called when nothing
// has arrived.
void pump_udp() {
    for (size_t i = 0; i < state().udps.size(); i++) {
        UdpImpl* u = state().udps[i];
        if (u->fd < 0) continue;
        NX_PACKET_POOL* pool = u->rx_pool ? u->rx_pool : u->socket->nx_udp_socket_ip_ptr->nx_ip_default_packet_pool;
        for (;;) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            // 65536 bytes exceed the largest UDP payload, so no datagram is cut. The buffer is
            // kept between calls to spare an allocation for each datagram.
            static thread_local std::vector<UCHAR> datagram(65536);
            ssize_t n = ::recvfrom(u->fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fl);
            // An error of whatever kind, an empty host queue included, ends this socket's turn. An
            // empty datagram gives n = 0 and still goes on as a packet.
            if (n < 0) break;
            state().moved++;
            // With a maximum of 2 and A, B queued, the arrival of C releases A and leaves B, C.
            // The create call keeps the maximum at 1 or more, so front() has an element here.
            if (u->rx.size() >= u->socket->nx_udp_socket_queue_maximum) {
                // A full queue loses its oldest datagram, whose packets may
                // then hold the new one.
                nx_packet_release(u->rx.front());
                u->rx.pop_front();
                u->socket->nx_udp_socket_receive_count = ULONG(u->rx.size());
            }
            // A datagram larger than one packet arrives as a chain, as the
            // stack hands a reassembled one over. Without packets for all of
            // it, it is lost whole, as the board's receiver drops frames it
            // has no buffer for: input never waits on the host for packets,
            // and the stack goes on with what comes next.
            NX_PACKET* p = input_packet(pool, NX_UDP_PACKET, packets_for(pool, size_t(n), NX_UDP_PACKET),
                                        u->rx_pool ? 0 : kKeptForSending);
            if (!p) continue;
            // A failed append leaves the packet with the pump, which has to release it or the pool
            // would shrink.
            if (nx_packet_data_append(p, datagram.data(), ULONG(n), pool, NX_NO_WAIT) != NX_SUCCESS) {
                nx_packet_release(p);
                continue;
            }
            // Stored in host byte order, which is how nx_udp_source_extract hands it out.
            p->nx_packet_source_ip = ntohl(from.sin_addr.s_addr);
            // On loopback the sender's host port is turned back into the firmware's number for it,
            // so that a reply to this port finds its way through the same mapping. On a device the
            // ports are the real ones.
            p->nx_packet_source_port =
                u->device.empty() ? firmware_port_of(ntohs(from.sin_port)) : ntohs(from.sin_port);
            // The packet is queued before the event is raised, since the receiver's wait tests the
            // queue.
            u->rx.push_back(p);
            u->socket->nx_udp_socket_receive_count = ULONG(u->rx.size());
            u->event.raise();
        }
    }
}

}  // namespace sim::net

using namespace sim::net;

extern "C" {

// The three unnamed parameters have no effect. No host socket exists yet: that is left to the
// bind.
UINT nx_udp_socket_create(NX_IP* ip, NX_UDP_SOCKET* socket, const CHAR* name, ULONG, ULONG, UINT, ULONG queue_maximum) {
    if (!ip_impl(ip) || !socket) return NX_PTR_ERROR;
    auto* u = new UdpImpl();
    u->socket = socket;
    u->event.make("stack UDP socket");
    socket->impl = u;
    socket->nx_udp_socket_name = name;
    socket->nx_udp_socket_ip_ptr = ip;
    socket->nx_udp_socket_port = 0;
    // A maximum of 0 would make the pump take the front of an empty queue, as 0 >= 0 holds.
    socket->nx_udp_socket_queue_maximum = std::max<ULONG>(1, queue_maximum);
    socket->nx_udp_socket_receive_count = 0;
    state().udps.push_back(u);
    return NX_SUCCESS;
}

// The entry leaves the list before it is freed, as the pump and the bind's port check walk that
// list.
UINT nx_udp_socket_delete(NX_UDP_SOCKET* socket) {
    UdpImpl* u = impl_of(socket);
    if (!u) return NX_PTR_ERROR;
    if (socket->nx_udp_socket_port != 0) return NX_NOT_CLOSED;
    u->event.destroy();
    auto& v = state().udps;
    v.erase(std::remove(v.begin(), v.end(), u), v.end());
    delete u;
    // A later call on this socket gets a null from impl_of, and so NX_PTR_ERROR.
    socket->impl = nullptr;
    return NX_SUCCESS;
}

// Opens the host socket and publishes it only once everything has succeeded; a failure leaves the
// socket unbound. The wait option is not used for waiting: a taken port is refused at once.
UINT nx_udp_socket_bind(NX_UDP_SOCKET* socket, UINT port, ULONG wait_option) {
    (void)wait_option;
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::udp_socket_bind(socket, port, wait_option);
#endif
    UdpImpl* u = impl_of(socket);
    if (!u) return NX_PTR_ERROR;
    if (!(ip_impl(socket->nx_udp_socket_ip_ptr)->status & NX_IP_UDP_ENABLED)) return NX_NOT_ENABLED;
    if (socket->nx_udp_socket_port != 0) return NX_ALREADY_BOUND;
    if (port > 0xFFFF) return NX_INVALID_PORT;
    // Two sockets clash only on the same IP instance. Port 0 asks for a free port and cannot
    // clash.
    for (UdpImpl* o : state().udps)
        if (o != u && port != 0 && o->socket->nx_udp_socket_ip_ptr == socket->nx_udp_socket_ip_ptr &&
            o->socket->nx_udp_socket_port == port)
            return NX_PORT_UNAVAILABLE;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return NX_PORT_UNAVAILABLE;
    int one = 1;
    sockaddr_in a{};
    bool ok;
    if (!u->device.empty()) {
        // DHCP inside a network namespace: the interface itself, broadcast.
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        // If the device cannot be bound, the bind below is skipped, which keeps errno at the cause
        // for the message.
        ok = setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, u->device.c_str(), socklen_t(u->device.size())) == 0;
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ok = ok && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
        a = host_bind_address(port);
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (ok) note_bound_port("udp", port, fd);
        if (!ok && port != 0 && (u->paced || !port_mapped(uint16_t(port)))) {
            // A port the host will not give (privileged, or taken, as a
            // client's own port mapped onto the server it asks may be): the
            // socket still works, from another port.
            log("udp port " + std::to_string(port) + " is not to be had on the host (" + std::strerror(errno) +
                "): the socket uses another");
            // Port 0 lets the host choose. The firmware still sees the number it asked for, since
            // nx_udp_socket_port is set from `port`.
            a.sin_port = 0;
            ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
    }
    if (!ok) {
        // Saved first, because building the message may change errno.
        int err = errno;
        log("cannot bind host port 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + " for the firmware's UDP port " +
            std::to_string(port) + ": " + std::strerror(err) + " (--port-map " + std::to_string(port) +
            "=PORT moves it to another host port)");
        ::close(fd);
        return NX_PORT_UNAVAILABLE;
    }
    // The chosen port has to be read back: a stored 0 would read as unbound.
    if (port == 0) {
        socklen_t al = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al);
        port = ntohs(a.sin_port);
    }
    u->fd = fd;
    socket->nx_udp_socket_port = port;
    // Comes after fd is set, so that the woken pump finds the socket.
    wake_pump();
    return NX_SUCCESS;
}

// Packets nobody received go back to their pool, and the cleared port allows a new bind or the
// delete.
UINT nx_udp_socket_unbind(NX_UDP_SOCKET* socket) {
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::udp_socket_unbind(socket);
#endif
    UdpImpl* u = impl_of(socket);
    if (!u) return NX_PTR_ERROR;
    if (socket->nx_udp_socket_port == 0) return NX_NOT_BOUND;
    close_fd(u->fd);
    for (NX_PACKET* p : u->rx) nx_packet_release(p);
    u->rx.clear();
    socket->nx_udp_socket_receive_count = 0;
    socket->nx_udp_socket_port = 0;
    return NX_SUCCESS;
}

// On success the packet belongs to the caller, who must release it. On any other result *packet is
// null.
UINT nx_udp_socket_receive(NX_UDP_SOCKET* socket, NX_PACKET** packet, ULONG wait_option) {
    UdpImpl* u = impl_of(socket);
    if (!u || !packet) return NX_PTR_ERROR;
    *packet = nullptr;
    if (socket->nx_udp_socket_port == 0) return NX_NOT_BOUND;
    u->waiting++;
    // Raised for the length of the wait alone and lowered whatever its outcome.
    if (u->paced) state().external_waits++;
    Wait w = wait_for(u->event, wait_option, [&] { return !u->rx.empty(); });
    u->waiting--;
    if (u->paced) state().external_waits--;
    // The queue is tested again because front() needs an element; Ready with an empty queue counts
    // as no packet.
    if (w == Wait::Ready && !u->rx.empty()) {
        *packet = u->rx.front();
        u->rx.pop_front();
        socket->nx_udp_socket_receive_count = ULONG(u->rx.size());
        return NX_SUCCESS;
    }
    return w == Wait::Aborted ? NX_WAIT_ABORTED : NX_NO_PACKET;
}

// The packet is released only on success. After an error it is still the caller's, to send again
// or release.
UINT nx_udp_socket_send(NX_UDP_SOCKET* socket, NX_PACKET* packet, ULONG address, UINT port) {
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::udp_socket_send(socket, packet, address, port);
#endif
    UdpImpl* u = impl_of(socket);
    if (!u || !packet) return NX_PTR_ERROR;
    if (u->fd < 0 || socket->nx_udp_socket_port == 0) return NX_NOT_BOUND;
    sockaddr_in to{};
    if (!u->device.empty()) {
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(uint32_t(address));
        to.sin_port = htons(uint16_t(port));
    } else {
        if (!destination_allowed(address, port, "datagram")) return NX_ADDRESS_REFUSED;
        to = host_address(address, port);
    }
    // The chain is gathered into one buffer since it must leave as one datagram: packets of 100
    // and 40 bytes give one of 140.
    std::vector<uint8_t> data;
    for (NX_PACKET* p = packet; p; p = p->nx_packet_next)
        data.insert(data.end(), p->nx_packet_prepend_ptr, p->nx_packet_append_ptr);
    // A host buffer that is full counts as a failure here, not as a reason to wait.
    if (::sendto(u->fd, data.data(), data.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        log("datagram to " + dotted(address) + ":" + std::to_string(port) + " not sent: " + std::strerror(errno));
        return NX_NOT_BOUND;
    }
    nx_packet_release(packet);
    return NX_SUCCESS;
}

// Reads what the pump noted on arrival, so it works after the socket is gone; the packet stays as
// it was.
UINT nx_udp_source_extract(NX_PACKET* packet, ULONG* address, UINT* port) {
    if (!packet || !address || !port) return NX_PTR_ERROR;
    *address = packet->nx_packet_source_ip;
    *port = packet->nx_packet_source_port;
    return NX_SUCCESS;
}

}  // extern "C"
