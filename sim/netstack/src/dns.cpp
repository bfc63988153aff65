// The DNS client: real queries over UDP to the servers added, each server
// asked in turn with the caller's wait.
#include <cstring>

#include "dns_wire.h"
#include "net_core.h"
#include "sim_netstack.h"
#include "udp_internal.h"

using namespace sim::net;

extern "C" {

UINT nx_dns_set_pool_area(NX_DNS* dns, UCHAR* area) {
    if (!dns || !area) return NX_PTR_ERROR;
    // Clears the whole block before marking it, so this call has to come before nx_dns_create,
    // which would otherwise find no area.
    std::memset(dns, 0, sizeof *dns);
    dns->nx_dns_area_cleared = NX_POOL_AREA_SET;
    dns->nx_dns_pool_area = area;
    return NX_SUCCESS;
}

UINT nx_dns_create(NX_DNS* dns, NX_IP* ip, const CHAR* name) {
    if (!dns || !ip_impl(ip)) return NX_PTR_ERROR;
    UCHAR* area = dns->nx_dns_pool_area;
    // The marker tells a prepared block from uninitialised memory. Without it the area pointer
    // read above means nothing, so it is replaced by null and creation fails below.
    if (dns->nx_dns_area_cleared != NX_POOL_AREA_SET) {
        std::memset(dns, 0, sizeof *dns);
        area = nullptr;
    }
    if (!area) return NX_DNS_ERROR;  // no packet memory was registered
    dns->nx_dns_name = name;
    dns->nx_dns_ip_ptr = ip;
    dns->nx_dns_pool_area = area;
    if (nx_packet_pool_create(&dns->nx_dns_pool, "DNS Pool", NX_DNS_PAYLOAD, area, NX_DNS_PACKET_AREA) != NX_SUCCESS)
        return NX_DNS_ERROR;
    // From here each failure undoes the steps already done, in reverse, so a failed create leaves
    // no pool or socket behind.
    if (nx_udp_socket_create(ip, &dns->nx_dns_socket, "DNS Socket", NX_IP_NORMAL, NX_DONT_FRAGMENT, 128, 5) !=
        NX_SUCCESS) {
        nx_packet_pool_delete(&dns->nx_dns_pool);
        return NX_DNS_ERROR;
    }
    udp_set_device(&dns->nx_dns_socket, "", true);
    udp_set_receive_pool(&dns->nx_dns_socket, &dns->nx_dns_pool);
    if (nx_udp_socket_bind(&dns->nx_dns_socket, 53, NX_WAIT_FOREVER) != NX_SUCCESS) {
        nx_udp_socket_delete(&dns->nx_dns_socket);
        nx_packet_pool_delete(&dns->nx_dns_pool);
        return NX_DNS_ERROR;
    }
    if (tx_mutex_create(&dns->nx_dns_mutex, const_cast<CHAR*>("DNS Mutex"), TX_NO_INHERIT) != TX_SUCCESS) {
        nx_udp_socket_unbind(&dns->nx_dns_socket);
        nx_udp_socket_delete(&dns->nx_dns_socket);
        nx_packet_pool_delete(&dns->nx_dns_pool);
        return NX_DNS_ERROR;
    }
    // Set last, and used as the mark of a finished create: the other calls refuse the block while
    // it is null.
    dns->impl = dns;
    return NX_SUCCESS;
}

UINT nx_dns_delete(NX_DNS* dns) {
    if (!dns || !dns->impl) return NX_PTR_ERROR;
    nx_udp_socket_unbind(&dns->nx_dns_socket);
    nx_udp_socket_delete(&dns->nx_dns_socket);
    nx_packet_pool_delete(&dns->nx_dns_pool);
    tx_mutex_delete(&dns->nx_dns_mutex);
    dns->impl = nullptr;
    return NX_SUCCESS;
}

UINT nx_dns_server_add(NX_DNS* dns, ULONG address) {
    if (!dns || !dns->impl) return NX_PTR_ERROR;
    if (address == 0) return NX_DNS_BAD_ADDRESS_ERROR;
    // The array fills from the front and zero ends it, which is why the address zero is refused
    // above. Adding a server twice succeeds without taking a second slot.
    for (ULONG& s : dns->nx_dns_server_ip_array) {
        if (s == address) return NX_SUCCESS;
        if (s == 0) {
            s = address;
            return NX_SUCCESS;
        }
    }
    return NX_DNS_SERVER_FULL;
}

UINT nx_dns_host_by_name_get(NX_DNS* dns, const UCHAR* name, ULONG* address, ULONG wait_option) {
    if (!dns || !dns->impl || !name || !address) return NX_PTR_ERROR;
    *address = 0;
    if (!in_thread()) return NX_CALLER_ERROR;
    if (dns->nx_dns_server_ip_array[0] == 0) return NX_DNS_NO_SERVER;
    // Held for the whole lookup: the socket, the pool and the id counter are shared, and a second
    // thread receiving here could take the first one's answer.
    if (tx_mutex_get(&dns->nx_dns_mutex, wait_option) != TX_SUCCESS) return NX_DNS_QUERY_FAILED;
    UINT status = NX_DNS_QUERY_FAILED;
    // The wait applies to each server afresh. With a wait of 100 ticks and three silent servers
    // the receiving alone can take about 300 ticks, besides the waits for the mutex and a packet.
    for (ULONG server : dns->nx_dns_server_ip_array) {
        if (server == 0) break;
        NX_PACKET* q = nullptr;
        if (nx_packet_allocate(&dns->nx_dns_pool, &q, NX_UDP_PACKET, wait_option) != NX_SUCCESS) {
            status = NX_NO_PACKET;
            break;
        }
        // A new id for every server asked, so a late answer to an earlier query is seen as NotOurs
        // and the wait goes on. The cast keeps the low 16 bits, the width of the field on the
        // wire.
        uint16_t id = uint16_t(++dns->nx_dns_id);
        UCHAR* room = q->nx_packet_prepend_ptr;
        size_t n =
            dns::build_query(room, size_t(q->nx_packet_data_end - room), id, reinterpret_cast<const char*>(name));
        if (n == 0) {
            nx_packet_release(q);
            status = NX_DNS_QUERY_FAILED;
            break;
        }
        q->nx_packet_append_ptr = room + n;
        q->nx_packet_length = ULONG(n);
        if (nx_udp_socket_send(&dns->nx_dns_socket, q, server, 53) != NX_SUCCESS) {
            // A failed send leaves the packet with this function, so it goes back to the pool
            // before the next server is tried.
            nx_packet_release(q);
            continue;
        }
        ULONG start = tx_time_get();
        bool done = false;
        while (!done) {
            // Measured again on every turn, so stray datagrams use up the wait instead of
            // restarting it.
            ULONG spent = tx_time_get() - start;
            if (wait_option != TX_WAIT_FOREVER && spent >= wait_option) break;
            NX_PACKET* r = nullptr;
            ULONG left = wait_option == TX_WAIT_FOREVER ? TX_WAIT_FOREVER : wait_option - spent;
            if (nx_udp_socket_receive(&dns->nx_dns_socket, &r, left) != NX_SUCCESS) break;
            uint32_t a = 0;
            dns::Reply k = dns::parse_reply(r->nx_packet_prepend_ptr, r->nx_packet_length, id, &a);
            nx_packet_release(r);
            if (k == dns::Reply::Address) {
                *address = a;
                status = NX_SUCCESS;
                done = true;
            } else if (k == dns::Reply::NoAddress) {
                // This server has answered without an address: stop waiting for it, but keep the
                // failed status so that the next one is asked. Malformed and foreign datagrams
                // match neither branch and are skipped.
                done = true;
            }
        }
        if (status == NX_SUCCESS) break;
    }
    tx_mutex_put(&dns->nx_dns_mutex);
    return status;
}

}  // extern "C"
