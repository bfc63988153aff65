// The user-mode network wire over libslirp: one host thread runs its poll
// loop, every libslirp call is made under one mutex, and the board's frames
// pass the loopback-only filter before libslirp sees them.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim_wire.h"
#include "sim_wire_filter.h"
#include "sim_wire_slirp.h"
#include "sim_wire_slirp_network.h"

#ifndef SIGNFW_NO_SLIRP
#include <arpa/inet.h>
#include <poll.h>
#include <slirp/libslirp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <thread>

#include "sim_heap_trim.h"
#include "sim_netstack.h"
#endif

namespace sim {

namespace {

// The wire's log: stderr, and the latest lines for its status.
class WireLog {
public:
    void line(const std::string& text) {
        std::fprintf(stderr, "wire: %s\n", text.c_str());
        std::lock_guard<std::mutex> g(m_);
        if (lines_.size() >= kLines) lines_.pop_front();
        lines_.push_back(text);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> g(m_);
        return {lines_.begin(), lines_.end()};
    }

private:
    static constexpr size_t kLines = 64;
    mutable std::mutex m_;
    std::deque<std::string> lines_;
};

class StatusSource {
public:
    virtual ~StatusSource() = default;
    virtual SlirpWireStatus status() const = 0;
};

}  // namespace

#ifdef SIGNFW_NO_SLIRP

namespace {

// The board build has no libslirp: a wire that never comes up.
class NoSlirpWire final : public Wire, public StatusSource {
public:
    bool start(Sink) override {
        log_.line("the user-mode network is not in this build (no libslirp): the board's Ethernet has no link");
        return false;
    }
    void send(const uint8_t*, size_t) override {}
    bool up() const override { return false; }
    void stop() override {}
    SlirpWireStatus status() const override { return {0, 0, 0, log_.lines(), 0}; }

private:
    WireLog log_;
};

}  // namespace

std::unique_ptr<Wire> make_slirp_wire(const SlirpWireOptions&) { return std::make_unique<NoSlirpWire>(); }

#else

namespace {

std::string dotted(uint32_t a) {
    char t[20];
    std::snprintf(t, sizeof t, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return t;
}

in_addr in(uint32_t host_order) {
    in_addr a{};
    a.s_addr = htonl(host_order);
    return a;
}

constexpr uint32_t kLoopback = 0x7F000001u;

// Set while a board thread hands a frame to slirp itself.
thread_local bool t_board_side = false;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class SlirpWire final : public Wire, public StatusSource {
public:
    explicit SlirpWire(const SlirpWireOptions& options)
        : options_(options),
          net_(slirp_network(options)),
          filter_({net_.host, net_.dns, host_port_of(53)}),
          trim_(int64_t(options.heap_trim_ms) * 1000000) {}
    ~SlirpWire() override { stop(); }

    bool start(Sink sink) override;
    void send(const uint8_t* frame, size_t length) override;
    bool up() const override { return running_.load(); }
    void stop() override;
    SlirpWireStatus status() const override {
        std::lock_guard<std::mutex> g(filter_m_);
        return {passed_, rewritten_, dropped_, log_.lines(), trims_.load()};
    }

private:
    struct Timer {
        SlirpTimerCb cb;
        void* opaque;
        int64_t expire_ms;  // -1: not armed
    };

    // The host port a firmware port stands on: the options' map, then the
    // network stand-in's; 0 for an unmapped port below 1024 (a free one is
    // taken, never the host's own). Lookups go to port 53 itself unless it
    // is mapped (a resolver listening on the host's loopback).
    uint16_t host_port_of(uint16_t firmware_port) const {
        auto it = options_.port_map.find(firmware_port);
        if (it != options_.port_map.end()) return it->second;
        if (net::port_mapped(firmware_port)) return net::host_port(firmware_port);
        if (firmware_port < 1024 && firmware_port != 53) return 0;
        return firmware_port;
    }
    void loop();
    void wake() {
        uint64_t one = 1;
        if (event_fd_ >= 0) (void)!::write(event_fd_, &one, sizeof one);
    }
    void port_changed(bool tcp, uint16_t firmware_port, bool open);
    void address_changed(uint32_t address, uint32_t mask, uint32_t gateway);
    Slirp* make_slirp();
    bool add_forward(bool tcp, uint16_t firmware_port, uint16_t host);
    void shut_listener(uint16_t host_port);
    uint32_t board_address() const {
        uint32_t seen = board_seen_.load();
        return !net_.dhcp || seen == 0 ? net_.board : seen;
    }
    void note_dropped(const wire::Outcome& o);

    // libslirp's callbacks.
    static ssize_t cb_send(const void* buf, size_t len, void* opaque);
    static void cb_guest_error(const char* msg, void* opaque) {
        static_cast<SlirpWire*>(opaque)->log_.line(std::string("user-mode network: ") + msg);
    }
    static int64_t cb_clock(void*) { return now_ns(); }
    static void* cb_timer_new(SlirpTimerCb cb, void* cb_opaque, void* opaque) {
        auto* self = static_cast<SlirpWire*>(opaque);
        self->timers_.push_back(std::make_unique<Timer>(Timer{cb, cb_opaque, -1}));
        return self->timers_.back().get();
    }
    static void cb_timer_free(void* timer, void* opaque) {
        auto& ts = static_cast<SlirpWire*>(opaque)->timers_;
        for (auto it = ts.begin(); it != ts.end(); ++it)
            if (it->get() == timer) {
                ts.erase(it);
                return;
            }
    }
    static void cb_timer_mod(void* timer, int64_t expire_ms, void*) {
        static_cast<Timer*>(timer)->expire_ms = expire_ms;
    }
    static void cb_fd(int, void*) {}  // the descriptors are gathered afresh on each pass
    static void cb_notify(void* opaque) { static_cast<SlirpWire*>(opaque)->wake(); }
    static void cb_init_completed(Slirp*, void*) {}
    static int cb_add_poll(int fd, int events, void* opaque);
    static int cb_get_revents(int idx, void* opaque);

    SlirpWireOptions options_;
    SlirpNetwork net_;         // changed only under m_ and filter_m_ both
    uint64_t generation_ = 0;  // slirp instances made: a poll of an older one is not taken
    WireLog log_;

    // The filter, its counts and the destinations already logged.
    mutable std::mutex filter_m_;
    wire::FrameFilter filter_;
    uint64_t passed_ = 0, rewritten_ = 0, dropped_ = 0;
    std::set<std::pair<uint16_t, uint32_t> > logged_;

    // The board's frames waiting for the loop.
    std::mutex queue_m_;
    std::deque<std::vector<uint8_t> > queue_;
    std::vector<std::vector<uint8_t> > to_board_;  // slirp's answers made on a board thread
    static constexpr size_t kQueued = 512;

    // Everything below is libslirp's state or read in its callbacks: under m_.
    std::mutex m_;
    Slirp* slirp_ = nullptr;
    Sink sink_;
    std::vector<std::unique_ptr<Timer> > timers_;
    std::vector<pollfd> fds_;
    std::map<std::pair<bool, uint16_t>, uint16_t> forwards_;  // (tcp, firmware port) -> host port

    SlirpCb callbacks_{};
    sockaddr_in outbound_{};
    int event_fd_ = -1;
    std::thread thread_;
    std::atomic<bool> running_{false}, stopping_{false};
    std::atomic<uint32_t> board_seen_{0};
    HeapTrim trim_;  // the loop thread's alone
    std::atomic<uint64_t> trims_{0};
};

ssize_t SlirpWire::cb_send(const void* buf, size_t len, void* opaque) {
    auto* self = static_cast<SlirpWire*>(opaque);
    std::vector<uint8_t> frame(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + len);
    {
        std::lock_guard<std::mutex> g(self->filter_m_);
        self->filter_.incoming(frame.data(), frame.size());
    }
    if (t_board_side) {
        // Inside the board's own send: the sink would reach into the
        // simulation the send came from. The loop thread hands it on.
        std::lock_guard<std::mutex> g(self->queue_m_);
        self->to_board_.push_back(std::move(frame));
        self->wake();
        return ssize_t(len);
    }
    if (self->sink_) self->sink_(std::move(frame));
    return ssize_t(len);
}

int SlirpWire::cb_add_poll(int fd, int events, void* opaque) {
    auto* self = static_cast<SlirpWire*>(opaque);
    short e = 0;
    if (events & SLIRP_POLL_IN) e |= POLLIN;
    if (events & SLIRP_POLL_OUT) e |= POLLOUT;
    if (events & SLIRP_POLL_PRI) e |= POLLPRI;
    self->fds_.push_back({fd, e, 0});
    return int(self->fds_.size() - 1);
}

int SlirpWire::cb_get_revents(int idx, void* opaque) {
    auto* self = static_cast<SlirpWire*>(opaque);
    if (idx < 0 || size_t(idx) >= self->fds_.size()) return 0;
    short r = self->fds_[size_t(idx)].revents;
    int out = 0;
    if (r & POLLIN) out |= SLIRP_POLL_IN;
    if (r & POLLOUT) out |= SLIRP_POLL_OUT;
    if (r & POLLPRI) out |= SLIRP_POLL_PRI;
    if (r & POLLERR) out |= SLIRP_POLL_ERR;
    if (r & POLLHUP) out |= SLIRP_POLL_HUP;
    return out;
}

bool SlirpWire::start(Sink sink) {
    if (running_.load()) return true;
    event_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event_fd_ < 0) {
        log_.line("cannot make the user-mode network's wake-up descriptor");
        return false;
    }
    callbacks_.send_packet = cb_send;
    callbacks_.guest_error = cb_guest_error;
    callbacks_.clock_get_ns = cb_clock;
    callbacks_.timer_new = cb_timer_new;
    callbacks_.timer_free = cb_timer_free;
    callbacks_.timer_mod = cb_timer_mod;
    callbacks_.register_poll_fd = cb_fd;
    callbacks_.unregister_poll_fd = cb_fd;
    callbacks_.notify = cb_notify;
    callbacks_.init_completed = cb_init_completed;

    map_big_blocks();
    // Outbound sockets are bound to 127.0.0.1, so that nothing reaches past
    // the loopback even if a frame got by the filter.
    std::lock_guard<std::mutex> g(m_);
    sink_ = std::move(sink);
    slirp_ = make_slirp();
    if (!slirp_) {
        log_.line("the user-mode network cannot start");
        ::close(event_fd_);
        event_fd_ = -1;
        sink_ = nullptr;
        return false;
    }
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this] { loop(); });
    net::set_port_hook([this](bool tcp, uint16_t port, bool open) { port_changed(tcp, port, open); });
    net::set_address_hook([this](uint32_t a, uint32_t m, uint32_t g) { address_changed(a, m, g); });
    return true;
}

