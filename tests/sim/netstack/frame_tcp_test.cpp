// TCP on the frame data path between two instances on one wire: address
// resolution, a transfer both ways under a small pool, the listen queue,
// the peer's close and a reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "frame_fixture.h"

using namespace frametest;
using scenario::spawn;
using scenario::T;
using scenario::trace;

namespace {

// These live at namespace scope because the thread bodies capture nothing. g_done says that the
// test body returned, not that it passed: an ASSERT that fails in the body leaves the body alone,
// and g_done still becomes true. It stays false when the body is stuck in a wait.
NX_TCP_SOCKET g_server, g_client, g_client2, g_client3;
std::vector<std::string> g_calls;
bool g_done;

// The callbacks say which thread runs them: the instance's own.
std::string thread_name() {
    TX_THREAD* t = tx_thread_identify();
    return t && t->tx_thread_name ? t->tx_thread_name : "?";
}
void on_listen(NX_TCP_SOCKET*, UINT port) {
    g_calls.push_back("listen " + std::to_string(port) + " on " + thread_name());
}
void on_disconnect(NX_TCP_SOCKET* s) {
    g_calls.push_back(std::string("disconnect ") + s->nx_tcp_socket_name + " on " + thread_name());
}

// The i / 251 term keeps the pattern from repeating every 256 bytes, so data shifted by 256 shows
// up: with seed 1, byte 0 is 1, while byte 256 is 1792 + 1 + 1 = 1794, which is 2 after the mask.
uint8_t pattern(size_t i, uint8_t seed) { return uint8_t((i * 7 + i / 251 + seed) & 0xFF); }

// Sends `total` bytes of the pattern in pieces of up to `piece`.
void send_pattern(NX_TCP_SOCKET* s, NX_PACKET_POOL& pool, size_t total, uint8_t seed) {
    // A megabyte goes out as 748 pieces of 1400 bytes and a last one of 1376. `at` is the offset
    // in the whole stream, so the pattern runs on across pieces and the receiver need not know
    // where they were cut.
    std::vector<uint8_t> buf(1400);
    for (size_t at = 0; at < total;) {
        const size_t n = std::min(buf.size(), total - at);
        for (size_t k = 0; k < n; k++) buf[k] = pattern(at + k, seed);
        NX_PACKET* p = nullptr;
        // When the pool is empty this waits without limit for a packet to be released, so one that
        // never came back would leave the test stuck and g_done false.
        ASSERT_EQ(nx_packet_allocate(&pool, &p, NX_TCP_PACKET, NX_WAIT_FOREVER), NX_SUCCESS);
        ASSERT_EQ(nx_packet_data_append(p, buf.data(), ULONG(n), &pool, NX_WAIT_FOREVER), NX_SUCCESS);
        ASSERT_EQ(nx_tcp_socket_send(s, p, 1000), NX_SUCCESS) << "at " << at;
        at += n;
    }
}

// Receives `total` bytes and checks each against the pattern.
void receive_pattern(NX_TCP_SOCKET* s, size_t total, uint8_t seed) {
    size_t at = 0;
    while (at < total) {
        NX_PACKET* p = nullptr;
        ASSERT_EQ(nx_tcp_socket_receive(s, &p, 1000), NX_SUCCESS) << "at " << at;
        // A received packet may be a chain, so the walk follows nx_packet_next and counts bytes,
        // not packets. TCP keeps no piece boundaries: a receive may end in the middle of what was
        // one send.
        for (NX_PACKET* q = p; q; q = q->nx_packet_next)
            for (UCHAR* b = q->nx_packet_prepend_ptr; b < q->nx_packet_append_ptr; b++, at++)
                ASSERT_EQ(*b, pattern(at, seed)) << "at " << at;
        nx_packet_release(p);
    }
    EXPECT_EQ(at, total);
}

// Boots two instances, with the server on A and three clients on B, and runs a test's body in a
// thread of its own. The server is listening by then but has accepted nothing, and the clients are
// not bound: binding, connecting and accepting are left to the body.
class FrameTcp : public Frames {
protected:
    // A listens on port 80 (queue of `queue`); B's client is created.
    void start(ULONG packets, UINT queue, std::function<void()> body) {
        g_calls.clear();
        g_done = false;
        // The lambdas below capture nothing, so the arguments reach them through statics, which
        // also outlive this call. They are assigned apart from their declarations, since an
        // initialiser would run for the first test alone.
        static std::function<void()> s_body;
        static ULONG s_packets;
        static UINT s_queue;
        s_body = std::move(body);
        s_packets = packets;
        s_queue = queue;
        boot([] {
            make_side(0, kA, s_packets);
            make_side(1, kB, s_packets);
            g_server = {};
            g_client = {};
            g_client2 = {};
            g_client3 = {};
            nx_tcp_socket_create(&ip_a(), &g_server, "server", 0, 0, 128, 8192, nullptr, on_disconnect);
            nx_tcp_socket_create(&ip_b(), &g_client, "client", 0, 0, 128, 8192, nullptr, on_disconnect);
            nx_tcp_socket_create(&ip_b(), &g_client2, "client2", 0, 0, 128, 8192, nullptr, on_disconnect);
            nx_tcp_socket_create(&ip_b(), &g_client3, "client3", 0, 0, 128, 8192, nullptr, on_disconnect);
            ASSERT_EQ(nx_tcp_server_socket_listen(&ip_a(), 80, &g_server, s_queue, on_listen), NX_SUCCESS);
            spawn("test", 8, 8, [] {
                s_body();
                g_done = true;
            });
        });
    }
};

TEST_F(FrameTcp, ResolvesTheAddressThenCarriesAMegabyteEachWayWithASmallPool) {
    constexpr size_t kBytes = 1 << 20;
    start(10, 1, [] {
        // The two threads take opposite turns: the server reads a megabyte and then sends, the
        // client sends and then reads. If both sent first, the 8192-byte windows would fill with
        // nobody reading, and the sends would time out.
        spawn("server", 6, 6, [] {
            ASSERT_EQ(nx_tcp_server_socket_accept(&g_server, 500), NX_SUCCESS);
            receive_pattern(&g_server, kBytes, 1);
            send_pattern(&g_server, pool_a(), kBytes, 2);
            T("server done");
        });
        ASSERT_EQ(nx_tcp_client_socket_bind(&g_client, NX_ANY_PORT, NX_NO_WAIT), NX_SUCCESS);
        ASSERT_EQ(nx_tcp_client_socket_connect(&g_client, kA, 80, 500), NX_SUCCESS);
        send_pattern(&g_client, pool_b(), kBytes, 1);
        receive_pattern(&g_client, kBytes, 2);
        T("client done");
    });
    sim::run_ticks(6000);
    ASSERT_TRUE(g_done);
    EXPECT_EQ(trace(), expect({"server done", "client done"}));
    EXPECT_EQ(g_calls, std::vector<std::string>{"listen 80 on ip a"});
    // B asked for A's station address (not an announcement of its own),
    // and A answered B alone.
    auto arp = frames_of(framelink::kTypeArp);
    // Offsets count from the start of the Ethernet header, which is 14 bytes: the ARP operation is
    // at 14 + 6 = 20, where 1 is a request and 2 a reply, and the address asked for is at 14 + 24
    // = 38.
    auto asked = std::find_if(arp.begin(), arp.end(), [](const framelink::Frame& f) {
        return f.from == 1 && bo::get_be16(f.bytes.data(), 20) == 1 && bo::get_be32(f.bytes.data(), 38) == kA;
    });
    ASSERT_NE(asked, arp.end());
    auto answer = std::find_if(asked, arp.end(), [](const framelink::Frame& f) {
        return f.from == 0 && bo::get_be16(f.bytes.data(), 20) == 2;
    });
    ASSERT_NE(answer, arp.end());
    uint8_t mac_b[6];
    framelink::mac_of(1, mac_b);
    // The first six bytes of a frame are its destination, so equality with B's station address
    // rules out a broadcast.
    EXPECT_EQ(0, std::memcmp(answer->bytes.data(), mac_b, 6));
    EXPECT_EQ(bo::get_be32(answer->bytes.data(), 38), kB);
    // The packet log follows the frame data path too: its last entry is the
    // client's last receive, from port 80.
    auto log = sim::net::tcp_packet_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().local_port, g_client.nx_tcp_socket_port);
    EXPECT_EQ(log.back().peer_port, 80);
    EXPECT_FALSE(log.back().sent);
    // Nothing of either pool is held once the transfer is over.
    EXPECT_EQ(pool_a().nx_packet_pool_available, pool_a().nx_packet_pool_total);
    EXPECT_EQ(pool_b().nx_packet_pool_available, pool_b().nx_packet_pool_total);
}

