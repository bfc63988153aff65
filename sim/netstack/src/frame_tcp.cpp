// TCP on the frame data path over lwIP's raw pcbs. Received segments stay
// lwIP's buffers until the firmware takes them, so the window it advertises
// follows the firmware's reading; a send waits for room in lwIP's buffer.
#include <lwip/ip_addr.h>
#include <lwip/pbuf.h>
#include <lwip/priv/tcp_priv.h>
#include <lwip/tcp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "frame_api.h"
#include "frame_core.h"
#include "sim_netstack.h"

namespace sim::net::frame {

namespace {

struct Listen;

// One connection lwIP holds: owned by a socket, or waiting in a listen queue.
struct Conn {
    tcp_pcb* pcb = nullptr;  // null once lwIP freed it (reset, time-out)
    FrameIp* f = nullptr;
    // Null while the connection waits in a listen queue; set by give or by the connect call.
    TcpImpl* owner = nullptr;
    // Segments not yet read by the firmware. The connection owns them: each is freed once fully
    // read, or in end.
    std::deque<pbuf*> rx;
    u16_t rx_offset = 0;  // taken of the first
    // Set by an orderly close and by a reset alike. Data already in rx can still be read
    // afterwards.
    bool peer_closed = false;
    bool connecting = false;  // a connect call waits: it reports the end itself
    UINT peer_port = 0;
    uint64_t serial = next_serial();  // which connection a deferred callback is about