Slirp* SlirpWire::make_slirp() {
    outbound_.sin_family = AF_INET;
    outbound_.sin_addr = in(kLoopback);
    SlirpConfig c{};
    c.version = 4;
    // Not restricted: that mode also refuses the board's connections to the
    // host address, the one place it may reach. The filter keeps it in.
    c.restricted = 0;
    c.in_enabled = true;
    c.vnetwork = in(net_.network);
    c.vnetmask = in(net_.mask);
    c.vhost = in(net_.host);
    c.in6_enabled = false;
    c.vdhcp_start = in(net_.dhcp_start);
    c.vnameserver = in(net_.dns);
    c.disable_host_loopback = false;
    c.enable_emu = false;
    c.outbound_addr = &outbound_;
    // Lookups are turned to 127.0.0.1 by the filter, never to the host's
    // own resolvers.
    c.disable_dns = true;
    c.disable_dhcp = !net_.dhcp;

    generation_++;
    return slirp_new(&c, &callbacks_, this);
}

bool SlirpWire::add_forward(bool tcp, uint16_t firmware_port, uint16_t host) {
    return slirp_add_hostfwd(slirp_, tcp ? 0 : 1, in(kLoopback), host, in(board_address()), firmware_port) == 0;
}

// The board's network as its stack sets it: the wire was made from the
// addressing the monitor's environment gave at boot, which the firmware may
// replace (a configuration read at start-up, a lease). An address inside
// the network only moves the forwards; another network makes the
// user-mode network anew around it, its forwards and the host's address
// with it.
void SlirpWire::address_changed(uint32_t address, uint32_t mask, uint32_t gateway) {
    std::lock_guard<std::mutex> g(m_);
    if (!slirp_) return;
    SlirpWireOptions o = options_;
    o.board_address = address;
    o.board_mask = mask;
    o.board_gateway = gateway;
    o.dhcp = address == 0;
    const bool inside = !o.dhcp && (address & net_.mask) == net_.network && address != net_.host && address != net_.dns;
    if ((o.dhcp && net_.dhcp) || (inside && address == board_address())) return;
    if (inside && net_.dhcp) {
        board_seen_ = address;
    } else if (inside) {
        std::lock_guard<std::mutex> f(filter_m_);
        options_ = o;
        net_.board = address;
    } else {
        for (const auto& [key, host] : forwards_) {
            if (key.first) shut_listener(host);
            slirp_remove_hostfwd(slirp_, key.first ? 0 : 1, in(kLoopback), host);
        }
        slirp_cleanup(slirp_);
        timers_.clear();
        {
            std::lock_guard<std::mutex> f(filter_m_);
            options_ = o;
            net_ = slirp_network(o);
            filter_ = wire::FrameFilter({net_.host, net_.dns, host_port_of(53)});
        }
        board_seen_ = 0;
        net::set_wire_host(net_.host);
        slirp_ = make_slirp();
        if (!slirp_) {
            log_.line("the user-mode network cannot start on the board's new network");
            return;
        }
        log_.line("the board's network is now " + dotted(net_.network) + "/" + dotted(net_.mask) + ", the host " +
                  dotted(net_.host));
    }
    for (const auto& [key, host] : forwards_) {
        if (inside) slirp_remove_hostfwd(slirp_, key.first ? 0 : 1, in(kLoopback), host);
        if (!add_forward(key.first, key.second, host))
            log_.line(std::string(key.first ? "tcp" : "udp") + " port " + std::to_string(key.second) +
                      " is not forwarded anew: host port " + std::to_string(host) + " on 127.0.0.1 is taken");
    }
    wake();
}