TEST_F(FrameTcp, QueuesOneRequestHoldsTheNextAndRelistenTakesThemInTurn) {
    start(32, 1, [] {
        // One thread plays both ends, so a connect has to return before the matching accept is
        // called: the stack completes the handshake on its own.
        ASSERT_EQ(nx_tcp_client_socket_bind(&g_client, 40001, NX_NO_WAIT), NX_SUCCESS);
        ASSERT_EQ(nx_tcp_client_socket_connect(&g_client, kA, 80, 200), NX_SUCCESS);
        ASSERT_EQ(nx_tcp_server_socket_accept(&g_server, 200), NX_SUCCESS);
        // A's socket is taken: the next request waits in the queue (its
        // data too), the one after waits past it, as in a listen backlog.
        ASSERT_EQ(nx_tcp_client_socket_bind(&g_client2, 40002, NX_NO_WAIT), NX_SUCCESS);
        EXPECT_EQ(nx_tcp_client_socket_connect(&g_client2, kA, 80, 200), NX_SUCCESS);
        EXPECT_EQ(nx_tcp_socket_send(&g_client2, packet_with(pool_b(), "queued", NX_TCP_PACKET), 100), NX_SUCCESS);
        ASSERT_EQ(nx_tcp_client_socket_bind(&g_client3, 40003, NX_NO_WAIT), NX_SUCCESS);
        EXPECT_EQ(nx_tcp_client_socket_connect(&g_client3, kA, 80, 200), NX_SUCCESS);
        // The first client closes: A's socket waits for its own close.
        EXPECT_EQ(nx_tcp_socket_disconnect(&g_client, 100), NX_SUCCESS);
        EXPECT_EQ(nx_tcp_socket_state_wait(&g_server, NX_TCP_CLOSE_WAIT, 100), NX_SUCCESS);
        NX_PACKET* p = nullptr;
        EXPECT_EQ(nx_tcp_socket_receive(&g_server, &p, 10), NX_NOT_CONNECTED);
        // A server socket is reused in this order: disconnect, unaccept, relisten.
        // NX_CONNECTION_PENDING from relisten means a waiting request was given to the socket, and
        // an accept must still follow to finish it.
        EXPECT_EQ(nx_tcp_socket_disconnect(&g_server, 100), NX_SUCCESS);
        EXPECT_EQ(nx_tcp_server_socket_unaccept(&g_server), NX_SUCCESS);
        EXPECT_EQ(nx_tcp_server_socket_relisten(&ip_a(), 80, &g_server), NX_CONNECTION_PENDING);
        ASSERT_EQ(nx_tcp_server_socket_accept(&g_server, 100), NX_SUCCESS);
        ASSERT_EQ(nx_tcp_socket_receive(&g_server, &p, 100), NX_SUCCESS);
        // Only the second client sent data, so this text shows that the queued request came before
        // the one held past the queue.
        T(text_of(p));
        nx_packet_release(p);
        // Then the one held past the queue; once it too is over, relisten
        // finds nothing waiting.
        EXPECT_EQ(nx_tcp_socket_disconnect(&g_server, 100), NX_SUCCESS);
        EXPECT_EQ(nx_tcp_server_socket_unaccept(&g_server), NX_SUCCESS);
        EXPECT_EQ(nx_tcp_server_socket_relisten(&ip_a(), 80, &g_server), NX_CONNECTION_PENDING);
        ASSERT_EQ(nx_tcp_server_socket_accept(&g_server, 100), NX_SUCCESS);
        EXPECT_EQ(nx_tcp_socket_disconnect(&g_server, 100), NX_SUCCESS);
        EXPECT_EQ(nx_tcp_server_socket_unaccept(&g_server), NX_SUCCESS);
        EXPECT_EQ(nx_tcp_server_socket_relisten(&ip_a(), 80, &g_server), NX_SUCCESS);
        EXPECT_EQ(nx_tcp_server_socket_unlisten(&ip_a(), 80), NX_SUCCESS);
        EXPECT_EQ(g_server.nx_tcp_socket_state, NX_TCP_CLOSED);
        EXPECT_EQ(nx_tcp_socket_state_wait(&g_client2, NX_TCP_CLOSE_WAIT, 100), NX_SUCCESS);
    });
    sim::run_ticks(1000);
    ASSERT_TRUE(g_done);
    EXPECT_EQ(trace(), expect({"queued"}));
    // A disconnect is recorded where the peer closed first: once for the server, then for client2
    // and client3. The first client closed by itself and has no entry. The listen callback is
    // expected once, though three requests arrived.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"listen 80 on ip a", "disconnect server on ip a",
                                                 "disconnect client2 on ip b", "disconnect client3 on ip b"}));
}

