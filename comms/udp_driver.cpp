/*
 * Ties one UDP socket to one thread that receives datagrams in an endless loop. Initialization
 * creates both; the listen set-up binds the port and then resumes the thread, which gives the
 * driver its socket and keeps calling Poll. Poll records the sender before handing the data up,
 * and SendData addresses that record, so a reply made inside ProcessData goes back to the
 * datagram's sender.
 */
#include "comms/udp_driver.h"

#include <cstdio>

#include "platform/monitor.h"

namespace {

constexpr UINT kPriority = 8;

struct UdpSlot {
    NX_UDP_SOCKET socket;
    TX_THREAD thread;
    NX_IP* ip;
    UINT free;
    UINT port;
    CUDPDriver* owner;
};

UdpSlot udp_thread_array;
TX_MUTEX udp_mutex;
NX_PACKET_POOL* udp_pool_ptr = nullptr;

// The console, as the network set-up prints its statuses.
void print_status(int which, UINT status) { mon_printf("Status %d = %d\n\r", which, int(status)); }

void udp_thread_entry(ULONG arg) {
    UdpSlot* s = reinterpret_cast<UdpSlot*>(uintptr_t(arg));
    // Read once, before the loop: the owner is set before the thread is first resumed, and a
    // claimed slot is refused to later callers.
    CUDPDriver* driver = s->owner;
    for (;;) {
        driver->SetSocket(&s->socket);
        driver->Poll();
    }
}

}  // namespace

UINT udp_thread_initialize(NX_IP* ip, void* stack, NX_PACKET_POOL* pool) {
    udp_pool_ptr = pool;
    UdpSlot& s = udp_thread_array;
    s = UdpSlot{};
    UINT st = stack ? tx_thread_create(&s.thread, const_cast<CHAR*>("udp thread"), udp_thread_entry,
                                       ULONG(reinterpret_cast<uintptr_t>(&s)), stack, kUdpStackSize, kPriority,
                                       kPriority, TX_NO_TIME_SLICE, TX_DONT_START)
                    : UINT(TX_PTR_ERROR);
    if (st != TX_SUCCESS) print_status(5, st);
    st =
        nx_udp_socket_create(ip, &s.socket, "udp thread socket", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, kUdpQueueMaximum);
    if (st != NX_SUCCESS) print_status(6, st);
    s.ip = ip;
    s.free = 1;
    udp_mutex = TX_MUTEX{};
    return tx_mutex_create(&udp_mutex, const_cast<CHAR*>("udp mutex"), TX_NO_INHERIT);
}

UINT udp_thread_listen_setup(UINT port, CUDPDriver* driver) {
    UdpSlot& s = udp_thread_array;
    tx_mutex_get(&udp_mutex, TX_WAIT_FOREVER);
    if (!s.free) {
        tx_mutex_put(&udp_mutex);
        mon_printf("UDP port %u refused: port %u is served\n\r", port, s.port);
        return 1;
    }
    s.free = 0;
    s.port = port;
    s.owner = driver;
    UINT st = nx_udp_socket_bind(&s.socket, port, TX_NO_WAIT);
    tx_mutex_put(&udp_mutex);
    if (st != NX_SUCCESS) {
        mon_printf("UDP port %u not opened: %s\n\r", port,
                   st == NX_PORT_UNAVAILABLE ? "the network does not give this port" : "the network refused it");
        return 1;
    }
    // The thread starts after a successful bind, since receiving on an unbound socket fails at
    // once and the loop would spin without waiting.
    tx_thread_resume(&s.thread);
    return 0;
}

int CUDPDriver::ConfigureDriver(unsigned short port) {
    if (udp_thread_listen_setup(port, this) != 0) return 1;
    m_events = TX_EVENT_FLAGS_GROUP{};
    return int(tx_event_flags_create(&m_events, const_cast<CHAR*>("UDP_EVENT_FLAGS")));
}

int CUDPDriver::Poll() {
    NX_PACKET* p = nullptr;
    if (!m_socket || nx_udp_socket_receive(m_socket, &p, NX_WAIT_FOREVER) != NX_SUCCESS) {
        if (p) nx_packet_release(p);
        return 0;
    }
    ULONG address = 0;
    UINT port = 0;
    nx_udp_source_extract(p, &address, &port);
    // A frame is never completed from two senders' datagrams: the reply
    // goes to whoever sent the end of the frame.
    if ((address != m_senderAddress || port != m_senderPort) && m_pUpper) m_pUpper->ResetFraming();
    // Stored before the hand-up, because the upper layer may reply from within ProcessData.
    m_senderAddress = address;
    m_senderPort = port;
    for (NX_PACKET* q = p; q && m_pUpper; q = q->nx_packet_next)
        m_pUpper->ProcessData(q->nx_packet_prepend_ptr, uint32_t(q->nx_packet_append_ptr - q->nx_packet_prepend_ptr));
    // Released last, as the pieces handed up point into this packet's memory.
    nx_packet_release(p);
    return 1;
}

int CUDPDriver::SendData(uint8_t* data, uint32_t length) {
    // A sender port of 0 means that no datagram has set a reply address yet, so the block is
    // dropped while its length is still returned.
    if (!m_socket || !udp_pool_ptr || !m_senderPort) return int(length);
    const uint32_t room = uint32_t(udp_pool_ptr->nx_packet_pool_payload_size - NX_UDP_PACKET);
    for (uint32_t done = 0; done < length;) {
        // Each piece becomes a datagram of its own: with room for 1,000 bytes, a 2,500-byte block
        // is sent as 1,000, 1,000 and 500.
        uint32_t n = length - done < room ? length - done : room;
        NX_PACKET* p = nullptr;
        if (nx_packet_allocate(udp_pool_ptr, &p, NX_UDP_PACKET, NX_WAIT_FOREVER) != NX_SUCCESS) break;
        if (nx_packet_data_append(p, data + done, n, udp_pool_ptr, NX_WAIT_FOREVER) != NX_SUCCESS ||
            nx_udp_socket_send(m_socket, p, m_senderAddress, m_senderPort) != NX_SUCCESS) {
            // The packet remains this code's to release unless the send succeeded. The rest of the
            // block is dropped, and the thread goes on receiving, as there is no connection to
            // end.
            nx_packet_release(p);
            break;
        }
        done += n;
    }
    return int(length);
}
