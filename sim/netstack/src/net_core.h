// The stand-in's shared state: the objects the firmware created, the host
// sockets behind them, and the pump that moves traffic between the two.
// Every nx_* call and the pump run on kernel threads, one at a time, so the
// state needs no lock of its own; host calls are all non-blocking.
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "nx_api.h"

struct udp_pcb;

namespace sim::net {

// A condition some thread waits for, signalled by the pump.
struct Signal {
    TX_EVENT_FLAGS_GROUP group{};
    bool made = false;
    void make(const char* name);
    void destroy();
    void raise();
};
enum class Wait { Ready, Timeout, Aborted, Refused };
// Waits up to `wait` ticks until `ready()` holds, re-checking at each signal.
template <class Ready>
Wait wait_for(Signal& sig, ULONG wait, Ready ready);
Wait wait_step(Signal& sig, ULONG start, ULONG wait);

struct PoolImpl {
    std::vector<NX_PACKET> packets;
    std::vector<NX_PACKET*> free_list;
    Signal freed;
    // The pump left host data waiting for a packet of this pool: the next
    // release wakes it.
    bool pump_waits = false;
};

struct IpImpl {
    NX_IP* ip = nullptr;
    ULONG status = 0;
    TX_THREAD thread{};
    Signal changed;
    Signal wake;  // the idle pump has something to look at
    // Virtual time: while the pump is idle, a one-tick kernel timer looks
    // at the host sockets in its place (no thread wakes to find nothing).
    TX_TIMER idle_timer{};
    bool idle_timer_made = false;
    bool idle_looking = false;
    std::vector<pollfd> idle_fds;
    VOID (*driver)(NX_IP_DRIVER*) = nullptr;
    int echo_fd = -1;  // raw ICMP socket answering echo requests
    bool echo_tried = false;
    void* frame = nullptr;  // the frame data path's part (frame_core.h)
};

struct TcpImpl;
struct Listener {
    NX_IP* ip = nullptr;
    UINT port = 0;
    int fd = -1;
    NX_TCP_SOCKET* socket = nullptr;  // attached and listening, or null
    UINT queue_maximum = 1;
    VOID (*callback)(NX_TCP_SOCKET*, UINT) = nullptr;
    std::deque<int> pending;  // accepted from the host, no socket yet
};

struct TcpImpl {
    NX_TCP_SOCKET* socket = nullptr;
    int fd = -1;              // the connection's host socket
    int bound_fd = -1;        // a client's host socket bound to its port, not yet connected
    bool given_port = false;  // bound to the port asked for (on the host too)
    UINT peer_port = 0;
    bool peer_closed = false;
    bool client = false;
    std::deque<NX_PACKET*> rx;
    ULONG rx_bytes = 0;
    Signal event;
    bool window_full = false;  // the pump stopped reading: the next receive wakes it
    bool eof_seen = false;     // a receiver met the host's end: the pump is to act on it
    // A receiving thread takes this connection's data from the host itself:
    // the idle pump does not watch it (its periodic pass still looks).
    bool receiver_takes = false;
    void* frame = nullptr;  // the frame data path's part
};

struct UdpImpl {
    NX_UDP_SOCKET* socket = nullptr;
    int fd = -1;
    std::string device;                 // bound to a host interface (DHCP in a namespace)
    bool paced = false;                 // its answers come from another host process
    NX_PACKET_POOL* rx_pool = nullptr;  // null: the instance's pool
    std::deque<NX_PACKET*> rx;
    Signal event;
    int waiting = 0;         // threads waiting for a datagram now
    udp_pcb* pcb = nullptr;  // the frame data path's
};

struct State {
    std::vector<PoolImpl*> pools;
    std::vector<IpImpl*> ips;
    std::vector<Listener> listeners;
    std::vector<TcpImpl*> tcps;
    std::vector<UdpImpl*> udps;
    int external_waits = 0;  // waits for an answer from another host process
    uint64_t moved = 0;      // counts what the pump took from the host
    uint64_t passes = 0;     // pumps run
};
State& state();

void log(const std::string& line);
void log_packet(NX_TCP_SOCKET* socket, bool sent, ULONG length);
std::string dotted(ULONG address);
sockaddr_in host_address(ULONG address, UINT firmware_port);
// Where a socket of the board listens on 127.0.0.1 for a firmware port: its
// mapped host port; an unmapped one below 1024 (a host service's, such as
// DNS on 53) gets a free port instead (port 0), never the host's own.
sockaddr_in host_bind_address(UINT firmware_port);
// Says on the console which host port stands for an unmapped privileged one.
void note_bound_port(const char* what, UINT firmware_port, int fd);
// Refuses (with a log line) any destination off loopback.
// The firmware port a host port stands for (the map read backwards).
UINT firmware_port_of(uint16_t host_port);
bool destination_allowed(ULONG address, UINT port, const char* what);
std::string dhcp_interface();
uint32_t echo_address();

IpImpl* ip_impl(NX_IP* ip);
// The instance as nx_ip_create begins it on either data path: its fields
// set, its signals made.
IpImpl* make_ip_impl(NX_IP* ip, const CHAR* name, ULONG address, ULONG mask, NX_PACKET_POOL* pool,
                     VOID (*driver)(NX_IP_DRIVER*));
// The link driver's initialise and enable, the status they leave, and the
// instance listed.
void bring_up_link(IpImpl* impl);
// The part of a server socket's accept both data paths share: a socket
// already connected is accepted as it is, a listening one waits for a
// request. *arrived: one came, and the caller sets the state it leaves.
UINT accept_wait(NX_TCP_SOCKET* socket, TcpImpl* t, ULONG wait_option, bool* arrived);
// A deleted TCP socket's record gone: its signal, its place in the list.
void forget_tcp(NX_TCP_SOCKET* socket, TcpImpl* t);
PoolImpl* pool_impl(NX_PACKET_POOL* pool);
// Received data never takes the last packet of the instance's pool, which
// the firmware's answers come from: on the board it comes in the Ethernet
// driver's own buffers, so what it holds never leaves a thread that is to
// answer it without a packet for the answer (waiting for one forever, while
// the datagrams it is to serve fill the pool). A client's own receive pool
// (DNS, DHCP) is for receiving alone.
constexpr size_t kKeptForSending = 1;
// Whether `packets` of the pool may go to received data now, `kept` left.
bool input_room(NX_PACKET_POOL* pool, size_t packets, size_t kept);
// How many packets of the pool `length` bytes take, the first packet
// starting `header_room` into its payload.
size_t packets_for(NX_PACKET_POOL* pool, size_t length, ULONG header_room);
// A free packet of the pool, without waiting: null when none.
NX_PACKET* take_packet(NX_PACKET_POOL* pool, ULONG header_room);
// The first of `packets` for received data: null when the pool has no room
// for them (input_room); the rest are then sure to be had.
NX_PACKET* input_packet(NX_PACKET_POOL* pool, ULONG header_room, size_t packets, size_t kept);
bool in_thread();

// One pass over every host socket; run by each IP instance's thread every
// tick. Waits on external answers pace it against the wall clock.
void pump(IpImpl* ip);
// Whether simulated time runs well ahead of the wall clock (virtual time)
// since the caller's last look; waits on other host programs are paced
// only then.
struct PaceClock {
    bool started = false;
    ULONG last_ticks = 0;
    std::chrono::steady_clock::time_point last_wall{};
    bool running_ahead();
};
void pump_tcp();
void pump_udp();
void pump_echo(IpImpl* ip);
// After a pump: true when no host socket has anything waiting that the pump
// could take now (no thread waits on another host program's answer either).
// A connection whose data has nowhere to go (a full receive window, a pool
// with no room for input, a connection request with no socket listening and
// the listen queue full) is not looked at: the call that makes room wakes
// the pump. A UDP socket always is: what finds no packets is dropped.
// The others are then watched and `ip->wake` is raised as soon as one
// becomes readable (or the link state changes): on the wall clock from a
// host thread, at once; in virtual time as each run begins and at each
// tick. The IP thread sleeps until then.
bool pump_idle(IpImpl* ip);
// The watch ended: the thread looks every tick again.
void pump_busy(IpImpl* ip);
// Ends the host-side watch (the stack's sockets are closing).
void stop_watching();
// Wall clock: while a thread waits to receive on a connection, its host
// socket turning readable raises that thread's signal directly.
void watch_receiver(int fd, Signal& sig);
void unwatch_receiver(int fd, Signal& sig);
// Creates and deletes the instance's idle timer.
void make_idle_watch(IpImpl* ip);
void drop_idle_watch(IpImpl* ip);
// A host socket was opened or the stack's state changed: an idle pump looks
// at once (and watches the new socket from then on).
void wake_pump();
void close_fd(int& fd);

template <class Ready>
Wait wait_for(Signal& sig, ULONG wait, Ready ready) {
    ULONG start = tx_time_get();
    for (;;) {
        if (ready()) return Wait::Ready;
        Wait w = wait_step(sig, start, wait);
        if (w != Wait::Ready) {
            if (w == Wait::Timeout && ready()) return Wait::Ready;
            return w;
        }
    }
}

}  // namespace sim::net