    static uint64_t next_serial() {
        static uint64_t s_serial = 0;
        return ++s_serial;
    }
};

// What this data path keeps for a socket, hung on TcpImpl::frame. The conn stays set after the
// peer's close or reset, until drop_conn frees it.
struct FrameTcp {
    Conn* conn = nullptr;
    // True from a client bind to its unbind, even with no connection; port_held uses it to see the
    // port as taken.
    bool client = false;
};

// One listening port. It outlives the connections it hands out and stays until unlisten or a
// reset.
struct Listen {
    NX_IP* ip = nullptr;
    UINT port = 0;
    tcp_pcb* pcb = nullptr;
    // The socket that takes the next connection. Null once it has been given one, until relisten
    // names another; meanwhile arrivals go to pending.
    NX_TCP_SOCKET* socket = nullptr;
    UINT queue_maximum = 1;
    VOID (*callback)(NX_TCP_SOCKET*, UINT) = nullptr;
    std::deque<Conn*> pending;
};

std::vector<Listen*>& listens() {
    static std::vector<Listen*> v;
    return v;
}

TcpImpl* impl_of(NX_TCP_SOCKET* s) { return s ? static_cast<TcpImpl*>(s->impl) : nullptr; }
// Creates the part on first use, so the result is never null. Code that must not create one reads
// t->frame directly.
FrameTcp* part(TcpImpl* t) {
    if (!t->frame) t->frame = new FrameTcp();
    return static_cast<FrameTcp*>(t->frame);
}

// For callbacks that run later and hold a bare pointer: it compares addresses without looking into
// t, which may have been deleted by then.
bool alive(TcpImpl* t) {
    auto& v = state().tcps;
    return std::find(v.begin(), v.end(), t) != v.end();
}

Listen* listen_for(NX_IP* ip, UINT port) {
    for (Listen* l : listens())
        if (l->ip == ip && l->port == port) return l;
    return nullptr;
}

// The firmware's disconnect callback, on the instance's thread, while the
// socket still holds that connection: a waiting thread may have taken the
// close itself and the socket gone on to the next connection by then, which
// the callback would end.
void tell_disconnect(Conn* c) {
    TcpImpl* t = c->owner;
    if (!t || !t->socket->nx_tcp_disconnect_callback) return;
    // The number is captured and not the Conn, since end deletes that object and a later
    // connection could get the same address.
    const uint64_t serial = c->serial;
    later_call(c->f, [t, serial] {
        if (!alive(t) || !t->frame) return;
        const Conn* now = static_cast<FrameTcp*>(t->frame)->conn;
        if (now && now->serial == serial && t->socket->nx_tcp_disconnect_callback)
            t->socket->nx_tcp_disconnect_callback(t->socket);
    });
}

// The peer has finished sending. The first call alone has an effect, so the firmware is not told
// twice. A socket still in NX_TCP_SYN_RECEIVED keeps that state, and accept turns it into
// NX_TCP_CLOSE_WAIT.
void peer_end(Conn* c) {
    if (c->peer_closed) return;
    c->peer_closed = true;
    TcpImpl* t = c->owner;
    if (!t) return;
    NX_TCP_SOCKET* s = t->socket;
    // Worked out before the next line changes the state it depends on.
    const bool told = s->nx_tcp_socket_state == NX_TCP_ESTABLISHED || s->nx_tcp_socket_state == NX_TCP_SYN_RECEIVED;
    if (s->nx_tcp_socket_state == NX_TCP_ESTABLISHED) s->nx_tcp_socket_state = NX_TCP_CLOSE_WAIT;
    later_raise(&t->event);
    if (told) tell_disconnect(c);
}

err_t on_recv(void* arg, tcp_pcb*, pbuf* p, err_t) {
    auto* c = static_cast<Conn*>(arg);
    // lwIP passes a null buffer for the peer's orderly close.
    if (!p) {
        peer_end(c);
        return ERR_OK;
    }
    // Neither freed nor acknowledged to the window here: tcp_socket_receive calls tcp_recved once
    // the firmware has the bytes, so a slow reader slows the peer.
    c->rx.push_back(p);
    if (c->owner) later_raise(&c->owner->event);
    return ERR_OK;
}

// The peer's acknowledgement has freed room in the send buffer, which is what a waiting
// tcp_socket_send needs to go on.
err_t on_sent(void* arg, tcp_pcb*, u16_t) {
    auto* c = static_cast<Conn*>(arg);
    if (c->owner) later_raise(&c->owner->event);
    return ERR_OK;
}

// lwIP freed the pcb (a reset, or it gave up).
void on_err(void* arg, err_t) {
    auto* c = static_cast<Conn*>(arg);
    // Cleared at once, since using the freed pcb again, in end for example, would touch dead
    // memory. The Conn and its unread data stay.
    c->pcb = nullptr;
    TcpImpl* t = c->owner;
    // Still in a listen queue: there is no socket to tell, and relisten drops the entry later if
    // it holds no data.
    if (!t) {
        c->peer_closed = true;
        return;
    }
    NX_TCP_SOCKET* s = t->socket;
    const UINT st = s->nx_tcp_socket_state;
    // No disconnect callback when a connect call is waiting, as that call returns the failure, nor
    // when the peer's close was already reported.
    const bool told = !c->connecting && !c->peer_closed && (st == NX_TCP_ESTABLISHED || st == NX_TCP_SYN_RECEIVED);
    c->peer_closed = true;
    s->nx_tcp_socket_state = NX_TCP_CLOSED;
    later_raise(&t->event);
    if (told) tell_disconnect(c);
}

err_t on_connected(void* arg, tcp_pcb*, err_t) {
    auto* c = static_cast<Conn*>(arg);
    if (TcpImpl* t = c->owner) {
        // Moves on only from NX_TCP_SYN_SENT, so a socket that has been closed or has gone further
        // is not set back.
        if (t->socket->nx_tcp_socket_state == NX_TCP_SYN_SENT) t->socket->nx_tcp_socket_state = NX_TCP_ESTABLISHED;
        later_raise(&t->event);
    }
    return ERR_OK;
}

// All four callbacks receive the Conn as their argument, so it must outlive them; end takes them
// off before deleting it.
void hook(Conn* c) {
    tcp_arg(c->pcb, c);
    tcp_recv(c->pcb, on_recv);
    tcp_sent(c->pcb, on_sent);
    tcp_err(c->pcb, on_err);
}

// Ends the connection (inside the core): an orderly close, or a reset.
void end(Conn* c, bool reset) {
    if (c->pcb) {
        // Taken off first: tcp_abort reports to the error callback, which would otherwise work on
        // the connection being ended.
        tcp_arg(c->pcb, nullptr);
        tcp_recv(c->pcb, nullptr);
        tcp_sent(c->pcb, nullptr);
        tcp_err(c->pcb, nullptr);
        u32_t unread = 0;
        for (pbuf* p : c->rx) unread += p->tot_len;
        // What was already read of the first segment has been acknowledged to the window. Segments
        // of 1000 and 500 bytes with 200 taken leave 1300.
        unread -= c->rx_offset;
        // Unread data would make the close a reset.
        while (unread > 0 && !reset) {
            // tcp_recved takes a 16-bit count, so 70000 bytes go as 65535 and then 4465.
            u16_t n = u16_t(std::min<u32_t>(unread, 0xFFFF));
            tcp_recved(c->pcb, n);
            unread -= n;
        }
        // tcp_close can fail for lack of memory and then leaves the pcb in place, so it is aborted
        // instead of leaking.
        if (reset || tcp_close(c->pcb) != ERR_OK) tcp_abort(c->pcb);
        c->pcb = nullptr;
    }
    for (pbuf* p : c->rx) pbuf_free(p);
    c->rx.clear();
    // The object is gone after this call; each caller has to clear or drop its own pointer to it.
    delete c;
}

// Hands a finished connection to the listening socket, which must be set. lwIP has completed the
// handshake already; NX_TCP_SYN_RECEIVED here means that the firmware has still to call accept.
// Clearing l->socket makes the next arrivals queue until relisten.
void give(Listen* l, Conn* c) {
    NX_TCP_SOCKET* s = l->socket;
    TcpImpl* t = impl_of(s);
    l->socket = nullptr;
    c->owner = t;
    part(t)->conn = c;
    t->peer_port = c->peer_port;
    s->nx_tcp_socket_state = NX_TCP_SYN_RECEIVED;
    later_raise(&t->event);
}

constexpr size_t kHeldPastTheQueue = 16;  // the host sockets' listen backlog

err_t on_accept(void* arg, tcp_pcb* pcb, err_t err) {
    auto* l = static_cast<Listen*>(arg);
    if (err != ERR_OK || !pcb) return ERR_VAL;
    auto* c = new Conn();
    c->pcb = pcb;
    c->f = frame_of(l->ip);
    ULONG a = 0;
    firmware_source(lwip_ntohl(ip4_addr_get_u32(ip_2_ip4(&pcb->remote_ip))), pcb->remote_port, &a, &c->peer_port);
    // Hooked before it is given or queued, so data and closes that come while it waits are kept in
    // the Conn.
    hook(c);
    if (l->socket && l->socket->nx_tcp_socket_state == NX_TCP_LISTEN_STATE) {
        // Copied first, because give clears l->socket and the callback still needs it.
        NX_TCP_SOCKET* s = l->socket;
        give(l, c);
        if (l->callback) {
            auto cb = l->callback;
            UINT port = l->port;
            TcpImpl* t = impl_of(s);
            later_call(c->f, [cb, s, t, port] {
                // The socket may have been deleted between queueing this call and running it on
                // the instance's thread.
                if (alive(t)) cb(s, port);
            });
        }
        return ERR_OK;
    }
    // Past the queue a request still waits, as it would in a host's listen
    // backlog, until relisten takes those before it: lwIP's raw API cannot
    // leave its SYN unanswered for the peer to send again.
    if (l->pending.size() < l->queue_maximum + kHeldPastTheQueue) {
        // With a queue_maximum of 5, up to 21 connections can wait here.
        l->pending.push_back(c);
        return ERR_OK;
    }
    // Even that is full: the request is turned away.
    tcp_arg(pcb, nullptr);
    // Without this the abort would report to on_err with the Conn that is about to be deleted.
    tcp_err(pcb, nullptr);
    tcp_abort(pcb);
    delete c;
    // Tells lwIP that the pcb was aborted inside the callback, so that it does not touch it again.
    return ERR_ABRT;
}

// A port counts as taken by a listener or by another client socket of the same instance. The
// asking socket is left out, so it cannot block itself.
bool port_held(NX_IP* ip, UINT port, TcpImpl* self) {
    if (listen_for(ip, port)) return true;
    for (TcpImpl* t : state().tcps)
        if (t != self && t->frame && static_cast<FrameTcp*>(t->frame)->client &&
            t->socket->nx_tcp_socket_ip_ptr == ip && t->socket->nx_tcp_socket_port == port)
            return true;
    return false;
}

void drop_conn(TcpImpl* t, bool reset) {
    FrameTcp* ft = part(t);
    if (!ft->conn) return;
    // A raise still queued for the old connection would wake a later wait on this socket for
    // nothing.
    forget_signal(&t->event);
    // Lasts to the end of the function, so the pointer is already cleared when the work queued by
    // the close is done.
    Core c;
    end(ft->conn, reset);
    ft->conn = nullptr;
}

}  // namespace

UINT tcp_socket_delete(NX_TCP_SOCKET* socket) {
    TcpImpl* t = impl_of(socket);
    if (!t) return NX_PTR_ERROR;
    if (socket->nx_tcp_socket_port != 0) return NX_NOT_CLOSED;
    drop_conn(t, true);
    // Repeated here because drop_conn returns before its own call when there is no connection.
    forget_signal(&t->event);
    delete part(t);
    t->frame = nullptr;
    forget_tcp(socket, t);
    return NX_SUCCESS;
}

UINT tcp_server_socket_listen(NX_IP* ip, UINT port, NX_TCP_SOCKET* socket, UINT queue_maximum,
                              VOID (*listen_callback)(NX_TCP_SOCKET*, UINT)) {
    FrameIp* f = frame_of(ip);
    TcpImpl* t = impl_of(socket);
    if (!f || !t) return NX_PTR_ERROR;
    if (!(f->impl->status & NX_IP_TCP_ENABLED)) return NX_NOT_ENABLED;
    if (port == 0 || port > 0xFFFF) return NX_INVALID_PORT;
    if (listen_for(ip, port)) return NX_DUPLICATE_LISTEN;
    if (socket->nx_tcp_socket_port != 0 || socket->nx_tcp_socket_state != NX_TCP_CLOSED) return NX_ALREADY_BOUND;
    auto* l = new Listen();
    {
        Core c;
        tcp_pcb* pcb = tcp_new();
        if (pcb) {
            // Lets the port be bound again while earlier connections on it are still waiting out
            // their close.
            ip_set_option(pcb, SOF_REUSEADDR);
            tcp_bind_netif(pcb, f->nif.get());
        }
        if (!pcb || tcp_bind(pcb, IP4_ADDR_ANY, u16_t(port)) != ERR_OK) {
            if (pcb) tcp_abort(pcb);
            delete l;
            return NX_PORT_UNAVAILABLE;
        }
        // On success lwIP replaces the pcb with a smaller listening one and frees the first; on
        // failure it returns null and the first is still ours to abort. The backlog is an 8-bit
        // number: 5 gives 6, and 300 is held to 255.
        l->pcb = tcp_listen_with_backlog(pcb, u8_t(std::min<UINT>(255, queue_maximum + 1)));
        if (!l->pcb) {
            tcp_abort(pcb);
            delete l;
            return NX_PORT_UNAVAILABLE;
        }
        tcp_arg(l->pcb, l);
        tcp_accept(l->pcb, on_accept);
    }
    l->ip = ip;
    l->port = port;
    l->socket = socket;
    l->queue_maximum = std::max<UINT>(1, queue_maximum);
    l->callback = listen_callback;
    listens().push_back(l);
    part(t)->client = false;
    socket->nx_tcp_socket_port = port;
    socket->nx_tcp_socket_state = NX_TCP_LISTEN_STATE;
    notify_port(true, uint16_t(port), true);
    return NX_SUCCESS;
}

// Arms the listener with a closed socket for its next connection. If one is already waiting, it is
// given at once and the call returns NX_CONNECTION_PENDING; the socket is then used up, and the
// next connection needs another relisten.
UINT tcp_server_socket_relisten(NX_IP* ip, UINT port, NX_TCP_SOCKET* socket) {
    TcpImpl* t = impl_of(socket);
    if (!frame_of(ip) || !t) return NX_PTR_ERROR;
    Listen* l = listen_for(ip, port);
    if (!l) return NX_NOT_LISTEN_STATE;
    if (l->socket) return NX_ALREADY_BOUND;
    if (socket->nx_tcp_socket_port != 0 || socket->nx_tcp_socket_state != NX_TCP_CLOSED) return NX_NOT_CLOSED;
    part(t)->client = false;
    socket->nx_tcp_socket_port = port;
    socket->nx_tcp_socket_state = NX_TCP_LISTEN_STATE;
    // Has to be set before the loop, since give takes its socket from here.
    l->socket = socket;
    Core c;
    while (!l->pending.empty()) {
        Conn* conn = l->pending.front();
        l->pending.pop_front();
        // A reset connection with unread data is still handed over, so that the firmware can read
        // what arrived before the reset.
        if (!conn->pcb && conn->rx.empty()) {
            end(conn, true);  // reset while it waited
            continue;
        }
        give(l, conn);
        return NX_CONNECTION_PENDING;
    }
    return NX_SUCCESS;
}

UINT tcp_server_socket_accept(NX_TCP_SOCKET* socket, ULONG wait_option) {
    TcpImpl* t = impl_of(socket);
    if (!t) return NX_PTR_ERROR;
    bool arrived = false;
    UINT s = accept_wait(socket, t, wait_option, &arrived);
    if (arrived) {
        Conn* c = part(t)->conn;
        // The peer may have closed before the firmware accepted. Its data can still be read in
        // NX_TCP_CLOSE_WAIT, but sending is refused.
        socket->nx_tcp_socket_state = c && c->peer_closed ? NX_TCP_CLOSE_WAIT : NX_TCP_ESTABLISHED;
    }
    return s;
}

// Frees the socket for the next relisten. If it was still waiting for a connection, the listener
// is left without a socket but stays open and goes on queueing.
UINT tcp_server_socket_unaccept(NX_TCP_SOCKET* socket) {
    TcpImpl* t = impl_of(socket);
    if (!t) return NX_PTR_ERROR;
    for (Listen* l : listens())
        if (l->socket == socket) l->socket = nullptr;
    drop_conn(t, false);
    socket->nx_tcp_socket_port = 0;
    socket->nx_tcp_socket_state = NX_TCP_CLOSED;
    return NX_SUCCESS;
}

UINT tcp_server_socket_unlisten(NX_IP* ip, UINT port) {
    Listen* l = listen_for(ip, port);
    if (!l) return NX_NOT_LISTEN_STATE;
    // A socket still waiting is closed here. Those that were given a connection earlier keep it,
    // as the listener no longer refers to them.
    if (l->socket) {
        l->socket->nx_tcp_socket_port = 0;
        l->socket->nx_tcp_socket_state = NX_TCP_CLOSED;
    }
    {
        Core c;
        // end deletes each Conn, and the queue of dead pointers goes away with the listener below.
        for (Conn* conn : l->pending) end(conn, true);
        if (l->pcb) tcp_close(l->pcb);
    }
    auto& v = listens();
    v.erase(std::remove(v.begin(), v.end(), l), v.end());
    delete l;
    notify_port(true, uint16_t(port), false);
    return NX_SUCCESS;
}

// Reserves the port in the socket alone; lwIP first hears of it in connect, which binds a new pcb
// for every attempt.
UINT tcp_client_socket_bind(NX_TCP_SOCKET* socket, UINT port, ULONG wait_option) {
    TcpImpl* t = impl_of(socket);
    if (!t) return NX_PTR_ERROR;
    if (socket->nx_tcp_socket_port != 0) return NX_ALREADY_BOUND;
    if (port > 0xFFFF) return NX_INVALID_PORT;
    NX_IP* ip = socket->nx_tcp_socket_ip_ptr;
    if (port == NX_ANY_PORT) {
        static UINT s_next = 49152;
        do {
            port = s_next++;
            // Wraps within 49152 to 65535: after handing out 65535 the next try starts at 49152.
            // The counter is shared by all sockets, so a port just released is not reused at once.
            if (s_next > 65535) s_next = 49152;
        } while (port_held(ip, port, t));
    } else {
        ULONG start = tx_time_get();
        // Nothing signals that a port has become free, so it is looked at again every tick until
        // the wait is over.
        while (port_held(ip, port, t)) {
            if (wait_option == TX_NO_WAIT || !in_thread() ||
                (wait_option != TX_WAIT_FOREVER && tx_time_get() - start >= wait_option))
                return NX_PORT_UNAVAILABLE;
            tx_thread_sleep(1);
        }
    }
    part(t)->client = true;
    socket->nx_tcp_socket_port = port;
    return NX_SUCCESS;
}

UINT tcp_client_socket_connect(NX_TCP_SOCKET* socket, ULONG address, UINT port, ULONG wait_option) {
    TcpImpl* t = impl_of(socket);
    FrameIp* f = t ? frame_of(socket->nx_tcp_socket_ip_ptr) : nullptr;
    if (!t || !f) return NX_PTR_ERROR;
    if (!(f->impl->status & NX_IP_TCP_ENABLED)) return NX_NOT_ENABLED;
    if (socket->nx_tcp_socket_port == 0) return NX_NOT_BOUND;
    if (socket->nx_tcp_socket_state != NX_TCP_CLOSED) return NX_NOT_CLOSED;
    uint32_t to = 0;
    uint16_t to_port = 0;
    if (!wire_destination(address, port, &to, &to_port)) return NX_ADDRESS_REFUSED;
    // A peer's reset closes the socket but leaves its old Conn attached; it is freed here before
    // the new one takes its place.
    drop_conn(t, true);
    auto* conn = new Conn();
    conn->f = f;
    conn->owner = t;
    conn->peer_port = port;
    // The handshake may be over before the core is left (the frames go out
    // then, and the peer may run at once).
    conn->connecting = true;
    part(t)->conn = conn;
    // The port as the firmware gave it; to_port may differ when the address was mapped to the wire
    // host.
    t->peer_port = port;
    {
        Core c;
        conn->pcb = tcp_new();
        if (conn->pcb) {
            ip_set_option(conn->pcb, SOF_REUSEADDR);
            tcp_bind_netif(conn->pcb, f->nif.get());
        }
        if (!conn->pcb || tcp_bind(conn->pcb, IP4_ADDR_ANY, u16_t(socket->nx_tcp_socket_port)) != ERR_OK) {
            // Detached before end deletes it, so the socket is not left with a dangling pointer.
            // The same order is used when tcp_connect fails.
            part(t)->conn = nullptr;
            end(conn, true);
            return NX_NOT_CONNECTED;
        }
        hook(conn);
        ip_addr_t dst = IPADDR4_INIT(lwip_htonl(to));
        // A connection of the same pair that is only waiting out its close
        // gives way, as the host's would: the client's port is its own.
        for (tcp_pcb* tw = tcp_tw_pcbs; tw;) {
            // Read first, because tcp_abort frees tw.
            tcp_pcb* next = tw->next;
            if (tw->local_port == socket->nx_tcp_socket_port && tw->remote_port == to_port &&
                ip_addr_cmp(&tw->remote_ip, &dst))
                tcp_abort(tw);
            tw = next;
        }
        // Set before tcp_connect, as on_connected establishes the connection only from this state.
        socket->nx_tcp_socket_state = NX_TCP_SYN_SENT;
        if (tcp_connect(conn->pcb, &dst, to_port, on_connected) != ERR_OK) {
            socket->nx_tcp_socket_state = NX_TCP_CLOSED;
            part(t)->conn = nullptr;
            end(conn, true);
            return NX_NOT_CONNECTED;
        }
    }
    // The state leaves NX_TCP_SYN_SENT through on_connected, through on_err, or through another
    // thread that closes the socket.
    Wait w = wait_for(t->event, wait_option, [&] { return socket->nx_tcp_socket_state != NX_TCP_SYN_SENT; });
    // Another thread may have dropped the connection during the wait. The pointer is compared
    // before it is used, as conn may be deleted by now.
    if (part(t)->conn == conn) conn->connecting = false;
    if (socket->nx_tcp_socket_state == NX_TCP_ESTABLISHED) return NX_SUCCESS;
    if (part(t)->conn == conn) drop_conn(t, true);
    // The wait ended with no answer, so no callback has changed the state. The port stays bound,
    // and connect can be tried again.
    if (socket->nx_tcp_socket_state == NX_TCP_SYN_SENT) socket->nx_tcp_socket_state = NX_TCP_CLOSED;
    return w == Wait::Aborted ? NX_WAIT_ABORTED : NX_NOT_CONNECTED;
}

UINT tcp_client_socket_unbind(NX_TCP_SOCKET* socket) {
    TcpImpl* t = impl_of(socket);
    if (!t) return NX_PTR_ERROR;
    if (socket->nx_tcp_socket_port == 0) return NX_NOT_BOUND;
    drop_conn(t, false);
    part(t)->client = false;
    socket->nx_tcp_socket_port = 0;
    socket->nx_tcp_socket_state = NX_TCP_CLOSED;
    return NX_SUCCESS;
}

// Waits until there is data and the pool has room for it, copies up to one segment into a chain of
// packets, and then opens lwIP's window by that amount.
UINT tcp_socket_receive(NX_TCP_SOCKET* socket, NX_PACKET** packet, ULONG wait_option) {
    TcpImpl* t = impl_of(socket);
    if (!t || !packet) return NX_PTR_ERROR;
    *packet = nullptr;
    NX_PACKET_POOL* pool = socket->nx_tcp_socket_ip_ptr->nx_ip_default_packet_pool;
    const ULONG start = tx_time_get();
    // A segment is taken whole, up to one maximum segment per call.
    auto next_size = [&]() -> size_t {
        Conn* c = part(t)->conn;
        if (!c || c->rx.empty()) return 0;
        // If TCP_MSS is 1460, a buffer of 3000 bytes is handed out as 1460, 1460 and 80.
        return std::min<size_t>(c->rx.front()->tot_len - c->rx_offset, TCP_MSS);
    };
    for (;;) {
        Conn* c = part(t)->conn;
        UINT st = socket->nx_tcp_socket_state;
        const size_t n = next_size();
        if (n > 0 && input_room(pool, packets_for(pool, n, NX_TCP_PACKET), kKeptForSending)) break;
        // Checked only with nothing left to read, so data that came before a close or reset is
        // delivered first and the error follows on a later call.
        if (n == 0 && (!c || c->peer_closed || (st != NX_TCP_ESTABLISHED && st != NX_TCP_CLOSE_WAIT)))
            return NX_NOT_CONNECTED;
        if (wait_option == TX_NO_WAIT) return NX_NO_PACKET;
        if (n > 0) {
            // Data waits for the pool: look again next tick.
            if (wait_option != TX_WAIT_FOREVER && tx_time_get() - start >= wait_option) return NX_NO_PACKET;
            if (!in_thread()) return NX_NO_PACKET;
            tx_thread_sleep(1);
            continue;
        }
        Wait w = wait_helping(frame_of(socket->nx_tcp_socket_ip_ptr), t->event, start, wait_option);
        if (w == Wait::Aborted) return NX_WAIT_ABORTED;
        // Data may have come in just as the time ran out; then the loop goes round once more and
        // takes it.
        if (w != Wait::Ready && next_size() == 0) return NX_NO_PACKET;
    }
    // Fetched again after the loop, since the connection seen before a wait may have been replaced
    // during it.
    Conn* c = part(t)->conn;
    const size_t n = next_size();
    NX_PACKET* first = take_packet(pool, NX_TCP_PACKET);
    NX_PACKET* last = first;
    size_t done = 0;
    pbuf* p = c->rx.front();
    while (done < n) {
        // The current packet is full: chain another. The loop above asked for enough packets for
        // all n bytes before leaving.
        if (last->nx_packet_append_ptr == last->nx_packet_data_end) {
            NX_PACKET* more = take_packet(pool, 0);
            last->nx_packet_next = more;
            last = more;
        }
        size_t room = size_t(last->nx_packet_data_end - last->nx_packet_append_ptr);
        size_t k = std::min(room, n - done);
        // The offset counts from the start of the whole buffer chain: what earlier calls took plus
        // what this one has copied.
        pbuf_copy_partial(p, last->nx_packet_append_ptr, u16_t(k), u16_t(c->rx_offset + done));
        last->nx_packet_append_ptr += k;
        done += k;
    }
    // The first packet carries the length of the whole chain.
    first->nx_packet_length = ULONG(n);
    {
        Core core;
        c->rx_offset = u16_t(c->rx_offset + n);
        if (c->rx_offset >= p->tot_len) {
            c->rx.pop_front();
            c->rx_offset = 0;
            pbuf_free(p);
        }
        // The window opens only now that the bytes are out of lwIP's buffers. The pcb is null when
        // the connection was reset with data still unread.
        if (c->pcb) tcp_recved(c->pcb, u16_t(n));
    }
    *packet = first;
    log_packet(socket, false, ULONG(n));
    return NX_SUCCESS;
}

// Copies the packet chain into one block and feeds it to lwIP piece by piece as room appears.
// Success means that lwIP has taken all the bytes, not that the peer has acknowledged them.
UINT tcp_socket_send(NX_TCP_SOCKET* socket, NX_PACKET* packet, ULONG wait_option) {
    TcpImpl* t = impl_of(socket);
    if (!t || !packet) return NX_PTR_ERROR;
    auto connected = [&] {
        Conn* c = part(t)->conn;
        return c && c->pcb && !c->peer_closed && socket->nx_tcp_socket_state == NX_TCP_ESTABLISHED;
    };
    if (!connected()) return NX_NOT_CONNECTED;
    std::vector<uint8_t> data;
    for (NX_PACKET* p = packet; p; p = p->nx_packet_next)
        data.insert(data.end(), p->nx_packet_prepend_ptr, p->nx_packet_append_ptr);
    size_t done = 0;
    const ULONG start = tx_time_get();
    while (done < data.size()) {
        {
            Core core;
            // Looked up on every turn: connected() has just confirmed the connection, but a wait
            // may have ended it.
            tcp_pcb* pcb = part(t)->conn->pcb;
            // The board's stack sends each packet as it is given: no
            // waiting for the peer's acknowledgement to gather small ones.
            tcp_nagle_disable(pcb);
            size_t room = std::min<size_t>(tcp_sndbuf(pcb), data.size() - done);
            room = std::min<size_t>(room, 0xFFFF);
            // lwIP limits the number of queued buffers as well as the bytes. If either is used up,
            // or tcp_write fails, done stays as it is and the same bytes are tried again after the
            // wait.
            if (room > 0 && tcp_sndqueuelen(pcb) < TCP_SND_QUEUELEN &&
                tcp_write(pcb, data.data() + done, u16_t(room), TCP_WRITE_FLAG_COPY) == ERR_OK)
                done += room;
            // Called even when nothing was added, so that data queued earlier gets another chance
            // to leave.
            tcp_output(pcb);
        }
        if (done == data.size()) break;
        // lwIP's buffer is full until the peer acknowledges.
        if (wait_option == TX_NO_WAIT) return NX_WINDOW_OVERFLOW;
        // Reached with the core already left: waiting is a kernel call, which must not happen
        // inside it.
        Wait w = wait_step(t->event, start, wait_option);
        if (w == Wait::Aborted) return NX_WAIT_ABORTED;
        // Tested before the time-out, so that a connection lost during the wait is reported as
        // such.
        if (!connected()) return NX_NOT_CONNECTED;
        if (w != Wait::Ready) return NX_WINDOW_OVERFLOW;
    }
    log_packet(socket, true, ULONG(data.size()));
    nx_packet_release(packet);
    return NX_SUCCESS;
}

UINT tcp_socket_disconnect(NX_TCP_SOCKET* socket, ULONG) {
    TcpImpl* t = impl_of(socket);
    if (!t) return NX_PTR_ERROR;
    UINT st = socket->nx_tcp_socket_state;
    // A connection that the peer has reset leaves the state closed but conn still set; disconnect
    // accepts that and frees it.
    if (!part(t)->conn && st != NX_TCP_SYN_RECEIVED && st != NX_TCP_ESTABLISHED && st != NX_TCP_CLOSE_WAIT)
        return NX_NOT_CONNECTED;
    drop_conn(t, false);
    socket->nx_tcp_socket_state = NX_TCP_CLOSED;
    // Wakes a thread blocked on this socket, which then finds it closed. The core has been left,
    // so the signal can be raised directly.
    t->event.raise();
    return NX_SUCCESS;
}

// Sends a reset and drops unread data. Unlike disconnect, it also succeeds on a socket with no
// connection.
UINT tcp_socket_abort(NX_TCP_SOCKET* socket) {
    TcpImpl* t = impl_of(socket);
    if (!t) return NX_PTR_ERROR;
    drop_conn(t, true);
    socket->nx_tcp_socket_state = NX_TCP_CLOSED;
    t->event.raise();
    return NX_SUCCESS;
}

void tcp_reset() {
    Core c;
    for (Listen* l : listens()) {
        for (Conn* conn : l->pending) end(conn, true);
        if (l->pcb) tcp_close(l->pcb);
        delete l;
    }
    listens().clear();
    for (TcpImpl* t : state().tcps) {
        auto* ft = static_cast<FrameTcp*>(t->frame);
        // A socket that never used this path has no part. The TcpImpl objects themselves stay on
        // the list; only what hangs on them is freed.
        if (!ft) continue;
        if (ft->conn) end(ft->conn, true);
        delete ft;
        t->frame = nullptr;
    }
    // What lwIP still keeps of connections handed over to it (closing, in
    // TIME_WAIT) would hold their ports into the next boot.
    for (tcp_pcb** list : {&tcp_active_pcbs, &tcp_tw_pcbs, &tcp_bound_pcbs})
        while (*list) {
            // Any callback left would point at an object that no longer exists. tcp_abandon takes
            // the pcb off its list, which moves the loop on, and the zero keeps it from sending a
            // reset.
            tcp_err(*list, nullptr);
            tcp_abandon(*list, 0);
        }
}

}  // namespace sim::net::frame
