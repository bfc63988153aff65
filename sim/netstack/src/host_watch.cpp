// The idle network stand-in's watch over its host sockets, so that the IP
// instance's thread need not wake every tick only to find nothing. On the
// wall clock a host thread waits on them all in one epoll set: the first
// socket to become readable raises the instance's wake signal, and the
// watch then ends until the thread goes idle again, so a socket it cannot
// empty (a full window, no listener yet) never wakes it more than once a
// tick. Each socket is watched once per arming (one-shot), and arming
// changes the set from the stack's thread without waking the watcher: one
// host thread switch a wake, not two. In virtual time a one-tick kernel
// timer looks in the thread's place, at the ticks where the thread would
// have looked.
//
// A thread waiting to receive on a connection may also hand the watch that
// socket alone: its data then wakes that thread, which takes it from the
// host itself, and the stack's thread sleeps on (one host thread switch a
// round trip fewer). From then on the stack's thread leaves that socket out
// of its own arming, so that a request arriving just before the receiver
// waits again does not wake it; its periodic pass still reads the socket,
// so a peer's close while nobody receives is seen within that period.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "net_core.h"
#include "sim_kernel.h"

namespace sim::net {

namespace {

class HostWatch;
HostWatch& watch();

class HostWatch {
public:
    // Watches `fds` and raises `group` once one is readable.
    void arm(std::vector<pollfd> fds, TX_EVENT_FLAGS_GROUP* group) {
        std::lock_guard<std::mutex> g(m_);
        start_locked();
        std::set<int> wanted;
        for (const pollfd& p : fds) wanted.insert(p.fd);
        // Sockets closed since are out of the set already; the others leave.
        for (int fd : watched_)
            if (!wanted.count(fd)) ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
        watched_ = wanted;
        group_ = group;
        armed_ = true;
        for (int fd : watched_) rearm_locked(fd);
    }
    // Until unwatch_receiver, `fd` turning readable raises `group` (a
    // receiving thread's), whether or not the stack's thread is armed.
    void watch_receiver(int fd, TX_EVENT_FLAGS_GROUP* group) {
        std::lock_guard<std::mutex> g(m_);
        start_locked();
        receivers_[fd] = group;
        rearm_locked(fd);
    }
    void unwatch_receiver(int fd, TX_EVENT_FLAGS_GROUP* group) {
        std::lock_guard<std::mutex> g(m_);
        auto r = receivers_.find(fd);
        if (r != receivers_.end() && r->second == group) receivers_.erase(r);
        // Its one-shot may have gone to the receiver: the stack's thread,
        // if it still watches the socket, is to hear of what comes next.
        if (armed_ && watched_.count(fd)) rearm_locked(fd);
    }
    // A socket that turns readable meanwhile wakes the watcher once, to no
    // effect: one-shot, it stays quiet until the next arming.
    void disarm() {
        std::lock_guard<std::mutex> g(m_);
        armed_ = false;
        group_ = nullptr;
    }

    // The idle host's look after its wait.
    void idle_look(bool readable) {
        if (readable) take(0, false);
        std::lock_guard<std::mutex> g(m_);
        idle_looks_++;
        idle_looked_.notify_all();
    }
    // Takes what the set reports, waiting up to `timeout_ms`: raises the
    // groups of the sockets that turned readable. From the watcher thread
    // the post then wakes an idle host; the idle host taking it itself
    // needs none.
    void take(int timeout_ms, bool post) {
        epoll_event events[16];
        int n = ::epoll_wait(ep_, events, 16, timeout_ms);
        if (n <= 0) return;
        std::unique_lock<std::mutex> l(m_);
        std::vector<TX_EVENT_FLAGS_GROUP*> raise;
        bool ready = false;
        for (int i = 0; i < n; i++) {
            const int fd = events[i].data.fd;
            auto r = receivers_.find(fd);
            if (r != receivers_.end()) {
                raise.push_back(r->second);
                receivers_.erase(r);
            } else {
                ready = ready || watched_.count(fd) != 0;
            }
        }
        if (ready && armed_) {
            raise.push_back(group_);
            armed_ = false;
            group_ = nullptr;
        }
        l.unlock();
        if (raise.empty()) return;
        // As an interrupt would: the flag readies the waiting thread.
        for (TX_EVENT_FLAGS_GROUP* group : raise) tx_event_flags_set(group, 1, TX_OR);
        if (post) sim::post_from_host([] {});
    }

private:
    void rearm_locked(int fd) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.fd = fd;
        // A number seen before may name a new socket, and a new number
        // an old one: whichever the set holds, it ends up watched.
        if (::epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT &&
            ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0 && errno == EEXIST)
            ::epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &ev);
    }
    void start_locked() {
        if (started_) return;
        started_ = true;
        ep_ = ::epoll_create1(EPOLL_CLOEXEC);
        // Lives as long as the process: it only ever waits in epoll, and
        // holds nothing a shut-down needs.
        std::thread([this] { run(); }).detach();
        // The idle host waits on the set too; the watcher is for a host
        // that is busy (a running thread takes host input at its next
        // scheduling point).
        sim::set_idle_host_input(ep_, [](bool readable) { watch().idle_look(readable); });
    }
    void run() {
        pthread_setname_np(pthread_self(), "net watch");
        for (;;) {
            pollfd p{ep_, POLLIN, 0};
            if (::poll(&p, 1, -1) <= 0) continue;
            std::unique_lock<std::mutex> l(m_);
            const uint64_t seen = idle_looks_;
            if (sim::idle_host_polling()) {
                // The idle host wakes for it too and takes it; this thread
                // looks again once that host has looked (or, should it not,
                // a little later).
                idle_looked_.wait_for(l, std::chrono::milliseconds(5), [&] { return idle_looks_ != seen; });
                continue;
            }
            l.unlock();
            take(0, true);
        }
    }