// A server thread above the instance's own takes the peer's close itself
// while it waits, and goes on to the next connection before the instance's
// thread runs: the close is not told of then, least of all as the next
// connection's.
TEST_F(FrameTcp, ACloseTheServerTookItselfIsNotToldOfAsTheNextConnections) {
    start(32, 1, [] {
        ASSERT_EQ(nx_tcp_client_socket_bind(&g_client, 40001, NX_NO_WAIT), NX_SUCCESS);
        ASSERT_EQ(nx_tcp_client_socket_connect(&g_client, kA, 80, 200), NX_SUCCESS);
        ASSERT_EQ(nx_tcp_server_socket_accept(&g_server, 200), NX_SUCCESS);
        ASSERT_EQ(nx_tcp_client_socket_bind(&g_client2, 40002, NX_NO_WAIT), NX_SUCCESS);
        ASSERT_EQ(nx_tcp_client_socket_connect(&g_client2, kA, 80, 200), NX_SUCCESS);
        EXPECT_EQ(nx_tcp_socket_send(&g_client2, packet_with(pool_b(), "next", NX_TCP_PACKET), 100), NX_SUCCESS);
        // Two ticks give the instances' threads time to bring "next" to A before this thread rises
        // above them.
        tx_thread_sleep(2);
        UINT was = 0;
        tx_thread_priority_change(tx_thread_identify(), 1, &was);
        // The first client closes while the server waits for its data.
        spawn("closer", 9, 9, [] { EXPECT_EQ(nx_tcp_socket_disconnect(&g_client, 100), NX_SUCCESS); });
        NX_PACKET* p = nullptr;
        // This wait lets the closer and the instances run. Once woken, this thread at priority 1
        // goes ahead of A's own, so the steps down to the accept come before A's thread could call
        // on_disconnect.
        EXPECT_EQ(nx_tcp_socket_receive(&g_server, &p, 100), NX_NOT_CONNECTED);
        EXPECT_EQ(nx_tcp_socket_disconnect(&g_server, 100), NX_SUCCESS);
        EXPECT_EQ(nx_tcp_server_socket_unaccept(&g_server), NX_SUCCESS);
        EXPECT_EQ(nx_tcp_server_socket_relisten(&ip_a(), 80, &g_server), NX_CONNECTION_PENDING);
        ASSERT_EQ(nx_tcp_server_socket_accept(&g_server, 100), NX_SUCCESS);
        T("serving " + std::to_string(g_calls.size()) + " calls in");
        // Back at its old priority the thread sleeps, so A's own thread gets to run. A close
        // reported late would land in g_calls now, and the ESTABLISHED check below shows that the
        // new connection was not taken for the closed one.
        tx_thread_priority_change(tx_thread_identify(), was, &was);
        tx_thread_sleep(5);
        ASSERT_EQ(nx_tcp_socket_receive(&g_server, &p, 100), NX_SUCCESS);
        T(text_of(p));
        nx_packet_release(p);
        EXPECT_EQ(g_server.nx_tcp_socket_state, NX_TCP_ESTABLISHED);
    });
    sim::run_ticks(1000);
    ASSERT_TRUE(g_done);
    EXPECT_EQ(trace(), expect({"serving 1 calls in", "next"}));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"listen 80 on ip a"}));
}

