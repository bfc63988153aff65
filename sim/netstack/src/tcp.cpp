// TCP: server sockets on host listening sockets (127.0.0.1, mapped ports),
// client sockets on host connections to loopback; each received segment is
// one packet of the instance's pool, and the receive window bounds what a
// socket holds, so a full pool or a slow reader pushes back on the host.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "frame_api.h"
#include "net_core.h"
#include "sim_kernel.h"
#include "sim_netstack.h"

namespace sim::net {

namespace {

TcpImpl* impl_of(NX_TCP_SOCKET* s) { return s ? static_cast<TcpImpl*>(s->impl) : nullptr; }

// The result points into the listeners vector, so it holds only until a listener is added or
// removed.
Listener* listener_for(NX_IP* ip, UINT port) {
    for (Listener& l : state().listeners)
        if (l.ip == ip && l.port == port) return &l;
    return nullptr;
}

// The byte count must fall to zero together with the queue, or read_segments would go on seeing a
// window partly in use.
void drop_rx(TcpImpl* t) {
    for (NX_PACKET* p : t->rx) nx_packet_release(p);
    t->rx.clear();
    t->rx_bytes = 0;
}

// Whether a socket of the instance, or a listener on it, holds the port.
bool port_held(NX_IP* ip, UINT port) {
    // Sockets on the server side are covered by their listener, so the loop looks at client
    // sockets alone. An unbound client has port 0 and matches no port asked for.
    if (listener_for(ip, port)) return true;
    for (TcpImpl* t : state().tcps)
        if (t->client && t->socket->nx_tcp_socket_ip_ptr == ip && t->socket->nx_tcp_socket_port == port) return true;
    return false;
}

// A host socket on 127.0.0.1 at the port's host port; -1 when the host has
// it in use. Connections that ended may linger on the host a while
// (TIME_WAIT) without holding the port.
int host_bind(UINT port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = host_address(NX_IP_ADDRESS(127, 0, 0, 1), port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A client's connection ended: it stays bound to its port until unbound,
// so the next connect goes out from that port again.
void keep_port(TcpImpl* t) {
    // If the host refuses the port, bound_fd stays -1 and the next connect goes out from a port
    // the host picks. After an unbind the port is 0 and nothing is bound again.
    if (t->client && t->given_port && t->bound_fd < 0 && t->socket->nx_tcp_socket_port != 0)
        t->bound_fd = host_bind(t->socket->nx_tcp_socket_port);
}

// A connection begins or ends: no close of the peer is known, and no
// receiver takes the socket's data itself.
void clear_peer_end(TcpImpl* t) {
    t->peer_closed = false;
    t->eof_seen = false;
    t->receiver_takes = false;
}

// Needs a listener with a socket attached, and takes over the host descriptor. The listener loses
// its socket, so one socket serves one connection and later requests queue until a relisten.
void give_connection(Listener& l, int fd) {
    NX_TCP_SOCKET* s = l.socket;
    TcpImpl* t = impl_of(s);
    l.socket = nullptr;
    t->fd = fd;
    sockaddr_in peer{};
    socklen_t pl = sizeof peer;
    t->peer_port =
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) == 0 ? firmware_port_of(ntohs(peer.sin_port)) : 0;
    clear_peer_end(t);
    // The state changes before the signal, as this is the state accept_wait looks for when it
    // wakes.
    s->nx_tcp_socket_state = NX_TCP_SYN_RECEIVED;
    t->event.raise();
}

// Returns -1 when no request waits, as the listening socket is non-blocking. Without TCP_NODELAY
// the host could hold back small segments until earlier ones are acknowledged.
int host_accept(int listen_fd) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK);
    if (fd >= 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

// Acts once per connection; clear_peer_end arms it again for the next. A connection not yet
// accepted keeps its SYN_RECEIVED state, so a later accept still finds it and turns it into
// CLOSE_WAIT.
void peer_gone(TcpImpl* t) {
    if (t->peer_closed) return;
    t->peer_closed = true;
    NX_TCP_SOCKET* s = t->socket;
    // Remembered before the state changes, since the callback test further down needs the old one.
    bool was_established = s->nx_tcp_socket_state == NX_TCP_ESTABLISHED;
    if (was_established) s->nx_tcp_socket_state = NX_TCP_CLOSE_WAIT;
    t->event.raise();
    if (s->nx_tcp_disconnect_callback && (was_established || s->nx_tcp_socket_state == NX_TCP_SYN_RECEIVED))
        s->nx_tcp_disconnect_callback(s);
}

// Data wins over the reason reading stopped: once a call has queued a segment it reports Data,
// even if it then met a short pool or the host's end.
enum class Took { Data, Nothing, NoRoom, Closed };

// Moves what the host socket holds into the receive queue, as far as the
// window and the pool allow. The stack's thread acts on the host's end at
// once; a receiving thread (`by_receiver`) leaves that to it, as the
// disconnect callback is the stack thread's to run.
Took read_segments(TcpImpl* t, bool by_receiver = false) {
    NX_TCP_SOCKET* s = t->socket;
    NX_PACKET_POOL* pool = s->nx_tcp_socket_ip_ptr->nx_ip_default_packet_pool;
    Took took = Took::Nothing;
    // The window limits the bytes queued, not the number of packets. Each receive lowers the count
    // and so lets reading go on.
    while (!t->peer_closed && t->rx_bytes < s->nx_tcp_socket_rx_window_default) {
        // The packet is taken before reading, so bytes leave the host socket only when there is a
        // place for them. The header room in front of the data matches that of a TCP packet.
        NX_PACKET* p = input_packet(pool, NX_TCP_PACKET, 1, kKeptForSending);
        if (!p) return took == Took::Data ? took : Took::NoRoom;  // the data waits on the host
        ULONG room = ULONG(p->nx_packet_data_end - p->nx_packet_prepend_ptr);
        // With a window of 1000 and 960 bytes queued, at most 40 are read, whatever the payload
        // could hold.
        room = std::min(room, s->nx_tcp_socket_rx_window_default - t->rx_bytes);
        ssize_t n = ::recv(t->fd, p->nx_packet_prepend_ptr, room, MSG_DONTWAIT);
        if (n > 0) {
            p->nx_packet_append_ptr = p->nx_packet_prepend_ptr + n;
            p->nx_packet_length = ULONG(n);
            t->rx.push_back(p);
            t->rx_bytes += ULONG(n);
            t->event.raise();
            state().moved++;
            took = Took::Data;
            continue;
        }
        nx_packet_release(p);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return took;
        // Reached when the host's peer has closed (recv gives 0) or on an error other than a
        // momentary one; both count as the end of the connection.
        if (by_receiver) {
            // The mark stops the receiver from reading again. The woken pump then reads the same
            // end itself and goes on to peer_gone, which sets the state and signals the receiver.
            t->eof_seen = true;
            t->receiver_takes = false;
            wake_pump();
            return took == Took::Data ? took : Took::Closed;
        }
        state().moved++;
        peer_gone(t);
        return took == Took::Data ? took : Took::Closed;
    }
    return took;
}

}  // namespace

// First gives waiting requests to listening sockets, then reads the connections, so one handed
// over in this pass can have its first data queued in the same pass.
void pump_tcp() {
    State& st = state();
    for (Listener& l : st.listeners) {
        if (l.fd < 0) continue;
        // Each listener hands over at most one request per pass, as give_connection detaches its
        // socket. The pending queue goes first because its requests are older than those in the
        // host's backlog.
        if (l.socket && l.socket->nx_tcp_socket_state == NX_TCP_LISTEN_STATE) {
            int fd = -1;
            if (!l.pending.empty()) {
                fd = l.pending.front();
                l.pending.pop_front();
            } else {
                fd = host_accept(l.fd);
            }
            if (fd >= 0) {
                st.moved++;
                // Kept for the callback, as give_connection clears the listener's pointer. The
                // callback runs with the socket already in SYN_RECEIVED, so it may have a thread
                // accept it.
                NX_TCP_SOCKET* s = l.socket;
                give_connection(l, fd);
                if (l.callback) l.callback(s, l.port);
            }
        } else {
            // No socket listens: requests wait in the listen queue, and the
            // rest in the host's backlog.
            while (l.pending.size() < l.queue_maximum) {
                int fd = host_accept(l.fd);
                if (fd < 0) break;
                st.moved++;
                l.pending.push_back(fd);
            }
        }
    }
    // Walked by index with the size read anew each round, because read_segments can run a
    // disconnect callback, and an iterator would not survive a change to the list.
    for (size_t i = 0; i < st.tcps.size(); i++) {
        TcpImpl* t = st.tcps[i];
        if (t->fd >= 0) read_segments(t);
    }
}

UINT accept_wait(NX_TCP_SOCKET* socket, TcpImpl* t, ULONG wait_option, bool* arrived) {
    *arrived = false;
    UINT st = socket->nx_tcp_socket_state;
    // An established socket succeeds with arrived left false, so the caller does not set its state
    // a second time.
    if (st == NX_TCP_ESTABLISHED) return NX_SUCCESS;
    if (st != NX_TCP_LISTEN_STATE && st != NX_TCP_SYN_RECEIVED) return NX_NOT_LISTEN_STATE;
    // A request that came before the call is found at the first check, without waiting. A timeout
    // leaves the socket listening, so accept can be called again.
    Wait w = wait_for(t->event, wait_option, [&] { return socket->nx_tcp_socket_state == NX_TCP_SYN_RECEIVED; });
    if (w == Wait::Aborted) return NX_WAIT_ABORTED;
    if (w != Wait::Ready) return NX_NOT_CONNECTED;
    *arrived = true;
    return NX_SUCCESS;
}

// The caller closes the host sockets and releases the queued packets first, since deleting the
// record does neither. Out of the list before it is freed, the record can't be met by the pump.
void forget_tcp(NX_TCP_SOCKET* socket, TcpImpl* t) {
    t->event.destroy();
    auto& v = state().tcps;
    v.erase(std::remove(v.begin(), v.end(), t), v.end());
    delete t;
    socket->impl = nullptr;
}

}  // namespace sim::net

using namespace sim::net;

extern "C" {

// The unnamed arguments have no effect here. No host socket is opened yet: that waits for listen,
// bind or connect.
UINT nx_tcp_socket_create(NX_IP* ip, NX_TCP_SOCKET* socket, const CHAR* name, ULONG, ULONG, UINT, ULONG window_size,
                          VOID (*)(NX_TCP_SOCKET*), VOID (*disconnect_callback)(NX_TCP_SOCKET*)) {
    if (!ip_impl(ip) || !socket) return NX_PTR_ERROR;
    if (window_size == 0) return NX_SIZE_ERROR;
    auto* t = new TcpImpl();
    t->socket = socket;
    t->event.make("stack TCP socket");
    socket->impl = t;
    socket->nx_tcp_socket_name = name;
    socket->nx_tcp_socket_ip_ptr = ip;
    socket->nx_tcp_socket_port = 0;
    socket->nx_tcp_socket_state = NX_TCP_CLOSED;
    socket->nx_tcp_socket_rx_window_default = window_size;
    socket->nx_tcp_disconnect_callback = disconnect_callback;
    state().tcps.push_back(t);
    return NX_SUCCESS;
}

UINT nx_tcp_socket_delete(NX_TCP_SOCKET* socket) {
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::tcp_socket_delete(socket);
#endif
    TcpImpl* t = impl_of(socket);
    if (!t) return NX_PTR_ERROR;
    // A socket that still has its port must first be unbound, unaccepted or unlistened; those
    // calls set the port back to 0.
    if (socket->nx_tcp_socket_port != 0) return NX_NOT_CLOSED;
    close_fd(t->fd);
    close_fd(t->bound_fd);
    drop_rx(t);
    forget_tcp(socket, t);
    return NX_SUCCESS;
}

UINT nx_tcp_server_socket_listen(NX_IP* ip, UINT port, NX_TCP_SOCKET* socket, UINT queue_maximum,
                                 VOID (*listen_callback)(NX_TCP_SOCKET*, UINT)) {
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::tcp_server_socket_listen(ip, port, socket, queue_maximum, listen_callback);
#endif
    IpImpl* ii = ip_impl(ip);
    TcpImpl* t = impl_of(socket);
    if (!ii || !t) return NX_PTR_ERROR;
    if (!(ii->status & NX_IP_TCP_ENABLED)) return NX_NOT_ENABLED;
    if (port == 0 || port > 0xFFFF) return NX_INVALID_PORT;
    // One listener per port and instance. Further sockets for the same port are attached one at a
    // time through relisten.
    if (listener_for(ip, port)) return NX_DUPLICATE_LISTEN;
    if (socket->nx_tcp_socket_port != 0 || socket->nx_tcp_socket_state != NX_TCP_CLOSED) return NX_ALREADY_BOUND;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = host_bind_address(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        // Saved at once, because building the log line may change errno before it is read.
        int err = errno;
        log("cannot listen on host port 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
            " for the firmware's TCP port " + std::to_string(port) + ": " + std::strerror(err) + " (--port-map " +
            std::to_string(port) + "=PORT moves it to another host port)");
        if (fd >= 0) ::close(fd);
        return NX_PORT_UNAVAILABLE;
    }
    note_bound_port("tcp", port, fd);
    Listener l;
    l.ip = ip;
    l.port = port;
    l.fd = fd;
    l.socket = socket;
    // A queue of 0 is raised to 1, so the pump can always hold one request while no socket is
    // attached.
    l.queue_maximum = std::max<UINT>(1, queue_maximum);
    l.callback = listen_callback;
    // The list keeps its own copy, and growing it may move the others, so a Listener pointer must
    // not be kept across this call.
    state().listeners.push_back(l);
    socket->nx_tcp_socket_port = port;
    socket->nx_tcp_socket_state = NX_TCP_LISTEN_STATE;
    wake_pump();
    return NX_SUCCESS;
}

UINT nx_tcp_server_socket_relisten(NX_IP* ip, UINT port, NX_TCP_SOCKET* socket) {
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::tcp_server_socket_relisten(ip, port, socket);
#endif
    TcpImpl* t = impl_of(socket);
    if (!ip_impl(ip) || !t) return NX_PTR_ERROR;
    Listener* l = listener_for(ip, port);
    if (!l) return NX_NOT_LISTEN_STATE;
    // The previous socket leaves the listener when it gets a connection, or through unaccept, so a
    // relisten before either is refused.
    if (l->socket) return NX_ALREADY_BOUND;
    // The socket must be closed and have no port. Disconnect alone leaves a server socket its
    // port, so unaccept has to come between disconnect and relisten.
    if (socket->nx_tcp_socket_port != 0 || socket->nx_tcp_socket_state != NX_TCP_CLOSED) return NX_NOT_CLOSED;
    socket->nx_tcp_socket_port = port;
    socket->nx_tcp_socket_state = NX_TCP_LISTEN_STATE;
    l->socket = socket;
    if (!l->pending.empty()) {
        int fd = l->pending.front();
        l->pending.pop_front();
        // The oldest queued request goes straight to the socket, which is in SYN_RECEIVED on
        // return and detached again. The listen callback is not run here; the return value tells
        // the caller that a connection waits for accept.
        give_connection(*l, fd);
        wake_pump();
        return NX_CONNECTION_PENDING;
    }
    // The host's backlog may hold a request the pump left there (the
    // woken pump may run at once: nothing of the socket's is touched after).
    wake_pump();
    return NX_SUCCESS;
}

UINT nx_tcp_server_socket_accept(NX_TCP_SOCKET* socket, ULONG wait_option) {
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::tcp_server_socket_accept(socket, wait_option);
#endif
    TcpImpl* t = impl_of(socket);
    if (!t) return NX_PTR_ERROR;
    bool arrived = false;
    UINT s = accept_wait(socket, t, wait_option, &arrived);
    // The peer may have closed between the request and the accept. The socket then starts in
    // CLOSE_WAIT, and data already queued can still be received.
    if (arrived) socket->nx_tcp_socket_state = t->peer_closed ? NX_TCP_CLOSE_WAIT : NX_TCP_ESTABLISHED;
    return s;
}

// Takes the socket off its listener and closes its connection, while the listener and its host
// port go on. Port 0 and CLOSED are just what relisten asks for.
UINT nx_tcp_server_socket_unaccept(NX_TCP_SOCKET* socket) {
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::tcp_server_socket_unaccept(socket);
#endif
    TcpImpl* t = impl_of(socket);
    if (!t) return NX_PTR_ERROR;
    for (Listener& l : state().listeners)
        if (l.socket == socket) l.socket = nullptr;
    close_fd(t->fd);
    drop_rx(t);
    socket->nx_tcp_socket_port = 0;
    socket->nx_tcp_socket_state = NX_TCP_CLOSED;
    return NX_SUCCESS;
}

UINT nx_tcp_server_socket_unlisten(NX_IP* ip, UINT port) {
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::tcp_server_socket_unlisten(ip, port);
#endif
    auto& v = state().listeners;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it->ip != ip || it->port != port) continue;
        // Only the attached socket is reset. One that already took a connection has left the
        // listener, so it keeps that connection and its port.
        if (it->socket) {
            it->socket->nx_tcp_socket_port = 0;
            it->socket->nx_tcp_socket_state = NX_TCP_CLOSED;
        }
        close_fd(it->fd);
        // Queued requests belong to the listener alone, so their descriptors are closed with it.
        // The return right after the erase matters too, as the iterator is no longer valid.
        for (int fd : it->pending) ::close(fd);
        v.erase(it);
        return NX_SUCCESS;
    }
    return NX_NOT_LISTEN_STATE;
}