void SlirpWire::stop() {
    if (!running_.load()) return;
    net::set_port_hook(nullptr);
    net::set_address_hook(nullptr);
    stopping_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(m_);
    slirp_cleanup(slirp_);
    slirp_ = nullptr;
    timers_.clear();
    forwards_.clear();
    sink_ = nullptr;
    ::close(event_fd_);
    event_fd_ = -1;
    running_ = false;
    std::lock_guard<std::mutex> q(queue_m_);
    queue_.clear();
}

void SlirpWire::note_dropped(const wire::Outcome& o) {
    dropped_++;
    const uint32_t key = o.malformed ? 0 : o.destination;
    if (logged_.size() >= 1024 || !logged_.insert({o.ethertype, key}).second) return;
    std::string what;
    if (o.ethertype == 0x0800 && o.malformed)
        what = "a malformed IPv4 frame";
    else if (o.ethertype == 0x0800)
        what = "frame to " + dotted(o.destination);
    else if (o.ethertype == 0x86DD)
        what = "IPv6 frame";
    else {
        char t[40];
        std::snprintf(t, sizeof t, "frame of type 0x%04x", o.ethertype);
        what = t;
    }
    log_.line(what + " dropped: the board reaches only the host's loopback");
}

void SlirpWire::send(const uint8_t* frame, size_t length) {
    if (!running_.load()) return;
    std::vector<uint8_t> f(frame, frame + length);
    {
        std::lock_guard<std::mutex> g(filter_m_);
        wire::Outcome o = filter_.outgoing(f.data(), f.size());
        if (o.verdict == wire::Verdict::Dropped) {
            note_dropped(o);
            return;
        }
        (o.verdict == wire::Verdict::Pass ? passed_ : rewritten_)++;
    }
    // The board's source address, once it has one: where host forwards go
    // when its address came by DHCP.
    std::unique_lock<std::mutex> nl(filter_m_);
    if (f.size() >= 34 && f[12] == 0x08 && f[13] == 0x00) {
        uint32_t source = uint32_t(f[26]) << 24 | uint32_t(f[27]) << 16 | uint32_t(f[28]) << 8 | f[29];
        if ((source & net_.mask) == net_.network && source != net_.network && source != (net_.network | ~net_.mask))
            board_seen_ = source;
    }
    nl.unlock();
    // Straight into slirp when it is free and nothing waits before this
    // frame: the host's peer gets it without the loop thread's wake in
    // between. Otherwise it waits its turn in the queue.
    {
        std::unique_lock<std::mutex> g(m_, std::try_to_lock);
        if (g.owns_lock() && slirp_) {
            bool first;
            {
                std::lock_guard<std::mutex> q(queue_m_);
                first = queue_.empty();
            }
            if (first) {
                t_board_side = true;
                slirp_input(slirp_, f.data(), int(f.size()));
                t_board_side = false;
                wake();  // slirp may have new descriptors or timers to watch
                return;
            }
        }
    }
    {
        std::lock_guard<std::mutex> g(queue_m_);
        if (queue_.size() >= kQueued) return;  // as a full receive ring would: the peers resend
        queue_.push_back(std::move(f));
    }
    wake();
}

