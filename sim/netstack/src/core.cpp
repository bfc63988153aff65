/*
 * Keeps the settings, logs and address rules that the socket data path shares, and drives that
 * path one pass at a time. Firmware addresses and ports become host ones through the port map, and
 * other code turns host ports back with the reverse lookup. Each pump call polls TCP, UDP and echo
 * in that order, while blocked callers sleep in wait_step until a Signal is raised or their time
 * is up. Settings and logs sit behind one mutex; the State object is used here without a lock, and
 * reset empties it once the kernel is down.
 */
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "frame_api.h"
#include "net_core.h"
#include "sim_host.h"
#include "sim_netstack.h"

namespace sim::net {

namespace {

// The mutex guards every field and is not recursive: code holding it must not call log, host_port
// or another function that takes it, or the thread blocks on itself.
struct Config {
    std::mutex m;  // the log and the settings are also read by test threads
    PortMap ports;
    // Tells a map not yet read from an empty one, so set_port_map with an empty map still keeps
    // --port-map from being read.
    bool ports_set = false;
    std::string dhcp_if;
    uint32_t echo = 0x7F000001u;
    // Both records keep only their latest entries: the board runs for
    // months, and each TCP packet would otherwise stay in memory for good.
    std::deque<std::string> lines;
    std::deque<TcpPacket> packets;
    size_t packet_limit = kTcpPacketLogDefault;
};
constexpr size_t kLogLines = 256;
Config& config() {
    static Config c;
    return c;
}
State g_state;

// The caller holds config().m for as long as it uses the reference. The option is read at most
// once, and a malformed one ends the process with status 2.
const PortMap& ports_locked(Config& c) {
    if (!c.ports_set) {
        c.ports_set = true;
        std::string text = host_option("port-map", "");
        if (!text.empty() && !parse_port_map(text, &c.ports)) {
            std::fprintf(stderr, "netstack: --port-map '%s': expected PORT=PORT[,PORT=PORT...]\n", text.c_str());
            std::exit(2);
        }
    }
    return c.ports;
}

bool port_number(const std::string& t, uint16_t* out) {
    // Five digits at most keep v at 99999 or below, so it cannot overflow; 70000 then fails the
    // range test, as 0 does.
    if (t.empty() || t.size() > 5) return false;
    unsigned long v = 0;
    for (char ch : t) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + unsigned(ch - '0');
    }
    if (v == 0 || v > 65535) return false;
    *out = uint16_t(v);
    return true;
}

}  // namespace

State& state() { return g_state; }

bool parse_port_map(const std::string& text, PortMap* out) {
    PortMap m;
    size_t at = 0;
    // The <= gives a trailing comma an empty item of its own: "3001=13001," has 11 characters, at
    // becomes 11, and the item without '=' makes the text malformed. An empty text fails the same
    // way.
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(at, end - at);
        size_t eq = item.find('=');
        uint16_t from = 0, to = 0;
        if (eq == std::string::npos || !port_number(item.substr(0, eq), &from) ||
            !port_number(item.substr(eq + 1), &to) || m.count(from))
            return false;
        m[from] = to;
        at = end + 1;
    }
    *out = m;
    return true;
}

void set_port_map(const PortMap& map) {
    std::lock_guard<std::mutex> g(config().m);
    config().ports = map;
    config().ports_set = true;
}

uint16_t host_port(uint16_t firmware_port) {
    std::lock_guard<std::mutex> g(config().m);
    const PortMap& m = ports_locked(config());
    auto it = m.find(firmware_port);
    return it == m.end() ? firmware_port : it->second;
}

bool port_mapped(uint16_t firmware_port) {
    std::lock_guard<std::mutex> g(config().m);
    return ports_locked(config()).count(firmware_port) != 0;
}

// The reverse of host_port, by a walk in ascending firmware port. Two firmware ports may share a
// host port; with "80=9000,81=9000", 9000 reads back as 80.
UINT firmware_port_of(uint16_t hp) {
    std::lock_guard<std::mutex> g(config().m);
    for (const auto& [from, to] : ports_locked(config()))
        if (to == hp) return from;
    return hp;
}

bool is_loopback(uint32_t address) { return (address >> 24) == 127; }