UINT nx_tcp_client_socket_bind(NX_TCP_SOCKET* socket, UINT port, ULONG wait_option) {
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::tcp_client_socket_bind(socket, port, wait_option);
#endif
    TcpImpl* t = impl_of(socket);
    if (!t) return NX_PTR_ERROR;
    if (socket->nx_tcp_socket_port != 0) return NX_ALREADY_BOUND;
    if (port > 0xFFFF) return NX_INVALID_PORT;
    static UINT s_next = 49152;
    // A port picked here is only the stack's own number, running from 49152 to 65535 and round
    // again. No host socket is bound for it, so the host chooses the real local port at connect.
    if (port == NX_ANY_PORT) {
        port = s_next++;
        if (s_next > 65535) s_next = 49152;
    } else {
        // A given port is the connection's local port on the host too, so
        // the peer sees it; it is free when no socket of the stack holds it
        // and the host lets us have it.
        ULONG start = tx_time_get();
        for (;;) {
            // While another socket of the stack holds the port the host is not asked, and bound_fd
            // stays -1 for another try at the next tick. With a wait of 5 begun at tick 100, it
            // gives up at tick 105.
            if (!port_held(socket->nx_tcp_socket_ip_ptr, port)) t->bound_fd = host_bind(port);
            if (t->bound_fd >= 0) break;
            if (wait_option == TX_NO_WAIT || !in_thread() ||
                (wait_option != TX_WAIT_FOREVER && tx_time_get() - start >= wait_option))
                return NX_PORT_UNAVAILABLE;
            tx_thread_sleep(1);
        }
    }
    socket->nx_tcp_socket_port = port;
    // Only a port asked for has a host socket by now, so this tells keep_port whether to bind it
    // again after a connection ends.
    t->given_port = t->bound_fd >= 0;
    t->client = true;
    return NX_SUCCESS;
}

