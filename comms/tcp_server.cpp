/*
 * Serves TCP connections from a fixed pool of slots, each pairing a socket with a thread that is
 * created suspended. A listen request claims a free slot, and the listen callback later resumes
 * its thread, which accepts and then calls the owner's Poll until that returns 0. Received data
 * goes from Poll to the upper layer, and replies return through SendData on the same socket. When
 * a connection ends, the slot is freed and marked, and a marked port is attached again. The server
 * mutex guards the claiming of slots, so server_thread_initialize must run before a port is
 * configured.
 */
#include "comms/tcp_server.h"

#include <cstdio>
#include <cstring>

#include "net/tcp_timeout.h"
#include "platform/monitor.h"

namespace {

constexpr UINT kPriority = 7;
constexpr ULONG kAcceptWait = 500;
constexpr ULONG kDisconnectWait = 4;
constexpr ULONG kWindow = 1000;

struct ServerSlot {
    NX_TCP_SOCKET socket;
    TX_THREAD thread;
    NX_IP* ip;
    UINT free;
    UINT port;
    UINT connected;
    UINT relisten;
    CServer* owner;
};

ServerSlot server_thread_array[kServerSlots];
TX_MUTEX server_mutex;
NX_PACKET_POOL* pool_ptr = nullptr;

// The console, as the network set-up prints its statuses.
void print_status(int which, UINT status) { mon_printf("Status %d = %d\n\r", which, int(status)); }

// A listen's failure in words, for whoever configures the ports.
const char* listen_failure(UINT status) {
    switch (status) {
        case NX_PORT_UNAVAILABLE: return "the network does not give this port";
        case NX_DUPLICATE_LISTEN: return "another server already listens on it";
        case NX_INVALID_PORT: return "not a port number";
        default: return "the network refused it";
    }
}

// The network callbacks receive just the socket, so the slot is found by comparing addresses; a
// socket outside the pool gives null.
ServerSlot* slot_of(NX_TCP_SOCKET* socket) {
    for (ServerSlot& s : server_thread_array)
        if (&s.socket == socket) return &s;
    return nullptr;
}

void server_thread_listen_callback(NX_TCP_SOCKET* socket, UINT) {
    if (ServerSlot* s = slot_of(socket)) tx_thread_resume(&s->thread);
}

// A disconnect aborts the serving thread's current wait, so a blocked receive fails and Poll
// returns 0. The test on connected spares waits outside a served connection, and clearing it first
// keeps a repeated callback from aborting again.
void server_thread_disconnect_callback(NX_TCP_SOCKET* socket) {
    ServerSlot* s = slot_of(socket);
    if (s && s->connected == 1) {
        s->connected = 0;
        tx_thread_wait_abort(&s->thread);
    }
}

// Under "server mutex". A listen that fails hands the slot back: every
// other slot would fail on the same port and the pool would be used up.
UINT attach(UINT port, CServer* owner, bool relisten) {
    for (ServerSlot& s : server_thread_array) {
        if (!s.free) continue;
        s.relisten = 0;
        // Owner and port are stored before the listen call, because a connection may resume the
        // thread at once and the thread reads the owner.
        s.owner = owner;
        s.port = port;
        s.free = 0;
        UINT st = relisten ? nx_tcp_server_socket_relisten(s.ip, port, &s.socket)
                           : nx_tcp_server_socket_listen(s.ip, port, &s.socket, 1, server_thread_listen_callback);
        // A pending connection on relisten means the socket has already been given a waiting peer,
        // so the slot counts as taken.
        if (st == NX_SUCCESS || (relisten && st == NX_CONNECTION_PENDING)) return 0;
        if (!relisten) mon_printf("TCP port %u not opened: %s\n\r", port, listen_failure(st));
        s.free = 1;
        // A failed relisten stays marked, so a later retry can find the port again; a failed first
        // listen leaves no mark.
        s.relisten = relisten ? 1 : 0;
        return 1;
    }
    return 1;
}

// Runs with the server mutex already held. The set-up call takes it a second time, which ThreadX
// allows the owning thread. One marked port is tried per call.
void server_thread_relisten_retry() {
    for (ServerSlot& s : server_thread_array)
        if (s.relisten) {
            server_thread_relisten_setup(s.port, s.owner);
            return;
        }
}

// The port a slot serves or will listen on again for `owner`; 0 = none.
UINT port_of(const CServer* owner) {
    for (const ServerSlot& s : server_thread_array)
        if (s.owner == owner && (!s.free || s.relisten)) return s.port;
    return 0;
}

void server_thread_entry(ULONG arg) {
    ServerSlot* s = reinterpret_cast<ServerSlot*>(uintptr_t(arg));
    for (;;) {
        // An accept that fails or times out skips the session but takes the same clean-up path, so
        // the port is still offered again.
        if (nx_tcp_server_socket_accept(&s->socket, kAcceptWait) == NX_SUCCESS) {
            CServer* owner = s->owner;
            s->connected = 1;
            owner->Begin(&s->socket);
            while (owner->Poll()) {
            }
            // Cleared before End, so that a late disconnect callback does not abort a wait made
            // while the session is being closed.
            s->connected = 0;
            owner->End();
        }
        // The socket must be disconnected and then unaccepted before it can be attached to a
        // listening port again, so both calls come before the slot is marked free.
        nx_tcp_socket_disconnect(&s->socket, kDisconnectWait);
        nx_tcp_server_socket_unaccept(&s->socket);

        tx_mutex_get(&server_mutex, TX_WAIT_FOREVER);
        s->connected = 0;
        s->free = 1;
        s->relisten = 1;
        server_thread_relisten_retry();
        tx_mutex_put(&server_mutex);

        // Nothing may run between the test and the suspension, the
        // network thread's listen callback included.
        UINT old = 0;
        tx_thread_preemption_change(&s->thread, 0, &old);
        // If the relisten picked up a waiting connection, this slot is taken and its socket has a
        // port, so the thread goes straight back to accept. Otherwise it sleeps until the listen
        // callback resumes it.
        if (s->free || s->socket.nx_tcp_socket_port == 0) tx_thread_suspend(&s->thread);
        UINT was = 0;
        tx_thread_preemption_change(&s->thread, old, &was);
    }
}

}  // namespace