void set_dhcp_interface(const std::string& name) {
    std::lock_guard<std::mutex> g(config().m);
    config().dhcp_if = name;
}
std::string dhcp_interface() {
    std::lock_guard<std::mutex> g(config().m);
    return config().dhcp_if;
}
void set_echo_address(uint32_t address) {
    std::lock_guard<std::mutex> g(config().m);
    config().echo = address;
}
uint32_t echo_address() {
    std::lock_guard<std::mutex> g(config().m);
    return config().echo;
}

void log(const std::string& line) {
    std::fprintf(stderr, "netstack: %s\n", line.c_str());
    std::lock_guard<std::mutex> g(config().m);
    Config& c = config();
    if (c.lines.size() >= kLogLines) c.lines.pop_front();
    c.lines.push_back(line);
}
std::vector<std::string> log_lines() {
    std::lock_guard<std::mutex> g(config().m);
    return {config().lines.begin(), config().lines.end()};
}
void clear_log() {
    std::lock_guard<std::mutex> g(config().m);
    config().lines.clear();
}

void log_packet(NX_TCP_SOCKET* socket, bool sent, ULONG length) {
    auto* t = static_cast<TcpImpl*>(socket->impl);
    std::lock_guard<std::mutex> g(config().m);
    Config& c = config();
    // Needed before the loop below: with a limit of 0 its condition would hold for an empty deque
    // too, and pop_front on that is undefined.
    if (c.packet_limit == 0) return;
    while (c.packets.size() >= c.packet_limit) c.packets.pop_front();
    c.packets.push_back({uint16_t(socket->nx_tcp_socket_port), uint16_t(t ? t->peer_port : 0), sent, uint32_t(length)});
}
std::vector<TcpPacket> tcp_packet_log() {
    std::lock_guard<std::mutex> g(config().m);
    return {config().packets.begin(), config().packets.end()};
}
void set_tcp_packet_log_limit(size_t packets) {
    std::lock_guard<std::mutex> g(config().m);
    Config& c = config();
    c.packet_limit = packets;
    while (c.packets.size() > packets) c.packets.pop_front();
}
void clear_tcp_packet_log() {
    std::lock_guard<std::mutex> g(config().m);
    config().packets.clear();
}

std::string dotted(ULONG a) {
    char t[20];
    std::snprintf(t, sizeof t, "%lu.%lu.%lu.%lu", (a >> 24) & 255, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return t;
}

sockaddr_in host_address(ULONG address, UINT firmware_port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(uint32_t(address));
    a.sin_port = htons(firmware_port ? host_port(uint16_t(firmware_port)) : 0);
    return a;
}

// Port 80 without a mapping binds to host port 0, which lets the host pick a free port; with
// 80=8080 it binds to 8080. Ports from 1024 up keep their number unless mapped.
sockaddr_in host_bind_address(UINT firmware_port) {
    sockaddr_in a = host_address(NX_IP_ADDRESS(127, 0, 0, 1), firmware_port);
    if (firmware_port != 0 && firmware_port < 1024 && !port_mapped(uint16_t(firmware_port))) a.sin_port = 0;
    return a;
}

// Call it after the bind, when getsockname can tell the port the host picked. Its first test
// mirrors host_bind_address, so it logs just the ports that were left to the host.
void note_bound_port(const char* what, UINT firmware_port, int fd) {
    if (firmware_port == 0 || firmware_port >= 1024 || port_mapped(uint16_t(firmware_port))) return;
    sockaddr_in a{};
    socklen_t al = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al) != 0) return;
    log(std::string(what) + " port " + std::to_string(firmware_port) + " is on host port " +
        std::to_string(ntohs(a.sin_port)) + " (ports below 1024 only with --port-map)");
}

bool destination_allowed(ULONG address, UINT port, const char* what) {
    if (is_loopback(uint32_t(address))) return true;
    log(std::string("refused ") + what + " to " + dotted(address) + ":" + std::to_string(port) +
        ": only 127.0.0.0/8 is used");
    return false;
}

// Resetting the caller's descriptor to -1 makes a second call harmless; otherwise it could close a
// number the host has since reused.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool in_thread() { return tx_thread_identify() != nullptr; }

