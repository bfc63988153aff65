// The stand-in's packet pools under received data: a chain goes back whole,
// datagrams of every size come and go without losing a packet, a pool with
// no room drops what comes and the stack goes on, and the instance's pool
// always keeps a packet for the answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netstack_fixture.h"

using namespace nettest;
using scenario::spawn;
using scenario::T;
using scenario::trace;

namespace {

class Pool : public NetKernel {
public:
    using NetKernel::boot;
};

NX_UDP_SOCKET g_udp;
uint16_t g_board_port;

NX_PACKET_POOL g_other;
alignas(8) unsigned char g_other_area[4 * 1540];

ULONG chain_length(const NX_PACKET* p) {
    ULONG n = 0;
    for (; p; p = p->nx_packet_next) n++;
    return n;
}

// The board's UDP 3002 (a queue of `queue` datagrams) on a free host port,
// and with `tcp_port` its TCP 3001 listening there (socket `server`);
// `serve` runs in a thread of priority 8.
NX_TCP_SOCKET g_server;
void boot_udp(Pool* k, ULONG queue, void (*serve)(), uint16_t tcp_port = 0) {
    g_board_port = free_port(SOCK_DGRAM);
    sim::net::PortMap map{{3002, g_board_port}};
    if (tcp_port) map[3001] = tcp_port;
    sim::net::set_port_map(map);
    static ULONG s_queue;
    static void (*s_serve)();
    static bool s_tcp;
    s_queue = queue;
    s_serve = serve;
    s_tcp = tcp_port != 0;
    k->boot([] {
        make_ip();
        g_udp = {};
        ASSERT_EQ(nx_udp_socket_create(&net().ip, &g_udp, "udp", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, s_queue),
                  NX_SUCCESS);
        ASSERT_EQ(nx_udp_socket_bind(&g_udp, 3002, NX_NO_WAIT), NX_SUCCESS);
        if (s_tcp) {
            g_server = {};
            ASSERT_EQ(nx_tcp_socket_create(&net().ip, &g_server, "server", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 1000,
                                           nullptr, nullptr),
                      NX_SUCCESS);
            ASSERT_EQ(nx_tcp_server_socket_listen(&net().ip, 3001, &g_server, 1, nullptr), NX_SUCCESS);
        }
        spawn("udp", 8, 8, [] { s_serve(); });
    });
    sim::run_ticks(2);
}

void send_datagram(int fd, const std::string& data) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(g_board_port);
    ASSERT_EQ(::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              ssize_t(data.size()));
}

std::string text_of(NX_PACKET* p) {
    std::string s;
    for (; p; p = p->nx_packet_next)
        s.append(reinterpret_cast<char*>(p->nx_packet_prepend_ptr),
                 size_t(p->nx_packet_append_ptr - p->nx_packet_prepend_ptr));
    return s;
}

}  // namespace

TEST_F(Pool, ReleasingAChainGivesEveryPacketBackToItsPool) {
    boot([] {
        make_ip();
        g_other = {};
        ASSERT_EQ(nx_packet_pool_create(&g_other, "other", 1540, g_other_area, sizeof g_other_area), NX_SUCCESS);
        spawn("user", 5, 5, [] {
            // Bytes appended, from which pool the rest of the chain comes, the
            // packets it takes of each pool (1,484 fit in the first).
            struct Case {
                ULONG bytes;
                NX_PACKET_POOL* rest;
                ULONG own, other;
            };
            const Case cases[] = {
                {0, &net().pool, 1, 0},      {1484, &net().pool, 1, 0}, {1485, &net().pool, 2, 0},
                {20000, &net().pool, 14, 0}, {1485, &g_other, 1, 1},    {6000, &g_other, 1, 3},
            };
            const std::string data(20000, 'c');
            for (const Case& c : cases) {
                NX_PACKET* p = nullptr;
                ASSERT_EQ(nx_packet_allocate(&net().pool, &p, NX_TCP_PACKET, NX_NO_WAIT), NX_SUCCESS);
                ASSERT_EQ(nx_packet_data_append(p, data.data(), c.bytes, c.rest, NX_NO_WAIT), NX_SUCCESS);
                EXPECT_EQ(chain_length(p), c.own + c.other) << c.bytes;
                EXPECT_EQ(net().pool.nx_packet_pool_available, 25 - c.own) << c.bytes;
                EXPECT_EQ(g_other.nx_packet_pool_available, 4 - c.other) << c.bytes;
                EXPECT_EQ(nx_packet_release(p), NX_SUCCESS);
                EXPECT_EQ(net().pool.nx_packet_pool_available, 25u) << c.bytes;
                EXPECT_EQ(g_other.nx_packet_pool_available, 4u) << c.bytes;
                EXPECT_EQ(nx_packet_release(p), NX_PTR_ERROR) << "released twice";
            }
            // An append that finds too few packets gives back those it took.
            NX_PACKET* p = nullptr;
            ASSERT_EQ(nx_packet_allocate(&net().pool, &p, NX_TCP_PACKET, NX_NO_WAIT), NX_SUCCESS);
            EXPECT_EQ(nx_packet_data_append(p, data.data(), 8000, &g_other, NX_NO_WAIT), NX_NO_PACKET);
            EXPECT_EQ(chain_length(p), 1u);
            EXPECT_EQ(g_other.nx_packet_pool_available, 4u);
            nx_packet_release(p);
            T("done");
        });
    });
    sim::run_ticks(2);
    EXPECT_EQ(trace(), expect({"done"}));
}