ULONG server_tcp_timeout() { return server_thread_get_tcp_timeout(); }

UINT server_thread_initialize(NX_IP* ip, void* stack_area, NX_PACKET_POOL* pool) {
    pool_ptr = pool;
    uint8_t* stack = static_cast<uint8_t*>(stack_area);
    for (ServerSlot& s : server_thread_array) {
        s = ServerSlot{};
        // TX_DONT_START keeps the thread suspended until the listen callback's first resume, by
        // which time its slot has an owner.
        UINT st = stack ? tx_thread_create(&s.thread, const_cast<CHAR*>("server thread"), server_thread_entry,
                                           ULONG(reinterpret_cast<uintptr_t>(&s)), stack, kServerStackSize, kPriority,
                                           kPriority, TX_NO_TIME_SLICE, TX_DONT_START)
                        : UINT(TX_PTR_ERROR);
        if (st != TX_SUCCESS) print_status(5, st);
        if (stack) stack += kServerStackSize;
        st = nx_tcp_socket_create(ip, &s.socket, "server thread socket", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, kWindow,
                                  nullptr, server_thread_disconnect_callback);
        if (st != NX_SUCCESS) print_status(6, st);
        s.ip = ip;
        s.free = 1;
    }
    server_mutex = TX_MUTEX{};
    return tx_mutex_create(&server_mutex, const_cast<CHAR*>("server mutex"), TX_NO_INHERIT);
}

UINT server_thread_relisten_setup(UINT port, CServer* owner) {
    tx_mutex_get(&server_mutex, TX_WAIT_FOREVER);
    UINT r = attach(port, owner, true);
    tx_mutex_put(&server_mutex);
    return r;
}

UINT server_thread_listen_setup(UINT port, CServer* owner) {
    tx_mutex_get(&server_mutex, TX_WAIT_FOREVER);
    UINT r = attach(port, owner, false);
    tx_mutex_put(&server_mutex);
    return r;
}

int CServer::ConfigureDriver(unsigned short port) {
    tx_mutex_get(&server_mutex, TX_WAIT_FOREVER);
    UINT served = port_of(this);
    tx_mutex_put(&server_mutex);
    if (served) {
        // The driver keeps one current socket: a second port would serve
        // two peers through it at once.
        mon_printf("TCP port %u refused: its stack already serves port %u\n\r", unsigned(port), served);
        return 1;
    }
    return int(server_thread_listen_setup(port, this));
}

void CServer::Begin(NX_TCP_SOCKET* socket) {
    m_socket = socket;
    // A send failure from the previous connection must not end this one at its first poll.
    m_failed = false;
}

void CServer::End() {
    m_failed = false;
    if (m_pUpper) m_pUpper->EndSession();
}

int CServer::Poll() {
    if (!m_socket || m_failed) return 0;
    NX_PACKET* p = nullptr;
    // A time-out, a closed connection and an aborted wait are treated alike: the result is 0 and
    // the serving thread leaves its loop.
    if (nx_tcp_socket_receive(m_socket, &p, server_tcp_timeout()) != NX_SUCCESS) {
        if (p) nx_packet_release(p);
        return 0;
    }
    // A chained packet goes up as one ProcessData call per piece. The bytes lie in the packet's
    // own memory, so it is released after the last call.
    for (NX_PACKET* q = p; q && m_pUpper; q = q->nx_packet_next)
        m_pUpper->ProcessData(q->nx_packet_prepend_ptr, uint32_t(q->nx_packet_append_ptr - q->nx_packet_prepend_ptr));
    nx_packet_release(p);
    return 1;
}

int CServer::SendData(uint8_t* data, uint32_t length) {
    if (!m_socket || m_failed || !pool_ptr) return int(length);
    const ULONG wait = server_tcp_timeout();
    // One packet holds its payload less the room kept for the headers.
    const uint32_t room = uint32_t(pool_ptr->nx_packet_pool_payload_size - NX_TCP_PACKET);
    for (uint32_t done = 0; done < length;) {
        // With room for 1,400 bytes, a 3,000-byte block goes out as 1,400, 1,400 and 200.
        uint32_t n = length - done < room ? length - done : room;
        NX_PACKET* p = nullptr;
        if (nx_packet_allocate(pool_ptr, &p, NX_TCP_PACKET, wait) != NX_SUCCESS) {
            m_failed = true;
            break;
        }
        if (nx_packet_data_append(p, data + done, n, pool_ptr, wait) != NX_SUCCESS ||
            nx_tcp_socket_send(m_socket, p, wait) != NX_SUCCESS) {
            // A packet that was not sent still belongs to this code and must be released; after a
            // successful send the network stack owns it.
            nx_packet_release(p);
            // A peer that takes nothing for the whole time-out is dropped.
            m_failed = true;
            break;
        }
        done += n;
    }
    return int(length);
}