void SlirpWire::loop() {
    while (!stopping_.load()) {
        // Outside m_: the board's sends go on meanwhile.
        if (trim_.maybe(now_ns())) trims_ = trim_.count();
        std::deque<std::vector<uint8_t> > frames;
        std::vector<std::vector<uint8_t> > answers;
        {
            std::lock_guard<std::mutex> g(queue_m_);
            frames.swap(queue_);
            answers.swap(to_board_);
        }
        for (auto& a : answers)
            if (sink_) sink_(std::move(a));
        uint32_t timeout = UINT32_MAX;
        std::vector<pollfd> fds;
        uint64_t generation;
        {
            std::lock_guard<std::mutex> g(m_);
            generation = generation_;
            for (auto& f : frames) slirp_input(slirp_, f.data(), int(f.size()));
            fds_.clear();
            fds_.push_back({event_fd_, POLLIN, 0});
            slirp_pollfds_fill(slirp_, &timeout, cb_add_poll, this);
            const int64_t now_ms = now_ns() / 1000000;
            for (const auto& t : timers_)
                if (t->expire_ms >= 0) {
                    int64_t left = t->expire_ms > now_ms ? t->expire_ms - now_ms : 0;
                    if (left < int64_t(timeout)) timeout = uint32_t(left);
                }
            fds = fds_;
        }
        int r = ::poll(fds.data(), nfds_t(fds.size()),
                       timeout == UINT32_MAX ? -1 : int(std::min<uint32_t>(timeout, 1000000)));
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            (void)!::read(event_fd_, &count, sizeof count);
        }
        std::lock_guard<std::mutex> g(m_);
        if (generation != generation_) continue;  // made anew meanwhile: its descriptors are others
        fds_ = fds;
        slirp_pollfds_poll(slirp_, r < 0 ? 1 : 0, cb_get_revents, this);
        const int64_t now_ms = now_ns() / 1000000;
        for (size_t i = 0; i < timers_.size(); i++) {
            Timer* t = timers_[i].get();
            if (t->expire_ms >= 0 && t->expire_ms <= now_ms) {
                t->expire_ms = -1;
                t->cb(t->opaque);
            }
        }
    }
}