UINT nx_tcp_client_socket_connect(NX_TCP_SOCKET* socket, ULONG address, UINT port, ULONG wait_option) {
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::tcp_client_socket_connect(socket, address, port, wait_option);
#endif
    TcpImpl* t = impl_of(socket);
    if (!t) return NX_PTR_ERROR;
    if (!(ip_impl(socket->nx_tcp_socket_ip_ptr)->status & NX_IP_TCP_ENABLED)) return NX_NOT_ENABLED;
    if (socket->nx_tcp_socket_port == 0) return NX_NOT_BOUND;
    if (socket->nx_tcp_socket_state != NX_TCP_CLOSED) return NX_NOT_CLOSED;
    if (!destination_allowed(address, port, "connection")) return NX_ADDRESS_REFUSED;
    // The bound host socket passes from the record to this call. Until the connection stands, an
    // unbind or abort by another thread changes only the state, and the descriptor is closed here.
    int fd = t->bound_fd;
    t->bound_fd = -1;
    if (fd < 0) fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return NX_NOT_CONNECTED;
    sockaddr_in a = host_address(address, port);
    socket->nx_tcp_socket_state = NX_TCP_SYN_SENT;
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ULONG start = tx_time_get();
    while (r != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // The poll itself never blocks; the waiting is done in one-tick sleeps, so other kernel
        // threads can run. A failed connection also polls as ready, so SO_ERROR has to tell
        // success from failure.
        if (::poll(&p, 1, 0) > 0) {
            int err = 0;
            socklen_t el = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
            r = err == 0 ? 0 : -1;
            errno = err;
            break;
        }
        if (wait_option == TX_NO_WAIT || !in_thread() ||
            (wait_option != TX_WAIT_FOREVER && tx_time_get() - start >= wait_option))
            break;
        tx_thread_sleep(1);
        // Aborted or unbound while waiting.
        if (socket->nx_tcp_socket_state != NX_TCP_SYN_SENT) break;
    }
    // A state other than SYN_SENT means another thread ended the attempt, so even a connection
    // that succeeded is closed, and the state that thread set is left as it is.
    if (r != 0 || socket->nx_tcp_socket_state != NX_TCP_SYN_SENT) {
        ::close(fd);
        if (socket->nx_tcp_socket_state == NX_TCP_SYN_SENT) socket->nx_tcp_socket_state = NX_TCP_CLOSED;
        // The descriptor that held the port has just been closed, so a given port is bound afresh
        // for the next try. After an unbind this does nothing.
        keep_port(t);
        return NX_NOT_CONNECTED;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Only now does the record own the descriptor. The pump reads any record with a descriptor, so
    // it is set together with the cleared end marks, before the pump is woken.
    t->fd = fd;
    t->peer_port = port;
    clear_peer_end(t);
    socket->nx_tcp_socket_state = NX_TCP_ESTABLISHED;
    wake_pump();
    return NX_SUCCESS;
}

// Closes a standing connection as well as a socket merely bound, and drops data not yet received.
// The socket can then be bound again or deleted.
UINT nx_tcp_client_socket_unbind(NX_TCP_SOCKET* socket) {
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::tcp_client_socket_unbind(socket);
#endif
    TcpImpl* t = impl_of(socket);
    if (!t) return NX_PTR_ERROR;
    if (socket->nx_tcp_socket_port == 0) return NX_NOT_BOUND;
    close_fd(t->fd);
    close_fd(t->bound_fd);
    t->given_port = false;
    drop_rx(t);
    socket->nx_tcp_socket_port = 0;
    socket->nx_tcp_socket_state = NX_TCP_CLOSED;
    return NX_SUCCESS;
}

UINT nx_tcp_socket_receive(NX_TCP_SOCKET* socket, NX_PACKET** packet, ULONG wait_option) {
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::tcp_socket_receive(socket, packet, wait_option);
#endif
    TcpImpl* t = impl_of(socket);
    if (!t || !packet) return NX_PTR_ERROR;
    *packet = nullptr;
    auto connected = [&] {
        UINT st = socket->nx_tcp_socket_state;
        return t->fd >= 0 && (st == NX_TCP_ESTABLISHED || st == NX_TCP_CLOSE_WAIT) && !t->peer_closed;
    };
    // Data queued before the connection ended is still handed out, one packet per call; only an
    // empty queue makes the lost connection an error.
    if (t->rx.empty() && !connected()) return NX_NOT_CONNECTED;
    // On the wall clock the waiting thread takes its data from the host
    // itself, woken by the host watch for this socket alone: the stack's
    // thread need not run between the host and the receiver.
    const int fd = t->fd;
    const bool direct = sim::wall_mode() && in_thread() && wait_option != TX_NO_WAIT;
    bool watched = false;
    Wait w = wait_for(t->event, wait_option, [&] {
        // The end of the connection also ends the wait, so Ready does not promise a packet; the
        // queue is checked again below.
        if (!t->rx.empty() || !connected()) return true;
        // Once the end has been seen, the receiver just waits for the pump to run peer_gone, which
        // closes the connection and raises this signal.
        if (!direct || t->eof_seen) return false;
        Took took = read_segments(t, true);
        if (took == Took::Data) return true;
        if (took == Took::NoRoom) {
            wake_pump();  // the stack's thread waits for room
            return false;
        }
        if (took == Took::Nothing) {
            // Nothing is there yet, so the host watch is to raise this socket's signal when data
            // comes, and the next check reads it here.
            t->receiver_takes = true;
            watch_receiver(fd, t->event);
            watched = true;
        }
        return false;
    });
    if (watched) unwatch_receiver(fd, t->event);
    // Tested before the wait's result, so a packet that is there is delivered even when the wait
    // timed out or was aborted.
    if (!t->rx.empty()) {
        NX_PACKET* p = t->rx.front();
        t->rx.pop_front();
        // The packet leaves the window's count and becomes the caller's, who has to release it to
        // give it back to the pool.
        t->rx_bytes -= p->nx_packet_length;
        *packet = p;
        log_packet(socket, false, p->nx_packet_length);
        if (t->window_full) {
            t->window_full = false;
            wake_pump();
        }
        return NX_SUCCESS;
    }
    if (w == Wait::Aborted) return NX_WAIT_ABORTED;
    // Ready with an empty queue can only mean that the connection ended during the wait.
    if (w == Wait::Ready) return NX_NOT_CONNECTED;
    return NX_NO_PACKET;
}

UINT nx_tcp_socket_send(NX_TCP_SOCKET* socket, NX_PACKET* packet, ULONG wait_option) {
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::tcp_socket_send(socket, packet, wait_option);
#endif
    TcpImpl* t = impl_of(socket);
    if (!t || !packet) return NX_PTR_ERROR;
    if (t->fd < 0 || t->peer_closed || socket->nx_tcp_socket_state != NX_TCP_ESTABLISHED) return NX_NOT_CONNECTED;
    // The chain is copied into one buffer, so a partial send goes on from a plain offset without
    // finding its place among the packets.
    std::vector<uint8_t> data;
    for (NX_PACKET* p = packet; p; p = p->nx_packet_next)
        data.insert(data.end(), p->nx_packet_prepend_ptr, p->nx_packet_append_ptr);
    size_t done = 0;
    ULONG start = tx_time_get();
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a broken connection into an error return; without it the host would
        // raise SIGPIPE, which ends the process by default.
        ssize_t n = ::send(t->fd, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // A hard error counts as the peer's end, so the state changes and the disconnect
            // callback runs in the sending thread before this returns.
            peer_gone(t);
            return NX_NOT_CONNECTED;
        }
        // The peer's window is full: wait for it, as long as allowed.
        if (wait_option == TX_NO_WAIT || !in_thread() ||
            (wait_option != TX_WAIT_FOREVER && tx_time_get() - start >= wait_option))
            return NX_WINDOW_OVERFLOW;
        tx_thread_sleep(1);
        // Another thread may have disconnected, or the pump seen the peer's end, during the sleep,
        // so both are checked before the descriptor is used again.
        if (t->fd < 0 || t->peer_closed) return NX_NOT_CONNECTED;
    }
    log_packet(socket, true, ULONG(data.size()));
    // Only a complete send takes the packet; after an error it is still the caller's to release or
    // send again.
    nx_packet_release(packet);
    return NX_SUCCESS;
}

