// The IP instance: its status bits, its thread (which runs the pump every
// tick), ARP and the protocol switches, and ICMP echo both ways.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame_api.h"
#include "net_core.h"
#include "sim_kernel.h"
#include "sim_netstack.h"

namespace sim::net {

// Keeps an instance's working state in a heap object hung on the control block's impl pointer,
// which is null again after delete. Creation fills that object, brings the link up through the
// driver and then starts a thread that copies the link flag into the status word, pumps the
// sockets and waits. The enable and address calls change the same status word and raise two
// signals, one for callers waiting on status and one for the thread. Ping in both directions goes
// over host ICMP sockets. With the frame backend active, create, delete and ping are handed to it
// before any of this is touched.
IpImpl* ip_impl(NX_IP* ip) { return ip ? static_cast<IpImpl*>(ip->impl) : nullptr; }

// Only allocates and links; nothing runs yet. The object belongs to the control block until
// nx_ip_delete frees it. The link flag starts at 0 because bring_up_link reads it after the driver
// has had its chance to set it.
IpImpl* make_ip_impl(NX_IP* ip, const CHAR* name, ULONG address, ULONG mask, NX_PACKET_POOL* pool,
                     VOID (*driver)(NX_IP_DRIVER*)) {
    auto* impl = new IpImpl();
    impl->ip = ip;
    impl->driver = driver;
    ip->impl = impl;
    ip->nx_ip_name = name;
    ip->nx_ip_address = address;
    ip->nx_ip_network_mask = mask;
    ip->nx_ip_gateway_address = 0;
    ip->nx_ip_default_packet_pool = pool;
    ip->nx_ip_driver_link_up = 0;
    impl->changed.make("stack IP status");
    impl->wake.make("stack IP wake");
    return impl;
}

// The driver is initialized before it is enabled, both by direct calls. The status word is
// assigned rather than or-ed, so bits set earlier would be lost; the instance joins the shared
// list only once the word is filled in.
void bring_up_link(IpImpl* impl) {
    NX_IP* ip = impl->ip;
    NX_IP_DRIVER req{NX_LINK_INITIALIZE, NX_SUCCESS, ip};
    impl->driver(&req);
    req = NX_IP_DRIVER{NX_LINK_ENABLE, NX_SUCCESS, ip};
    impl->driver(&req);
    impl->status = NX_IP_INITIALIZE_DONE | (ip->nx_ip_address ? NX_IP_ADDRESS_RESOLVED : 0) |
                   (ip->nx_ip_driver_link_up ? NX_IP_LINK_ENABLED : 0);
    state().ips.push_back(impl);
}

namespace {

// How long an idle pump waits before it looks anyway: the driver's link
// state is only seen by looking.
constexpr ULONG kIdlePumpTicks = 10;

// Each round waits in one of three ways: on the wake signal when the last pump was idle, for one
// tick when the pump was busy but moved nothing or an outside answer is pending, and not at all
// while data flows.
void ip_thread_entry(ULONG input) {
    auto* ip = reinterpret_cast<IpImpl*>(input);
    bool idle = false;
    uint64_t moved = 0;
    for (;;) {
        if (idle) {
            ULONG got = 0;
            // The flag is cleared as it is taken, so a wake raised before this wait begins ends it
            // at once instead of being lost.
            tx_event_flags_get(&ip->wake.group, 1, TX_OR_CLEAR, &got, kIdlePumpTicks);
            pump_busy(ip);
        } else if (state().external_waits > 0 || state().moved == moved) {
            // Paced against another host program's answer, or a socket that
            // stays readable but gives nothing: look again next tick.
            tx_thread_sleep(1);
        }
        // Noted before the pump, so whatever the pump moves shows up in the next round's
        // comparison. If the count is 7 here and two echo requests are answered, it reads 9 and
        // the one-tick sleep is skipped, unless an outside wait is pending.
        moved = state().moved;
        ULONG before = ip->status;
        if (ip->ip->nx_ip_driver_link_up)
            ip->status |= NX_IP_LINK_ENABLED;
        else
            ip->status &= ~NX_IP_LINK_ENABLED;
        // Raised only on a real change, so status waiters are not woken on every pass.
        if (ip->status != before) ip->changed.raise();
        pump(ip);
        idle = pump_idle(ip);
    }
}

// The Internet checksum: big-endian 16-bit words are summed, an odd last byte counts as the high
// half of a word, carries are folded back in and the result is inverted. The message's own
// checksum field must be zero on entry. For 08 00 00 00 5A 00 00 01 the sum is 0x6201 and the
// result 0x9DFE.
uint16_t checksum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
    if (n & 1) sum += uint32_t(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

void set_status(IpImpl* ip, ULONG bits, bool on) {
    if (on)
        ip->status |= bits;
    else
        ip->status &= ~bits;
    ip->changed.raise();
    ip->wake.raise();  // what the pump does may have changed
}

}  // namespace

// Called over and over, so the socket is opened on the first call that finds ICMP enabled and
// closed once the bit is off. Each call then drains what has arrived and returns at the first
// empty read.
void pump_echo(IpImpl* ip) {
    if (!(ip->status & NX_IP_ICMP_ENABLED)) {
        close_fd(ip->echo_fd);
        return;
    }
    if (ip->echo_fd < 0) {
        // One attempt per instance: without this, every pump would repeat the check and its log
        // line.
        if (ip->echo_tried) return;
        ip->echo_tried = true;
        // Where the host answers echo requests itself, the board's answers
        // would only come twice: it answers where the host's are off (a
        // private network namespace).
        char on = '0';
        // If the file cannot be opened, the preset '0' stands and the host is taken to answer for
        // itself.
        if (FILE* f = std::fopen("/proc/sys/net/ipv4/icmp_echo_ignore_all", "r")) {
            on = char(std::fgetc(f));
            std::fclose(f);
        }
        if (on != '1') {
            log("echo requests (ping) to " + dotted(echo_address()) +
                " are answered by the host itself, not by the board: the host's own echo replies are switched on"
                " (net.ipv4.icmp_echo_ignore_all=0)");
            return;
        }
        ip->echo_fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_ICMP);
        if (ip->echo_fd < 0) {
            log("echo requests go unanswered: no raw ICMP socket here (" + std::string(std::strerror(errno)) + ")");
            return;
        }
    }
    uint8_t buf[1600];
    for (;;) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(ip->echo_fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n <= 0) return;
        state().moved++;
        // A raw IPv4 socket delivers the IP header too. Its length is the low nibble in 4-byte
        // units, so 0x45 gives 20, and the destination address sits at bytes 16 to 19.
        size_t ihl = size_t(buf[0] & 0x0F) * 4;
        if (size_t(n) < ihl + 8) continue;
        uint32_t dst = uint32_t(buf[16]) << 24 | uint32_t(buf[17]) << 16 | uint32_t(buf[18]) << 8 | buf[19];
        uint8_t* icmp = buf + ihl;
        // The raw socket also sees replies, errors and requests to other addresses; only type 8,
        // echo request, to the board's address is answered.
        if (icmp[0] != 8 || dst != echo_address()) continue;
        size_t len = size_t(n) - ihl;
        icmp[0] = 0;  // echo reply, the rest as it came
        // The old checksum must be zeroed before summing, or it would be counted into the new one.
        icmp[2] = icmp[3] = 0;
        uint16_t c = checksum(icmp, len);
        icmp[2] = uint8_t(c >> 8);
        icmp[3] = uint8_t(c);
        (void)::sendto(ip->echo_fd, icmp, len, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), fl);
    }
}

}  // namespace sim::net