TEST_F(FrameTcp, AnAbortResetsThePeerAndANonListeningPortRefuses) {
    start(32, 1, [] {
        ASSERT_EQ(nx_tcp_client_socket_bind(&g_client, NX_ANY_PORT, NX_NO_WAIT), NX_SUCCESS);
        // Nothing listens on 81, so the attempt is refused. The socket falls back to CLOSED but
        // keeps its port, and the next connect needs no new bind.
        EXPECT_EQ(nx_tcp_client_socket_connect(&g_client, kA, 81, 200), NX_NOT_CONNECTED);
        EXPECT_EQ(g_client.nx_tcp_socket_state, NX_TCP_CLOSED);
        const ULONG before = tx_time_get();
        ASSERT_EQ(nx_tcp_client_socket_connect(&g_client, kA, 80, 200), NX_SUCCESS);
        T("refused, then connected in " + std::to_string(tx_time_get() - before) + " ticks");
        ASSERT_EQ(nx_tcp_server_socket_accept(&g_server, 200), NX_SUCCESS);
        EXPECT_EQ(nx_tcp_socket_abort(&g_client), NX_SUCCESS);
        EXPECT_EQ(g_client.nx_tcp_socket_state, NX_TCP_CLOSED);
        EXPECT_NE(g_client.nx_tcp_socket_port, 0u);  // still bound
        EXPECT_EQ(nx_tcp_socket_state_wait(&g_server, NX_TCP_CLOSED, 100), NX_SUCCESS);
        NX_PACKET* p = nullptr;
        EXPECT_EQ(nx_tcp_socket_receive(&g_server, &p, 10), NX_NOT_CONNECTED);
        EXPECT_EQ(nx_tcp_socket_send(&g_server, packet_with(pool_a(), "late", NX_TCP_PACKET), 10), NX_NOT_CONNECTED);
    });
    sim::run_ticks(1000);
    ASSERT_TRUE(g_done);
    EXPECT_EQ(trace(), expect({"refused, then connected in 0 ticks"}));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"listen 80 on ip a", "disconnect server on ip a"}));
}

