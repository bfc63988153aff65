// The DHCP client: DISCOVER, OFFER, REQUEST, ACK on its own thread; once
// bound it stays passive, for renewals come when the caller forces them.
// Without a namespace interface it talks to 127.0.0.1 (port 67 mapped),
// where normally nobody answers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dhcp_wire.h"
#include "net_core.h"
#include "sim_netstack.h"
#include "udp_internal.h"

namespace sim::net {

namespace {

constexpr ULONG kRetransmitTicks = 400;
// Also bounds how long the thread takes to see a stop or a due retransmission while it waits for a
// packet.
constexpr ULONG kReceiveSlice = 10;

// The upper word holds the first two octets in its low 16 bits, the lower word the other four:
// 0x0011 and 0x22334455 give 00:11:22:33:44:55.
void mac_of(NX_DHCP* d, uint8_t mac[6]) {
    ULONG msw = d->nx_dhcp_ip_ptr->nx_ip_arp_physical_address_msw;
    ULONG lsw = d->nx_dhcp_ip_ptr->nx_ip_arp_physical_address_lsw;
    mac[0] = uint8_t(msw >> 8);
    mac[1] = uint8_t(msw);
    mac[2] = uint8_t(lsw >> 24);
    mac[3] = uint8_t(lsw >> 16);
    mac[4] = uint8_t(lsw >> 8);
    mac[5] = uint8_t(lsw);
}

// The callback comes last, so it sees the new state already in place. It runs on the calling
// thread, which is the DHCP thread or, for a forced renewal, the caller's own. Stop and release
// write the state directly and so do not reach it.
void new_state(NX_DHCP* d, UINT s) {
    d->nx_dhcp_state = s;
    d->nx_dhcp_ticks_in_state = 0;
    if (d->nx_dhcp_state_change_callback) d->nx_dhcp_state_change_callback(d, UCHAR(s));
}

void send_message(NX_DHCP* d, uint8_t type) {
    dhcp::Request r;
    r.type = type;
    r.xid = uint32_t(d->nx_dhcp_xid);
    mac_of(d, r.mac);
    r.host_name = d->nx_dhcp_host_name;
    if (type == dhcp::kRequest) {
        r.requested_ip = uint32_t(d->nx_dhcp_ip_address);
        r.server_id = uint32_t(d->nx_dhcp_server_ip);
    } else if (type == dhcp::kRelease) {
        r.client_ip = uint32_t(d->nx_dhcp_ip_address);
        r.server_id = uint32_t(d->nx_dhcp_server_ip);
        r.host_name = nullptr;
    }
    NX_PACKET* p = nullptr;
    // Without a free packet the message is skipped silently; while the client waits for an answer,
    // the retransmission in dhcp_thread makes up for it.
    if (nx_packet_allocate(&d->nx_dhcp_pool, &p, NX_UDP_PACKET, NX_NO_WAIT) != NX_SUCCESS) return;
    size_t n = dhcp::build(p->nx_packet_prepend_ptr, size_t(p->nx_packet_data_end - p->nx_packet_prepend_ptr), r);
    p->nx_packet_append_ptr = p->nx_packet_prepend_ptr + n;
    p->nx_packet_length = ULONG(n);
    // On the wire (frames, or a namespace's interface) it is a broadcast.
    const bool wire = backend() == Backend::Frames || !dhcp_interface().empty();
    ULONG to = wire ? 0xFFFFFFFFUL : NX_IP_ADDRESS(127, 0, 0, 1);
    // A successful send takes the packet over. When nothing was built or the send failed it is
    // still owned here and has to go back to the pool.
    if (n == 0 || nx_udp_socket_send(&d->nx_dhcp_socket, p, to, dhcp::kServerPort) != NX_SUCCESS) nx_packet_release(p);
}

// Everything the lease brought is stored before new_state, so a state callback can already read
// the address and retrieve options.
void bound(NX_DHCP* d, const dhcp::Reply& r) {
    std::memcpy(d->nx_dhcp_options, r.options, r.options_size);
    d->nx_dhcp_options_size = UINT(r.options_size);
    d->nx_dhcp_ip_address = r.your_ip;
    // An ACK that names no server leaves the one taken from the offer in place, which a later
    // renewal or release needs.
    if (r.server_id) d->nx_dhcp_server_ip = r.server_id;
    d->nx_dhcp_network_mask = r.mask ? r.mask : d->nx_dhcp_ip_ptr->nx_ip_network_mask;
    d->nx_dhcp_gateway = r.router;
    d->nx_dhcp_lease_seconds = r.lease;
    nx_ip_address_set(d->nx_dhcp_ip_ptr, r.your_ip, d->nx_dhcp_network_mask);
    if (r.router) nx_ip_gateway_address_set(d->nx_dhcp_ip_ptr, r.router);
    new_state(d, NX_DHCP_STATE_BOUND);
}

// Acts only on a reply that fits the current state and ignores the rest. The first offer wins: it
// moves the state to REQUESTING, where further offers match no branch.
void take(NX_DHCP* d, const dhcp::Reply& r) {
    UINT s = d->nx_dhcp_state;
    if (s == NX_DHCP_STATE_SELECTING && r.type == dhcp::kOffer) {
        d->nx_dhcp_ip_address = r.your_ip;
        d->nx_dhcp_server_ip = r.server_id;
        send_message(d, dhcp::kRequest);
        new_state(d, NX_DHCP_STATE_REQUESTING);
    } else if ((s == NX_DHCP_STATE_REQUESTING || s == NX_DHCP_STATE_RENEWING) && r.type == dhcp::kAck) {
        bound(d, r);
    } else if ((s == NX_DHCP_STATE_REQUESTING || s == NX_DHCP_STATE_RENEWING) && r.type == dhcp::kNak) {
        // The address was refused, so it is dropped from the instance as well, and send_now makes
        // the next loop turn send a DISCOVER without waiting out the retransmit time.
        nx_ip_address_set(d->nx_dhcp_ip_ptr, 0, d->nx_dhcp_ip_ptr->nx_ip_network_mask);
        d->nx_dhcp_ip_address = 0;
        d->nx_dhcp_send_now = 1;
        new_state(d, NX_DHCP_STATE_INIT);
    }
}

// Each turn sends what the state calls for, if due, then listens for one short slice and passes a
// valid reply to take. The input is the control block's address, so ULONG must be wide enough for
// a pointer.
void dhcp_thread(ULONG input) {
    auto* d = reinterpret_cast<NX_DHCP*>(input);
    for (;;) {
        if (!d->impl || !d->nx_dhcp_running) {
            // Parks the thread until nx_dhcp_start resumes it; the continue checks the conditions
            // again after any wake-up.
            tx_thread_suspend(&d->nx_dhcp_thread);
            continue;
        }
        UINT s = d->nx_dhcp_state;
        // Nothing is sent or received while bound. The short sleep is how a forced renewal gets
        // noticed, within 5 ticks.
        if (s == NX_DHCP_STATE_BOUND) {
            tx_thread_sleep(5);
            continue;
        }
        if (d->nx_dhcp_send_now || d->nx_dhcp_ticks_in_state >= kRetransmitTicks) {
            d->nx_dhcp_send_now = 0;
            d->nx_dhcp_ticks_in_state = 0;
            // The branches test s, the state read at the top of this turn, so a change made by
            // new_state below does not trigger a second message in the same turn.
            if (s == NX_DHCP_STATE_INIT || s == NX_DHCP_STATE_SELECTING) {
                send_message(d, dhcp::kDiscover);
                if (s == NX_DHCP_STATE_INIT) new_state(d, NX_DHCP_STATE_SELECTING);
            } else if (s == NX_DHCP_STATE_BOOT || s == NX_DHCP_STATE_RENEWING) {
                send_message(d, dhcp::kRequest);
                if (s == NX_DHCP_STATE_BOOT) new_state(d, NX_DHCP_STATE_REQUESTING);
            } else if (s == NX_DHCP_STATE_REQUESTING) {
                // The server went quiet on the request: start over.
                if (++d->nx_dhcp_tries >= 3) {
                    d->nx_dhcp_tries = 0;
                    new_state(d, NX_DHCP_STATE_INIT);
                    d->nx_dhcp_send_now = 1;
                } else {
                    send_message(d, dhcp::kRequest);
                }
            }
        }
        NX_PACKET* p = nullptr;
        ULONG before = tx_time_get();
        if (nx_udp_socket_receive(&d->nx_dhcp_socket, &p, kReceiveSlice) == NX_SUCCESS) {
            uint8_t buf[NX_DHCP_PAYLOAD];
            ULONG n = 0;
            // A packet too long for the buffer leaves n at 0, so it is dropped below but still
            // released.
            if (p->nx_packet_length <= sizeof buf) nx_packet_data_retrieve(p, buf, &n);
            nx_packet_release(p);
            uint8_t mac[6];
            mac_of(d, mac);
            dhcp::Reply r;
            if (n && dhcp::parse(buf, n, uint32_t(d->nx_dhcp_xid), mac, &r)) take(d, r);
        }
        // Adds the ticks that really passed, since a receive may return well before its slice is
        // over.
        d->nx_dhcp_ticks_in_state += tx_time_get() - before;
    }
}

void dhcp_timer(ULONG) {}

}  // namespace

}  // namespace sim::net