using namespace sim::net;

extern "C" {

UINT nx_ip_create(NX_IP* ip, const CHAR* name, ULONG address, ULONG mask, NX_PACKET_POOL* pool,
                  VOID (*driver)(NX_IP_DRIVER*), VOID* stack, ULONG stack_size, UINT priority) {
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::ip_create(ip, name, address, mask, pool, driver, stack, stack_size, priority);
#endif
    if (!ip || !pool || !pool->impl || !driver) return NX_PTR_ERROR;
    IpImpl* impl = make_ip_impl(ip, name, address, mask, pool, driver);
    make_idle_watch(impl);
    bring_up_link(impl);
    // Started last because it may run at once and uses everything set up above. The object's
    // address travels as the ULONG entry argument, which therefore has to be as wide as a pointer.
    UINT s = tx_thread_create(&impl->thread, const_cast<CHAR*>(name ? name : "IP instance"), ip_thread_entry,
                              reinterpret_cast<ULONG>(impl), stack, stack_size, priority, priority, TX_NO_TIME_SLICE,
                              TX_AUTO_START);
    return s == TX_SUCCESS ? NX_SUCCESS : NX_PTR_ERROR;
}

UINT nx_ip_delete(NX_IP* ip) {
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::ip_delete(ip);
#endif
    IpImpl* impl = ip_impl(ip);
    if (!impl) return NX_PTR_ERROR;
    // The thread goes first, since it uses the echo socket, the signals and the object torn down
    // below.
    tx_thread_terminate(&impl->thread);
    tx_thread_delete(&impl->thread);
    close_fd(impl->echo_fd);
    drop_idle_watch(impl);
    impl->changed.destroy();
    impl->wake.destroy();
    auto& v = state().ips;
    v.erase(std::remove(v.begin(), v.end(), impl), v.end());
    delete impl;
    // Makes later calls on this control block return NX_PTR_ERROR instead of reaching freed
    // memory.
    ip->impl = nullptr;
    return NX_SUCCESS;
}

UINT nx_ip_address_get(NX_IP* ip, ULONG* address, ULONG* mask) {
    if (!ip_impl(ip) || !address || !mask) return NX_PTR_ERROR;
    *address = ip->nx_ip_address;
    *mask = ip->nx_ip_network_mask;
    return NX_SUCCESS;
}

UINT nx_ip_address_set(NX_IP* ip, ULONG address, ULONG mask) {
    IpImpl* impl = ip_impl(ip);
    if (!impl) return NX_PTR_ERROR;
    ip->nx_ip_address = address;
    ip->nx_ip_network_mask = mask;
    // Setting address 0 withdraws the resolved bit, so status waiters see the address as gone.
    set_status(impl, NX_IP_ADDRESS_RESOLVED, address != 0);
#ifndef SIGNFW_NO_FRAMES
    // Needs no test of the backend: it returns at once for an instance without a frame part.
    frame::ip_addresses_changed(ip);
#endif
    return NX_SUCCESS;
}

UINT nx_ip_gateway_address_set(NX_IP* ip, ULONG address) {
    if (!ip_impl(ip)) return NX_PTR_ERROR;
    ip->nx_ip_gateway_address = address;
#ifndef SIGNFW_NO_FRAMES
    frame::ip_addresses_changed(ip);
#endif
    return NX_SUCCESS;
}

UINT nx_ip_status_check(NX_IP* ip, ULONG needed, ULONG* actual, ULONG wait_option) {
    IpImpl* impl = ip_impl(ip);
    if (!impl || !actual) return NX_PTR_ERROR;
    // Waits until all the needed bits are set together. On a timeout the caller still learns which
    // of them are: asking for link and address with only the link up gives NX_NOT_ENABLED and the
    // link bit.
    Wait w = wait_for(impl->changed, wait_option, [&] { return (impl->status & needed) == needed; });
    *actual = impl->status & needed;
    if (w == Wait::Ready) return NX_SUCCESS;
    return w == Wait::Aborted ? NX_WAIT_ABORTED : NX_NOT_ENABLED;
}

// Shared by the protocol switches. A repeated call changes nothing and returns NX_IN_PROGRESS,
// which callers may see for a protocol that is already on.
static UINT enable(NX_IP* ip, ULONG bit) {
    IpImpl* impl = ip_impl(ip);
    if (!impl) return NX_PTR_ERROR;
    if (impl->status & bit) return NX_IN_PROGRESS;
    set_status(impl, bit, true);
    return NX_SUCCESS;
}

// The cache is checked for presence and size only; its memory is not used here.
UINT nx_arp_enable(NX_IP* ip, VOID* cache, ULONG cache_size) {
    if (!cache) return NX_PTR_ERROR;
    // Room for at least one entry of the cache (address pair and links).
    if (cache_size < 52) return NX_SIZE_ERROR;
    return enable(ip, NX_IP_ARP_ENABLED);
}
UINT nx_tcp_enable(NX_IP* ip) { return enable(ip, NX_IP_TCP_ENABLED); }
UINT nx_udp_enable(NX_IP* ip) { return enable(ip, NX_IP_UDP_ENABLED); }
UINT nx_icmp_enable(NX_IP* ip) { return enable(ip, NX_IP_ICMP_ENABLED); }

UINT nx_icmp_ping(NX_IP* ip, ULONG address, const CHAR* data, ULONG size, NX_PACKET** response, ULONG wait_option) {
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::icmp_ping(ip, address, data, size, response, wait_option);
#endif
    IpImpl* impl = ip_impl(ip);
    if (!impl || !response || (!data && size)) return NX_PTR_ERROR;
    *response = nullptr;
    if (!(impl->status & NX_IP_ICMP_ENABLED)) return NX_NOT_ENABLED;
    // The wait for the reply sleeps, which only a thread may do.
    if (!in_thread()) return NX_CALLER_ERROR;
    // Keeps the reply within the 1600-byte buffer below even with the longest IP header: 60 + 8 +
    // 1400 = 1468.
    if (size > 1400) return NX_SIZE_ERROR;
    if (!destination_allowed(address, 0, "echo request")) return NX_NO_RESPONSE;
    // An unprivileged echo socket where the host allows it, else a raw one.
    bool raw = false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_ICMP);
        raw = true;
    }
    if (fd < 0) {
        log("echo request to " + dotted(address) + " not sent: no ICMP socket here");
        return NX_NO_RESPONSE;
    }
    static uint16_t s_seq = 0;
    // The id takes the counter before it is incremented and the sequence takes it after: the first
    // ping has id 0x5A00 and sequence 1. The counter is shared by all instances.
    uint16_t id = uint16_t(0x5A00 | (s_seq & 0xFF)), seq = ++s_seq;
    std::vector<uint8_t> msg(8 + size);
    // Type 8 is echo request. The vector starts zeroed, so the code and checksum fields are
    // already 0 when the sum is taken.
    msg[0] = 8;
    msg[4] = uint8_t(id >> 8);
    msg[5] = uint8_t(id);
    msg[6] = uint8_t(seq >> 8);
    msg[7] = uint8_t(seq);
    if (size) std::memcpy(msg.data() + 8, data, size);
    uint16_t c = checksum(msg.data(), msg.size());
    msg[2] = uint8_t(c >> 8);
    msg[3] = uint8_t(c);
    sockaddr_in to = host_address(address, 0);
    UINT status = NX_NO_RESPONSE;
    if (::sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0) {
        ULONG start = tx_time_get();
        uint8_t buf[1600];
        PaceClock pace;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            (void)::poll(&p, 1, pace.running_ahead() ? 2 : 0);  // paced as datagrams are
            ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                // Only the raw socket puts the IP header in front of the reply.
                size_t off = raw ? size_t(buf[0] & 0x0F) * 4 : 0;
                // Accepts an echo reply (type 0) with this request's sequence. The id is compared
                // on a raw socket alone, because the kernel puts its own id into messages sent on
                // a datagram ICMP socket.
                if (size_t(n) >= off + 8 && buf[off] == 0 && buf[off + 6] == msg[6] && buf[off + 7] == msg[7] &&
                    (!raw || (buf[off + 4] == msg[4] && buf[off + 5] == msg[5]))) {
                    NX_PACKET* p2 = nullptr;
                    if (nx_packet_allocate(ip->nx_ip_default_packet_pool, &p2, NX_ICMP_PACKET, NX_NO_WAIT) !=
                        NX_SUCCESS) {
                        status = NX_NO_PACKET;
                        break;
                    }
                    // Only the echoed data goes into the packet: a raw read of 60 bytes with a
                    // 20-byte header leaves 60 - 20 - 8 = 32. The caller then owns the packet.
                    nx_packet_data_append(p2, buf + off + 8, ULONG(size_t(n) - off - 8), ip->nx_ip_default_packet_pool,
                                          NX_NO_WAIT);
                    *response = p2;
                    status = NX_SUCCESS;
                    break;
                }
                // Someone else's message: read on at once, without sleeping.
                continue;
            }
            // With a wait of 0 this ends the loop after the first empty read. The unsigned
            // difference stays right when the tick counter wraps.
            if (wait_option != TX_WAIT_FOREVER && tx_time_get() - start >= wait_option) break;
            tx_thread_sleep(1);
        }
    }
    ::close(fd);
    return status;
}

}  // extern "C"