void SlirpWire::shut_listener(uint16_t host_port) {
    for (const pollfd& p : fds_) {
        int listening = 0;
        socklen_t ll = sizeof listening;
        sockaddr_in a{};
        socklen_t al = sizeof a;
        if (p.fd != event_fd_ && ::getsockopt(p.fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &ll) == 0 && listening &&
            ::getsockname(p.fd, reinterpret_cast<sockaddr*>(&a), &al) == 0 && a.sin_family == AF_INET &&
            ntohs(a.sin_port) == host_port && ntohl(a.sin_addr.s_addr) == kLoopback)
            ::shutdown(p.fd, SHUT_RDWR);
    }
}

void SlirpWire::port_changed(bool tcp, uint16_t firmware_port, bool open) {
    const char* what = tcp ? "tcp" : "udp";
    std::lock_guard<std::mutex> g(m_);
    if (!slirp_ || firmware_port == 0) return;
    const auto key = std::make_pair(tcp, firmware_port);
    auto it = forwards_.find(key);
    if (!open) {
        if (it == forwards_.end()) return;
        // The loop's poll() may hold the listening socket past libslirp's
        // close: it is shut first, so that the port stops taking peers now.
        if (tcp) shut_listener(it->second);
        slirp_remove_hostfwd(slirp_, tcp ? 0 : 1, in(kLoopback), it->second);
        forwards_.erase(it);
        wake();
        return;
    }
    if (it != forwards_.end()) return;
    uint16_t host = host_port_of(firmware_port);
    const bool picked = host == 0;
    if (picked) {
        // A free host port, as the socket data path takes for such ports.
        int s = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr = in(kLoopback);
        socklen_t al = sizeof a;
        if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &al) == 0)
            host = ntohs(a.sin_port);
        if (s >= 0) ::close(s);
    }
    if (host == 0 || !add_forward(tcp, firmware_port, host)) {
        log_.line(std::string(what) + " port " + std::to_string(firmware_port) + " is not forwarded: host port " +
                  std::to_string(host) + " on 127.0.0.1 is taken");
        return;
    }
    forwards_[key] = host;
    if (picked)
        log_.line(std::string(what) + " port " + std::to_string(firmware_port) + " is on host port " +
                  std::to_string(host) + " (ports below 1024 only with --port-map)");
    wake();
}

}  // namespace

std::unique_ptr<Wire> make_slirp_wire(const SlirpWireOptions& options) { return std::make_unique<SlirpWire>(options); }

#endif

SlirpWireStatus slirp_wire_status(const Wire& wire) {
    if (auto* s = dynamic_cast<const StatusSource*>(&wire)) return s->status();
    return {};
}

}  // namespace sim