TEST_F(Pool, DatagramsOfEverySizeComeAndGoWithoutLosingAPacket) {
    boot_udp(this, 8, [] {
        for (;;) {
            NX_PACKET* p = nullptr;
            if (nx_udp_socket_receive(&g_udp, &p, NX_WAIT_FOREVER) != NX_SUCCESS) return;
            T(std::to_string(p->nx_packet_length) + " in " + std::to_string(chain_length(p)) + ", " +
              std::to_string(text_of(p) == std::string(p->nx_packet_length, 'd')));
            nx_packet_release(p);
        }
    });
    int host = bound_loopback(SOCK_DGRAM, 0, false);
    // 36,000 bytes take 24 of the 25 packets, 37,000 would take all 25 and
    // leave none for an answer; 65,000 are more than the pool holds. Each
    // size three times: nothing of one stays behind for the next.
    for (int round = 0; round < 3; round++)
        for (size_t size : {1, 1496, 1497, 20000, 36000, 37000, 65000}) {
            send_datagram(host, std::string(size, 'd'));
            sim::run_ticks(3);
        }
    std::vector<std::string> once = {"1 in 1, 1", "1496 in 1, 1", "1497 in 2, 1", "20000 in 14, 1", "36000 in 24, 1"};
    std::vector<std::string> want;
    for (int round = 0; round < 3; round++) want.insert(want.end(), once.begin(), once.end());
    EXPECT_EQ(trace(), want);
    EXPECT_EQ(net().pool.nx_packet_pool_available, 25u);
    ::close(host);
}

TEST_F(Pool, APoolWithoutRoomDropsWhatComesAndTheStackGoesOn) {
    static std::vector<NX_PACKET*> held;
    held.clear();
    const uint16_t tcp_port = free_port();
    boot_udp(
        this, 8,
        [] {
            auto take = [](size_t n) {
                while (held.size() < n) {
                    NX_PACKET* p = nullptr;
                    if (nx_packet_allocate(&net().pool, &p, NX_UDP_PACKET, NX_NO_WAIT) != NX_SUCCESS) break;
                    held.push_back(p);
                }
            };
            // One packet left: it is kept for answers, and the datagram is lost.
            take(24);
            tx_thread_sleep(5);
            T("one left: " + std::to_string(g_udp.nx_udp_socket_receive_count) + " queued");
            // The answer's packet; then none is left, and the next is lost too.
            take(25);
            T("answer's packet " + std::to_string(held.size() == 25));
            tx_thread_sleep(5);
            T("none left: " + std::to_string(g_udp.nx_udp_socket_receive_count) + " queued");
            for (NX_PACKET* p : held) nx_packet_release(p);
            held.clear();
            T("released");
            for (int i = 0; i < 2; i++) {
                NX_PACKET* p = nullptr;
                UINT s = nx_udp_socket_receive(&g_udp, &p, 10);
                T(s == NX_SUCCESS ? text_of(p) : "nothing more");
                if (p) nx_packet_release(p);
            }
            // A connection's data meanwhile waited on the host: a byte stream
            // loses nothing.
            NX_PACKET* p = nullptr;
            UINT s = nx_tcp_server_socket_accept(&g_server, 10);
            if (s == NX_SUCCESS) s = nx_tcp_socket_receive(&g_server, &p, 10);
            T(s == NX_SUCCESS ? "tcp " + text_of(p) : "tcp " + std::to_string(s));
            if (p) nx_packet_release(p);
        },
        tcp_port);
    int host = bound_loopback(SOCK_DGRAM, 0, false);
    int conn = connect_to(tcp_port);
    ASSERT_GE(conn, 0);
    ::send(conn, "stream", 6, 0);
    send_datagram(host, "lost while one is left");
    sim::run_ticks(3);
    send_datagram(host, "lost while none is left");
    sim::run_ticks(5);
    send_datagram(host, "after");
    sim::run_ticks(40);
    EXPECT_EQ(trace(), expect({"one left: 0 queued", "answer's packet 1", "none left: 0 queued", "released", "after",
                               "nothing more", "tcp stream"}));
    EXPECT_EQ(net().pool.nx_packet_pool_available, 25u);
    ::close(conn);
    ::close(host);
}

TEST_F(Pool, AThreadAnsweringADatagramFindsAPacketWhateverTheQueueHolds) {
    // It holds a datagram while eight of three packets each come: queued,
    // they would take the last packet, and the answer would wait forever
    // with nothing left to release one.
    boot_udp(this, 8, [] {
        NX_PACKET* p = nullptr;
        if (nx_udp_socket_receive(&g_udp, &p, NX_WAIT_FOREVER) != NX_SUCCESS) return;
        T(text_of(p));
        tx_thread_sleep(5);
        NX_PACKET* answer = nullptr;
        ULONG at = tx_time_get();
        EXPECT_EQ(nx_packet_allocate(&net().pool, &answer, NX_UDP_PACKET, NX_WAIT_FOREVER), NX_SUCCESS);
        T("answer's packet after " + std::to_string(tx_time_get() - at) + " ticks");
        nx_packet_release(answer);
        nx_packet_release(p);
        int served = 0;
        while (nx_udp_socket_receive(&g_udp, &p, NX_NO_WAIT) == NX_SUCCESS) {
            served++;
            nx_packet_release(p);
        }
        T(std::to_string(served) + " more served");
    });
    int host = bound_loopback(SOCK_DGRAM, 0, false);
    send_datagram(host, "first");
    sim::run_ticks(2);
    for (int i = 0; i < 9; i++) send_datagram(host, std::string(4000, 'q'));
    sim::run_ticks(10);
    EXPECT_EQ(trace(), expect({"first", "answer's packet after 0 ticks", "7 more served"}));
    EXPECT_EQ(net().pool.nx_packet_pool_available, 25u);
    ::close(host);
}