UINT nx_tcp_socket_disconnect(NX_TCP_SOCKET* socket, ULONG wait_option) {
    (void)wait_option;
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::tcp_socket_disconnect(socket, wait_option);
#endif
    TcpImpl* t = impl_of(socket);
    if (!t) return NX_PTR_ERROR;
    UINT st = socket->nx_tcp_socket_state;
    // A server socket whose connection has lost its descriptor can still be disconnected from
    // these states, which brings it back to CLOSED.
    if (t->fd < 0 && st != NX_TCP_SYN_RECEIVED && st != NX_TCP_ESTABLISHED && st != NX_TCP_CLOSE_WAIT)
        return NX_NOT_CONNECTED;
    // The shutdown ends both directions before the descriptor is closed. Nothing here waits for
    // the peer, so the wait option has no effect on this path.
    if (t->fd >= 0) ::shutdown(t->fd, SHUT_RDWR);
    close_fd(t->fd);
    drop_rx(t);
    clear_peer_end(t);
    socket->nx_tcp_socket_state = NX_TCP_CLOSED;
    // A client gets its given port bound again for the next connect. A server socket keeps its
    // port number until unaccept.
    keep_port(t);
    // Raised after the state is set, so a thread waiting in receive wakes, finds the connection
    // gone and returns.
    t->event.raise();
    return NX_SUCCESS;
}