TEST_F(FrameTcp, ALostConnectionRequestIsSentAgainOnTheStacksTimer) {
    static int s_syns;
    s_syns = 0;
    start(32, 1, [] {
        // Byte 23 is the IP protocol (14 + 9), 6 for TCP, and byte 47 holds the TCP flags behind a
        // 20-byte IP header. The mask 0x12 covers SYN and ACK, so equality with 0x02 picks a SYN
        // without ACK: a connection request, not its answer.
        framelink::link().drop = [](const framelink::Frame& f) {
            // The first SYN from B is lost.
            const bool syn = f.from == 1 && bo::get_be16(f.bytes.data(), 12) == framelink::kTypeIp &&
                             f.bytes[23] == 6 && (f.bytes[14 + 20 + 13] & 0x12) == 0x02;
            // The short circuit counts SYNs alone: the first sees 0 and is dropped, the second
            // sees 1 and passes. The final count of 2 thus means one loss and one resend.
            return syn && s_syns++ == 0;
        };
        ASSERT_EQ(nx_tcp_client_socket_bind(&g_client, NX_ANY_PORT, NX_NO_WAIT), NX_SUCCESS);
        const ULONG before = tx_time_get();
        ASSERT_EQ(nx_tcp_client_socket_connect(&g_client, kA, 80, 1000), NX_SUCCESS);
        const ULONG took = tx_time_get() - before;
        // lwIP's first retransmission comes after about a second of the
        // kernel's time.
        EXPECT_GE(took, 50u);
        EXPECT_LE(took, 400u);
    });
    sim::run_ticks(2000);
    ASSERT_TRUE(g_done);
    EXPECT_EQ(s_syns, 2);
}

TEST_F(FrameTcp, AClientOnAGivenPortConnectsAgainRightAfterAnOrderlyClose) {
    start(32, 1, [] {
        ASSERT_EQ(nx_tcp_client_socket_bind(&g_client, 40010, NX_NO_WAIT), NX_SUCCESS);
        // The port is bound once and kept for three rounds. The client closes first, and that is
        // the end TCP puts into TIME_WAIT, so the later connects must succeed on the same pair of
        // ports although the earlier connection may still be remembered.
        for (int round = 0; round < 3; round++) {
            ASSERT_EQ(nx_tcp_client_socket_connect(&g_client, kA, 80, 200), NX_SUCCESS) << "round " << round;
            ASSERT_EQ(nx_tcp_server_socket_accept(&g_server, 200), NX_SUCCESS);
            EXPECT_EQ(nx_tcp_socket_disconnect(&g_client, 100), NX_SUCCESS);
            EXPECT_EQ(nx_tcp_socket_state_wait(&g_server, NX_TCP_CLOSE_WAIT, 100), NX_SUCCESS);
            EXPECT_EQ(nx_tcp_socket_disconnect(&g_server, 100), NX_SUCCESS);
            EXPECT_EQ(nx_tcp_server_socket_unaccept(&g_server), NX_SUCCESS);
            // No other client is waiting here, so relisten returns plain success and not
            // NX_CONNECTION_PENDING.
            EXPECT_EQ(nx_tcp_server_socket_relisten(&ip_a(), 80, &g_server), NX_SUCCESS);
            tx_thread_sleep(10);  // the closing handshake is over
        }
        T("done");
    });
    sim::run_ticks(1000);
    ASSERT_TRUE(g_done);
    EXPECT_EQ(trace(), expect({"done"}));
}

}  // namespace