using namespace sim::net;

extern "C" {

// Must come before nx_dhcp_create, which refuses a client without an area. It clears the whole
// control block, so a callback registered earlier is lost; the marker tells create that the block
// is initialised.
UINT nx_dhcp_set_pool_area(NX_DHCP* dhcp, UCHAR* area) {
    if (!dhcp || !area) return NX_PTR_ERROR;
    std::memset(dhcp, 0, sizeof *dhcp);
    dhcp->nx_dhcp_area_cleared = NX_POOL_AREA_SET;
    dhcp->nx_dhcp_pool_area = area;
    return NX_SUCCESS;
}

UINT nx_dhcp_create(NX_DHCP* dhcp, NX_IP* ip, const CHAR* host_name) {
    if (!dhcp || !ip_impl(ip)) return NX_PTR_ERROR;
    UCHAR* area = dhcp->nx_dhcp_pool_area;
    // Without the marker the block's contents, the area pointer included, cannot be relied on, so
    // it is cleared and the create fails just below.
    if (dhcp->nx_dhcp_area_cleared != NX_POOL_AREA_SET) {
        std::memset(dhcp, 0, sizeof *dhcp);
        area = nullptr;
    }
    if (!area) return NX_DHCP_ERROR;
    dhcp->nx_dhcp_name = "NetX DHCP Client";
    dhcp->nx_dhcp_ip_ptr = ip;
    dhcp->nx_dhcp_pool_area = area;
    if (host_name) std::snprintf(dhcp->nx_dhcp_host_name, sizeof dhcp->nx_dhcp_host_name, "%s", host_name);
    int made = 0;
    // made counts the finished steps, and undo takes them back in reverse. A failed bind leaves it
    // at 2: the socket and the pool are deleted, but nothing is unbound.
    auto undo = [&] {
        if (made > 4) tx_timer_delete(&dhcp->nx_dhcp_timer);
        if (made > 3) tx_mutex_delete(&dhcp->nx_dhcp_mutex);
        if (made > 2) nx_udp_socket_unbind(&dhcp->nx_dhcp_socket);
        if (made > 1) nx_udp_socket_delete(&dhcp->nx_dhcp_socket);
        if (made > 0) nx_packet_pool_delete(&dhcp->nx_dhcp_pool);
        return NX_DHCP_ERROR;
    };
    if (nx_packet_pool_create(&dhcp->nx_dhcp_pool, "NetX DHCP Client", NX_DHCP_PAYLOAD, area, NX_DHCP_PACKET_AREA) !=
        NX_SUCCESS)
        return undo();
    made = 1;
    if (nx_udp_socket_create(ip, &dhcp->nx_dhcp_socket, "NetX DHCP Client", NX_IP_NORMAL, NX_DONT_FRAGMENT, 128, 2) !=
        NX_SUCCESS)
        return undo();
    made = 2;
    udp_set_device(&dhcp->nx_dhcp_socket, dhcp_interface(), true);
    udp_set_receive_pool(&dhcp->nx_dhcp_socket, &dhcp->nx_dhcp_pool);
    if (nx_udp_socket_bind(&dhcp->nx_dhcp_socket, sim::net::dhcp::kClientPort, NX_WAIT_FOREVER) != NX_SUCCESS)
        return undo();
    made = 3;
    if (tx_mutex_create(&dhcp->nx_dhcp_mutex, const_cast<CHAR*>("NetX DHCP Client"), TX_NO_INHERIT) != TX_SUCCESS)
        return undo();
    made = 4;
    if (tx_timer_create(&dhcp->nx_dhcp_timer, const_cast<CHAR*>("NetX DHCP Client"), dhcp_timer,
                        reinterpret_cast<ULONG>(dhcp), 100, 100, TX_NO_ACTIVATE) != TX_SUCCESS)
        return undo();
    made = 5;
    if (tx_thread_create(&dhcp->nx_dhcp_thread, const_cast<CHAR*>("NetX DHCP Client"), dhcp_thread,
                         reinterpret_cast<ULONG>(dhcp), dhcp->nx_dhcp_thread_stack, sizeof dhcp->nx_dhcp_thread_stack,
                         1, 1, 1, TX_DONT_START) != TX_SUCCESS)
        return undo();
    // Set only once every step has succeeded; most other calls take a null impl as a client that
    // does not exist.
    dhcp->impl = dhcp;
    dhcp->nx_dhcp_running = 0;
    ULONG address = ip->nx_ip_address;
    dhcp->nx_dhcp_ip_address = address;
    // An instance that already has an address starts in BOOT and requests that address directly,
    // without DISCOVER and OFFER.
    dhcp->nx_dhcp_state = address ? NX_DHCP_STATE_BOOT : NX_DHCP_STATE_INIT;
    dhcp->nx_dhcp_xid = ip->nx_ip_arp_physical_address_msw ^ ip->nx_ip_arp_physical_address_lsw ^ ULONG(std::rand());
    return NX_SUCCESS;
}

UINT nx_dhcp_delete(NX_DHCP* dhcp) {
    if (!dhcp || !dhcp->impl) return NX_PTR_ERROR;
    // The thread goes first because it uses the socket and the pool deleted below, and ThreadX
    // deletes only a thread that has ended or been terminated.
    tx_thread_terminate(&dhcp->nx_dhcp_thread);
    tx_thread_delete(&dhcp->nx_dhcp_thread);
    tx_timer_delete(&dhcp->nx_dhcp_timer);
    tx_mutex_delete(&dhcp->nx_dhcp_mutex);
    nx_udp_socket_unbind(&dhcp->nx_dhcp_socket);
    nx_udp_socket_delete(&dhcp->nx_dhcp_socket);
    nx_packet_pool_delete(&dhcp->nx_dhcp_pool);
    dhcp->impl = nullptr;
    return NX_SUCCESS;
}

UINT nx_dhcp_start(NX_DHCP* dhcp) {
    if (!dhcp || !dhcp->impl) return NX_PTR_ERROR;
    if (dhcp->nx_dhcp_running) return NX_DHCP_ALREADY_STARTED;
    // After a stop or a release the starting point is chosen anew from the address the instance
    // has now.
    if (dhcp->nx_dhcp_state == NX_DHCP_STATE_NOT_STARTED)
        dhcp->nx_dhcp_state = dhcp->nx_dhcp_ip_ptr->nx_ip_address ? NX_DHCP_STATE_BOOT : NX_DHCP_STATE_INIT;
    if (dhcp->nx_dhcp_state == NX_DHCP_STATE_BOOT) dhcp->nx_dhcp_ip_address = dhcp->nx_dhcp_ip_ptr->nx_ip_address;
    dhcp->nx_dhcp_running = 1;
    dhcp->nx_dhcp_send_now = 1;
    dhcp->nx_dhcp_ticks_in_state = 0;
    dhcp->nx_dhcp_tries = 0;
    tx_thread_resume(&dhcp->nx_dhcp_thread);
    return NX_SUCCESS;
}

// The thread is not interrupted: it suspends itself on its next turn. A reply that arrives before
// then finds NOT_STARTED in take and is ignored. The instance keeps its address.
UINT nx_dhcp_stop(NX_DHCP* dhcp) {
    if (!dhcp || !dhcp->impl) return NX_PTR_ERROR;
    if (!dhcp->nx_dhcp_running) return NX_DHCP_NOT_STARTED;
    dhcp->nx_dhcp_running = 0;
    dhcp->nx_dhcp_state = NX_DHCP_STATE_NOT_STARTED;
    return NX_SUCCESS;
}

UINT nx_dhcp_release(NX_DHCP* dhcp) {
    if (!dhcp || !dhcp->impl) return NX_PTR_ERROR;
    // Goes out before the address is cleared, because the message carries it. Only a bound client
    // has a lease to give back; in other states the call just resets the client.
    if (dhcp->nx_dhcp_state == NX_DHCP_STATE_BOUND) sim::net::send_message(dhcp, sim::net::dhcp::kRelease);
    nx_ip_address_set(dhcp->nx_dhcp_ip_ptr, 0, dhcp->nx_dhcp_ip_ptr->nx_ip_network_mask);
    dhcp->nx_dhcp_ip_address = 0;
    dhcp->nx_dhcp_running = 0;
    dhcp->nx_dhcp_state = NX_DHCP_STATE_NOT_STARTED;
    return NX_SUCCESS;
}

// Only starts the renewal: the DHCP thread sends the request, and the outcome shows later as a
// change of state. Outside BOUND an exchange is already under way, hence NX_IN_PROGRESS.
UINT nx_dhcp_force_renew(NX_DHCP* dhcp) {
    if (!dhcp || !dhcp->impl) return NX_PTR_ERROR;
    if (!dhcp->nx_dhcp_running) return NX_DHCP_NOT_STARTED;
    if (dhcp->nx_dhcp_state != NX_DHCP_STATE_BOUND) return NX_IN_PROGRESS;
    dhcp->nx_dhcp_send_now = 1;
    new_state(dhcp, NX_DHCP_STATE_RENEWING);
    return NX_SUCCESS;
}

UINT nx_dhcp_state_change_notify(NX_DHCP* dhcp, VOID (*callback)(NX_DHCP*, UCHAR)) {
    if (!dhcp) return NX_PTR_ERROR;
    dhcp->nx_dhcp_state_change_callback = callback;
    return NX_SUCCESS;
}

// Reads from the options of the last ACK. On entry size is the buffer's capacity, on success the
// option's length; if the buffer is too small, neither is changed.
UINT nx_dhcp_user_option_retrieve(NX_DHCP* dhcp, UINT option, UCHAR* buffer, UINT* size) {
    if (!dhcp || !dhcp->impl || !buffer || !size) return NX_PTR_ERROR;
    const uint8_t* v = nullptr;
    size_t len = 0;
    // 255 marks the end of a DHCP option list, and larger numbers would wrap in the cast: 257
    // would look up option 1.
    if (option > 254 ||
        !sim::net::dhcp::find_option(dhcp->nx_dhcp_options, dhcp->nx_dhcp_options_size, uint8_t(option), &v, &len))
        return NX_DHCP_NO_OPTION;
    if (len > *size) return NX_SIZE_ERROR;
    std::memcpy(buffer, v, len);
    *size = UINT(len);
    return NX_SUCCESS;
}

}  // extern "C"