// Unlike disconnect, this does not ask for a connection: a bound or idle client socket succeeds as
// well and ends up CLOSED.
UINT nx_tcp_socket_abort(NX_TCP_SOCKET* socket) {
#ifndef SIGNFW_NO_FRAMES
    if (frame::active()) return frame::tcp_socket_abort(socket);
#endif
    TcpImpl* t = impl_of(socket);
    if (!t) return NX_PTR_ERROR;
    if (t->fd >= 0) {
        // The host sends a reset instead of an orderly end.
        linger hard{1, 0};
        setsockopt(t->fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    close_fd(t->fd);
    drop_rx(t);
    clear_peer_end(t);
    socket->nx_tcp_socket_state = NX_TCP_CLOSED;
    keep_port(t);
    t->event.raise();
    return NX_SUCCESS;
}

UINT nx_tcp_socket_state_wait(NX_TCP_SOCKET* socket, UINT desired_state, ULONG wait_option) {
    TcpImpl* t = impl_of(socket);
    if (!t) return NX_PTR_ERROR;
    // The state is tested before any waiting, so one already reached returns at once.
    Wait w = wait_for(t->event, wait_option, [&] { return socket->nx_tcp_socket_state == desired_state; });
    if (w == Wait::Ready) return NX_SUCCESS;
    return w == Wait::Aborted ? NX_WAIT_ABORTED : NX_NOT_SUCCESSFUL;
}

}  // extern "C"