void Signal::make(const char* name) {
    if (made) return;
    tx_event_flags_create(&group, const_cast<CHAR*>(name));
    made = true;
}
void Signal::destroy() {
    if (made) tx_event_flags_delete(&group);
    made = false;
}
void Signal::raise() {
    if (made) tx_event_flags_set(&group, 1, TX_OR);
}

// One sleep of a caller's wait loop; start is the tick at which the whole wait began, so repeated
// calls share one budget. With start 100, wait 50 and the clock at 130, 30 ticks are spent and 20
// are left. TX_OR_CLEAR consumes the flag, and a raise that came before the sleep still ends it at
// once.
Wait wait_step(Signal& sig, ULONG start, ULONG wait) {
    if (wait == TX_NO_WAIT) return Wait::Timeout;
    if (!in_thread() || !sig.made) return Wait::Refused;
    ULONG left = TX_WAIT_FOREVER;
    if (wait != TX_WAIT_FOREVER) {
        ULONG spent = tx_time_get() - start;
        if (spent >= wait) return Wait::Timeout;
        left = wait - spent;
    }
    ULONG actual = 0;
    UINT s = tx_event_flags_get(&sig.group, 1, TX_OR_CLEAR, &actual, left);
    if (s == TX_WAIT_ABORTED) return Wait::Aborted;
    if (s == TX_SUCCESS) return Wait::Ready;
    if (s == TX_NO_EVENTS) return Wait::Timeout;
    return Wait::Refused;
}

// True when the wall clock covered less than half the simulated time since the last call, at 10 ms
// a tick. One tick in 3 ms of wall time is ahead (3 < 5), one in 8 ms is not. The first call only
// sets the baseline, and a second call within the same tick gives false.
bool PaceClock::running_ahead() {
    ULONG ticks = tx_time_get();
    auto wall = std::chrono::steady_clock::now();
    if (!started) {
        started = true;
        last_ticks = ticks;
        last_wall = wall;
        return false;
    }
    uint64_t sim_ns = uint64_t(ticks - last_ticks) * 10'000'000u;
    auto wall_ns = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(wall - last_wall).count());
    last_ticks = ticks;
    last_wall = wall;
    return wall_ns < sim_ns / 2;
}

void pump(IpImpl* ip) {
    State& s = state();
    static PaceClock s_clock;
    // The clock is asked first so that its baseline moves on every pass; behind external_waits it
    // would measure the whole stretch since the last such wait.
    if (s_clock.running_ahead() && s.external_waits > 0) {
        // Another host process (a DNS or DHCP server, a pinged host) is to
        // answer while simulated time runs ahead of the wall clock: it waits
        // a little for the answer, up to 2 ms a tick, so that a wait of some
        // ticks does not pass before the answer could come. On the wall
        // clock nothing waits: the board's time is the host's.
        std::vector<pollfd> fds;
        for (UdpImpl* u : s.udps)
            if (u->fd >= 0 && u->waiting > 0 && u->paced) fds.push_back({u->fd, POLLIN, 0});
        if (!fds.empty()) (void)::poll(fds.data(), fds.size(), 2);
    }
    s.passes++;
    pump_tcp();
    pump_udp();
    pump_echo(ip);
}

uint64_t stack_passes() { return state().passes; }

// Run it only when no kernel thread can still touch the objects, since they are deleted without a
// lock. The port map, DHCP interface, echo address and log lines survive it.
void reset() {
#ifndef SIGNFW_NO_FRAMES
    frame::reset();
#endif
    State& s = state();
    stop_watching();
    for (Listener& l : s.listeners) {
        close_fd(l.fd);
        for (int fd : l.pending) ::close(fd);
    }
    for (TcpImpl* t : s.tcps) {
        close_fd(t->fd);
        close_fd(t->bound_fd);
    }
    for (UdpImpl* u : s.udps) close_fd(u->fd);
    for (IpImpl* i : s.ips) close_fd(i->echo_fd);
    // The control blocks belong to the firmware and may be gone: the
    // objects go without being reached through them.
    for (TcpImpl* t : s.tcps) delete t;
    for (UdpImpl* u : s.udps) delete u;
    for (IpImpl* i : s.ips) delete i;
    for (PoolImpl* p : s.pools) delete p;
    s = State{};
    set_tcp_packet_log_limit(kTcpPacketLogDefault);
    clear_tcp_packet_log();
}

}  // namespace sim::net
