// lwIP under the kernel: its clock, its core's entry discipline, the
// instance's interface (frames out through the link driver, frames in from
// the driver's queue) and the instance's thread that feeds it and runs its
// timers.
#include <lwip/etharp.h>
#include <lwip/init.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/timeouts.h>
#include <netif/ethernet.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "frame_api.h"
#include "frame_core.h"
#include "hw/byteorder.h"
#include "nx_ip_driver.h"
#include "sim_kernel.h"
#include "sim_netstack.h"

namespace {
// lwIP's timers outlive a boot, while the kernel's time starts again at
// each: its clock goes on from where the last boot left it.
u32_t s_clock_base = 0, s_clock_last = 0;
}  // namespace

// lwIP reads its clock through this: the kernel's simulated milliseconds.
extern "C" u32_t sys_now(void) {
    s_clock_last = s_clock_base + u32_t(sim::now_ns() / 1000000u);
    return s_clock_last;
}

namespace sim::net::frame {

namespace {

constexpr size_t kEthHeader = 14;
constexpr uint16_t kTypeIp = 0x0800, kTypeArp = 0x0806;
constexpr ULONG kMsPerTick = 10;
// Frames waiting for an instance's thread; more are dropped and counted.
constexpr size_t kQueueLimit = 256;
// The longest the thread sleeps with nothing due (the link state is seen by
// looking).
constexpr ULONG kIdleTicks = 25;

struct Out {
    FrameIp* f;
    std::vector<uint8_t> frame;
};

struct Later {
    int depth = 0;
    bool flushing = false;
    TX_THREAD* flusher = nullptr;  // the thread flushing (a driver call may switch threads)
    bool discarding = false;       // the kernel is gone: nothing more is done
    std::deque<Out> frames;
    std::vector<Signal*> signals;
    std::vector<NX_PACKET*> releases;
};
Later& later() {
    static Later l;
    return l;
}

std::vector<FrameIp*>& instances() {
    static std::vector<FrameIp*> v;
    return v;
}

void lwip_once() {
    static std::once_flag once;
    std::call_once(once, [] { lwip_init(); });
}

// A frame lwIP built, to the link driver: the header goes, the driver puts
// its own in front again.
void to_driver(FrameIp* f, const std::vector<uint8_t>& frame) {
    NX_IP* ip = f->ip;
    IpImpl* impl = f->impl;
    if (frame.size() <= kEthHeader || !impl->driver) return;
    const uint16_t type = bo::get_be16(frame.data(), 12);
    NX_IP_DRIVER req{NX_LINK_PACKET_SEND, NX_SUCCESS, ip};
    const uint8_t* dest = frame.data();
    const bool broadcast = std::all_of(dest, dest + 6, [](uint8_t b) { return b == 0xFF; });
    if (type == kTypeArp) {
        const bool reply = frame.size() >= kEthHeader + 8 && bo::get_be16(frame.data(), kEthHeader + 6) == 2;
        req.nx_ip_driver_command = reply ? NX_LINK_ARP_RESPONSE_SEND : NX_LINK_ARP_SEND;
    } else if (type == kTypeIp) {
        req.nx_ip_driver_command = broadcast ? NX_LINK_PACKET_BROADCAST : NX_LINK_PACKET_SEND;
    } else {
        return;  // the instance speaks IPv4 alone
    }
    req.nx_ip_driver_physical_address_msw = ULONG(dest[0]) << 8 | dest[1];
    req.nx_ip_driver_physical_address_lsw = bo::get_be32(dest, 2);
    NX_PACKET* p = nullptr;
    NX_PACKET_POOL* pool = ip->nx_ip_default_packet_pool;
    const ULONG length = ULONG(frame.size() - kEthHeader);
    if (nx_packet_allocate(pool, &p, NX_PHYSICAL_HEADER, NX_NO_WAIT) != NX_SUCCESS) return;
    if (ULONG(p->nx_packet_data_end - p->nx_packet_prepend_ptr) < length) {
        nx_packet_release(p);
        return;
    }
    std::memcpy(p->nx_packet_prepend_ptr, frame.data() + kEthHeader, length);
    p->nx_packet_append_ptr = p->nx_packet_prepend_ptr + length;
    p->nx_packet_length = length;
    req.nx_ip_driver_packet = p;
    // The driver owns the packet from here, sent or not (it releases it).
    impl->driver(&req);
}

void flush() {
    Later& l = later();
    if (l.discarding) {
        l.frames.clear();
        l.signals.clear();
        l.releases.clear();
        return;
    }
    if (l.flushing) return;  // the thread already flushing takes these too
    l.flushing = true;
    l.flusher = tx_thread_identify();
    for (;;) {
        if (!l.frames.empty()) {
            Out o = std::move(l.frames.front());
            l.frames.pop_front();
            to_driver(o.f, o.frame);
            continue;
        }
        if (!l.signals.empty()) {
            Signal* s = l.signals.back();
            l.signals.pop_back();
            s->raise();
            continue;
        }
        if (!l.releases.empty()) {
            NX_PACKET* p = l.releases.back();
            l.releases.pop_back();
            nx_packet_release(p);
            continue;
        }
        break;
    }
    l.flushing = false;
    l.flusher = nullptr;
}

err_t link_output(struct netif* n, struct pbuf* p) {
    auto* f = static_cast<FrameIp*>(n->state);
    Out o{f, std::vector<uint8_t>(p->tot_len)};
    pbuf_copy_partial(p, o.frame.data(), p->tot_len, 0);
    later().frames.push_back(std::move(o));
    return ERR_OK;
}

err_t netif_setup(struct netif* n) {
    auto* f = static_cast<FrameIp*>(n->state);
    NX_IP* ip = f->ip;
    n->name[0] = 's';
    n->name[1] = 'g';
    n->output = etharp_output;
    n->linkoutput = link_output;
    ULONG mtu = ip->nx_ip_driver_mtu > kEthHeader + 4 ? ip->nx_ip_driver_mtu - kEthHeader - 4 : 1500;
    n->mtu = u16_t(std::min<ULONG>(mtu, 1500));
    n->hwaddr_len = 6;
    n->hwaddr[0] = u8_t(ip->nx_ip_arp_physical_address_msw >> 8);
    n->hwaddr[1] = u8_t(ip->nx_ip_arp_physical_address_msw);
    for (int i = 0; i < 4; i++) n->hwaddr[2 + i] = u8_t(ip->nx_ip_arp_physical_address_lsw >> (24 - 8 * i));
    n->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET;
    return ERR_OK;
}

ip4_addr_t v4(ULONG a) {
    ip4_addr_t r;
    ip4_addr_set_u32(&r, lwip_htonl(u32_t(a)));
    return r;
}

// Whether lwIP is to see a received IPv4 packet: for this interface (its
// address, a broadcast, a multicast), well formed enough to route; echo
// requests only while the instance answers them. UDP to port 68 goes past
// lwIP to the instance's socket.
bool for_lwip(FrameIp* f, const uint8_t* h, size_t n) {
    if (n < 20 || (h[0] >> 4) != 4) return false;
    const size_t ihl = size_t(h[0] & 0x0F) * 4;
    const size_t total = bo::get_be16(h, 2);
    if (ihl < 20 || total < ihl || total > n) return false;
    const uint32_t dst = bo::get_be32(h, 16);
    const uint8_t proto = h[9];
    const bool first_fragment = (bo::get_be16(h, 6) & 0x1FFF) == 0;
    if (proto == 17 && first_fragment && total >= ihl + 8 && bo::get_be16(h, ihl + 2) == 68 &&
        udp_deliver_direct(f, h, total))
        return false;
    if (proto == 1 && first_fragment && total > ihl && h[ihl] == 8 && !(f->impl->status & NX_IP_ICMP_ENABLED))
        return false;
    const uint32_t own = uint32_t(f->ip->nx_ip_address), mask = uint32_t(f->ip->nx_ip_network_mask);
    if (dst == 0xFFFFFFFFu || (dst >> 28) == 14) return true;
    if (own == 0) return false;
    return dst == own || (mask && mask != 0xFFFFFFFFu && dst == (own | ~mask));
}

// A received packet as the whole frame lwIP takes: the station addresses
// of the header the driver leaves in front, the type the entry's.
std::vector<uint8_t> frame_of_packet(FrameIp* f, NX_PACKET* p, bool arp) {
    std::vector<uint8_t> frame(kEthHeader);
    for (NX_PACKET* q = p; q; q = q->nx_packet_next)
        frame.insert(frame.end(), q->nx_packet_prepend_ptr, q->nx_packet_append_ptr);
    if (p->nx_packet_prepend_ptr - p->nx_packet_data_start >= ptrdiff_t(kEthHeader))
        std::memcpy(frame.data(), p->nx_packet_prepend_ptr - kEthHeader, 12);
    else
        std::memcpy(frame.data(), f->nif->hwaddr, 6);
    bo::put_be16(frame.data(), 12, arp ? kTypeArp : kTypeIp);
    return frame;
}

void input(FrameIp* f, const std::vector<uint8_t>& frame, bool arp) {
    if (!arp && !for_lwip(f, frame.data() + kEthHeader, frame.size() - kEthHeader)) return;
    if (arp && frame.size() < kEthHeader + 28) return;
    pbuf* pb = pbuf_alloc(PBUF_RAW, u16_t(std::min<size_t>(frame.size(), 0xFFFF)), PBUF_RAM);
    if (!pb) return;
    pbuf_take(pb, frame.data(), pb->tot_len);
    if (f->nif->input(pb, f->nif.get()) != ERR_OK) pbuf_free(pb);
}

// lwIP routes what it answers on its own (resets, unreachables) by
// address, over every interface it has; instances in one process may share
// a network, so while one's input is taken the others are out of sight.
class OnlyInstance {
public:
    explicit OnlyInstance(FrameIp* f) {
        for (FrameIp* o : instances())
            if (o != f && (o->nif->flags & NETIF_FLAG_UP)) {
                o->nif->flags &= u8_t(~NETIF_FLAG_UP);
                hidden_.push_back(o);
            }
    }
    ~OnlyInstance() {
        for (FrameIp* o : hidden_) o->nif->flags |= NETIF_FLAG_UP;
    }
    OnlyInstance(const OnlyInstance&) = delete;
    OnlyInstance& operator=(const OnlyInstance&) = delete;

private:
    std::vector<FrameIp*> hidden_;
};

ULONG ticks_to_next_timer() {
    u32_t ms = sys_timeouts_sleeptime();
    if (ms == SYS_TIMEOUTS_SLEEPTIME_INFINITE) return kIdleTicks;
    return std::clamp<ULONG>((ms + kMsPerTick - 1) / kMsPerTick, 1, kIdleTicks);
}

void thread_entry(ULONG input_arg) {
    auto* f = reinterpret_cast<FrameIp*>(input_arg);
    for (;;) {
        ULONG wait = 0;
        {
            Core c;
            wait = ticks_to_next_timer();
        }
        ULONG got = 0;
        tx_event_flags_get(&f->wake.group, 1, TX_OR_CLEAR, &got, wait);
        state().passes++;
        take_input(f);
        {
            Core c;
            sys_check_timeouts();
        }
        std::vector<std::function<void()>> calls;
        calls.swap(f->calls);
        for (auto& fn : calls) fn();
    }
}

}  // namespace

bool active() { return backend() == Backend::Frames; }

void take_input(FrameIp* f) {
    IpImpl* impl = f->impl;
    const bool up = f->ip->nx_ip_driver_link_up != 0;
    if (up != ((impl->status & NX_IP_LINK_ENABLED) != 0)) {
        impl->status ^= NX_IP_LINK_ENABLED;
        impl->changed.raise();
    }
    std::deque<std::pair<std::vector<uint8_t>, bool>> taken;
    {
        std::lock_guard<std::mutex> g(f->queue_lock);
        taken.swap(f->queue);
    }
    Core c;
    if (up != netif_is_link_up(f->nif.get())) {
        if (up)
            netif_set_link_up(f->nif.get());
        else
            netif_set_link_down(f->nif.get());
    }
    if (!taken.empty()) {
        OnlyInstance only(f);
        for (const auto& [frame, arp] : taken) input(f, frame, arp);
    }
    // Firmware callbacks run on the instance's own thread.
    if (!f->calls.empty()) later_raise(&f->wake);
}

Wait wait_helping(FrameIp* f, Signal& sig, ULONG start, ULONG wait_option) {
    if (!f) return wait_step(sig, start, wait_option);
    {
        std::lock_guard<std::mutex> g(f->queue_lock);
        f->helpers.push_back(&sig);
    }
    Wait w = wait_step(sig, start, wait_option);
    bool left;
    {
        std::lock_guard<std::mutex> g(f->queue_lock);
        f->helpers.erase(std::find(f->helpers.begin(), f->helpers.end(), &sig));
        left = !f->queue.empty();
    }
    if (left) take_input(f);
    return w;
}

Core::Core() { later().depth++; }
Core::~Core() {
    if (--later().depth == 0) flush();
}
void later_raise(Signal* sig) { later().signals.push_back(sig); }
void forget_signal(Signal* sig) {
    auto& v = later().signals;
    v.erase(std::remove(v.begin(), v.end(), sig), v.end());
}
void later_release(NX_PACKET* packet) { later().releases.push_back(packet); }

FrameIp::FrameIp() : nif(new netif{}) {}
FrameIp::~FrameIp() = default;

FrameIp* frame_of(NX_IP* ip) {
    IpImpl* i = ip_impl(ip);
    return i ? static_cast<FrameIp*>(i->frame) : nullptr;
}

void later_call(FrameIp* f, std::function<void()> fn) {
    f->calls.push_back(std::move(fn));
    later_raise(&f->wake);
}

bool wire_destination(ULONG address, UINT port, uint32_t* to, uint16_t* to_port) {
    *to = uint32_t(address);
    *to_port = uint16_t(port);
    if (!is_loopback(uint32_t(address))) return true;
    if (wire_host() == 0) {
        log("refused " + dotted(address) + ":" + std::to_string(port) + ": no wire host stands for loopback");
        return false;
    }
    *to = wire_host();
    *to_port = port ? host_port(uint16_t(port)) : 0;
    return true;
}

void firmware_source(uint32_t from, uint16_t from_port, ULONG* address, UINT* port) {
    *address = from;
    *port = from_port;
    if (wire_host() != 0 && from == wire_host()) {
        *address = NX_IP_ADDRESS(127, 0, 0, 1);
        *port = firmware_port_of(from_port);
    }
}

void enqueue(NX_IP* ip, NX_PACKET* packet, bool arp) {
    FrameIp* f = frame_of(ip);
    if (!f || !packet) {
        if (packet) nx_packet_release(packet);
        return;
    }
    // The frame is copied and the driver has its buffer back at once: a
    // handler that takes a whole ring of frames in one go would otherwise
    // run out of buffers for the rest of them (and drop them) before this
    // thread ever ran. This queue is the one that fills, as the board's
    // receive ring would.
    std::vector<uint8_t> frame = frame_of_packet(f, packet, arp);
    nx_packet_release(packet);
    {
        std::lock_guard<std::mutex> g(f->queue_lock);
        if (f->queue.size() < kQueueLimit)
            f->queue.emplace_back(std::move(frame), arp);
        else
            f->dropped++;
    }
    // A thread waiting for its answer takes the frame into the stack itself
    // (its wake costs no switch to the stack's thread and back); otherwise
    // the instance's thread does.
    std::vector<Signal*> helpers;
    {
        std::lock_guard<std::mutex> g(f->queue_lock);
        helpers = f->helpers;
    }
    if (helpers.empty()) f->wake.raise();
    for (Signal* h : helpers) h->raise();
}

UINT start_instance(FrameIp* f, VOID* stack, ULONG stack_size, UINT priority, const CHAR* name) {
    NX_IP* ip = f->ip;
    f->wake.make("stack frame input");
    {
        Core c;
        lwip_once();
        ip4_addr_t a = v4(ip->nx_ip_address), m = v4(ip->nx_ip_network_mask), g = v4(ip->nx_ip_gateway_address);
        if (!netif_add(f->nif.get(), &a, &m, &g, f, netif_setup, ethernet_input)) return NX_PTR_ERROR;
        netif_set_up(f->nif.get());
        if (ip->nx_ip_driver_link_up) netif_set_link_up(f->nif.get());
    }
    notify_address(uint32_t(ip->nx_ip_address), uint32_t(ip->nx_ip_network_mask), uint32_t(ip->nx_ip_gateway_address));
    instances().push_back(f);
    UINT s = tx_thread_create(&f->impl->thread, const_cast<CHAR*>(name ? name : "IP instance"), thread_entry,
                              reinterpret_cast<ULONG>(f), stack, stack_size, priority, priority, TX_NO_TIME_SLICE,
                              TX_AUTO_START);
    return s == TX_SUCCESS ? NX_SUCCESS : NX_PTR_ERROR;
}

// Takes the instance out of lwIP; its frames not yet given out go.
static void remove_instance(FrameIp* f) {
    {
        Core c;
        netif_remove(f->nif.get());
    }
    auto& fr = later().frames;
    fr.erase(std::remove_if(fr.begin(), fr.end(), [f](const Out& o) { return o.f == f; }), fr.end());
    forget_signal(&f->wake);
    auto& v = instances();
    v.erase(std::remove(v.begin(), v.end(), f), v.end());
    f->queue.clear();
}

void stop_instance(FrameIp* f) {
    tx_thread_terminate(&f->impl->thread);
    // Ended inside a driver call of its flush: the rest is for others to do.
    if (later().flusher == &f->impl->thread) {
        later().flushing = false;
        later().flusher = nullptr;
    }
    tx_thread_delete(&f->impl->thread);
    remove_instance(f);
    f->wake.destroy();
}

void discard_pending(bool on) {
    later().discarding = on;
    later().flushing = false;
    later().flusher = nullptr;
    if (on) flush();
}

void ip_reset() {
    // After the kernel's shut-down: nothing is released or signalled.
    while (!instances().empty()) remove_instance(instances().back());
    s_clock_base = s_clock_last;
}

void ip_addresses_changed(NX_IP* ip) {
    FrameIp* f = frame_of(ip);
    if (!f) return;
    {
        Core c;
        ip4_addr_t a = v4(ip->nx_ip_address), m = v4(ip->nx_ip_network_mask), g = v4(ip->nx_ip_gateway_address);
        netif_set_addr(f->nif.get(), &a, &m, &g);
    }
    notify_address(uint32_t(ip->nx_ip_address), uint32_t(ip->nx_ip_network_mask), uint32_t(ip->nx_ip_gateway_address));
}

}  // namespace sim::net::frame