    std::mutex m_;
    std::set<int> watched_;  // in the epoll set, one-shot
    std::map<int, TX_EVENT_FLAGS_GROUP*> receivers_;
    std::condition_variable idle_looked_;
    uint64_t idle_looks_ = 0;
    TX_EVENT_FLAGS_GROUP* group_ = nullptr;
    bool armed_ = false;
    bool started_ = false;
    int ep_ = -1;
};

// Never destroyed: its thread may still be in epoll_wait at exit.
HostWatch& watch() {
    static HostWatch* w = new HostWatch;
    return *w;
}

// Virtual time: the tick's look, in timer context.
void idle_look(ULONG input) {
    auto* ip = reinterpret_cast<IpImpl*>(input);
    if (!ip->idle_looking) return;
    bool link = ip->ip->nx_ip_driver_link_up != 0, was = (ip->status & NX_IP_LINK_ENABLED) != 0;
    std::vector<pollfd>& fds = ip->idle_fds;
    if (link == was && (fds.empty() || ::poll(fds.data(), fds.size(), 0) == 0)) return;
    ip->idle_looking = false;
    ip->wake.raise();
}

}  // namespace

void make_idle_watch(IpImpl* ip) {
    ip->idle_timer_made = tx_timer_create(&ip->idle_timer, const_cast<CHAR*>("stack idle look"), idle_look,
                                          reinterpret_cast<ULONG>(ip), 1, 1, TX_NO_ACTIVATE) == TX_SUCCESS;
}

void drop_idle_watch(IpImpl* ip) {
    pump_busy(ip);
    if (ip->idle_timer_made) tx_timer_delete(&ip->idle_timer);
    ip->idle_timer_made = false;
}

namespace {

// Whether the pump could take data from the host for a connection (on the
// instance's pool) now; when not, the pool's next release wakes it.
bool pool_has_room(NX_PACKET_POOL* pool) {
    PoolImpl* pi = pool_impl(pool);
    if (!pi) return false;
    if (input_room(pool, 1, kKeptForSending)) return true;
    pi->pump_waits = true;
    return false;
}

// Virtual time: as a run begins, the host may have written to the watched
// sockets since the last one; the idle thread looks at once.
void look_as_run_begins() {
    for (IpImpl* ip : state().ips) {
        if (!ip->idle_looking) continue;
        std::vector<pollfd>& fds = ip->idle_fds;
        if (fds.empty() || ::poll(fds.data(), fds.size(), 0) == 0) continue;
        ip->idle_looking = false;
        ip->wake.raise();
    }
}

}  // namespace

bool pump_idle(IpImpl* ip) {
    State& s = state();
    if (!ip->wake.made || s.external_waits > 0) return false;
    std::vector<pollfd> fds;
    for (const Listener& l : s.listeners) {
        bool listening = l.socket && l.socket->nx_tcp_socket_state == NX_TCP_LISTEN_STATE;
        if (l.fd >= 0 && (listening || l.pending.size() < l.queue_maximum)) fds.push_back({l.fd, POLLIN, 0});
    }
    for (TcpImpl* t : s.tcps) {
        if (t->fd < 0 || t->peer_closed || t->receiver_takes) continue;
        if (t->rx_bytes >= t->socket->nx_tcp_socket_rx_window_default) {
            t->window_full = true;
            continue;
        }
        if (pool_has_room(t->socket->nx_tcp_socket_ip_ptr->nx_ip_default_packet_pool))
            fds.push_back({t->fd, POLLIN, 0});
    }
    // A datagram is taken even without packets for it (and dropped then).
    for (const UdpImpl* u : s.udps)
        if (u->fd >= 0) fds.push_back({u->fd, POLLIN, 0});
    for (const IpImpl* i : s.ips)
        if (i->echo_fd >= 0) fds.push_back({i->echo_fd, POLLIN, 0});
    if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) != 0) return false;
    for (pollfd& p : fds) p.revents = 0;
    if (sim::wall_mode()) {
        watch().arm(std::move(fds), &ip->wake.group);
        return true;
    }
    if (!ip->idle_timer_made) return false;
    ip->idle_fds = std::move(fds);
    ip->idle_looking = true;
    sim::at_each_run(look_as_run_begins);
    tx_timer_change(&ip->idle_timer, 1, 1);
    tx_timer_activate(&ip->idle_timer);
    return true;
}

void stop_watching() { watch().disarm(); }

void watch_receiver(int fd, Signal& sig) { watch().watch_receiver(fd, &sig.group); }
void unwatch_receiver(int fd, Signal& sig) { watch().unwatch_receiver(fd, &sig.group); }

void pump_busy(IpImpl* ip) {
    watch().disarm();
    if (ip->idle_timer_made && ip->idle_looking) tx_timer_deactivate(&ip->idle_timer);
    ip->idle_looking = false;
}

void wake_pump() {
    for (IpImpl* i : state().ips) i->wake.raise();
}

}  // namespace sim::net
