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

NX_TCP_SOCKET g_server, g_client, g_client2, g_client3;
std::vector<std::string> g_calls;
bool g_done;

void on_listen(NX_TCP_SOCKET*, UINT port) { g_calls.push_back("listen " + std::to_string(port)); }
void on_disconnect(NX_TCP_SOCKET* s) { g_calls.push_back(std::string("disconnect ") + s->nx_tcp_socket_name); }

uint8_t pattern(size_t i, uint8_t seed) { return uint8_t((i * 7 + i / 251 + seed) & 0xFF); }

// Sends `total` bytes of the pattern in pieces of up to `piece`.
void send_pattern(NX_TCP_SOCKET* s, NX_PACKET_POOL& pool, size_t total, uint8_t seed) {
    std::vector<uint8_t> buf(1400);
    for (size_t at = 0; at < total;) {
        const size_t n = std::min(buf.size(), total - at);
        for (size_t k = 0; k < n; k++) buf[k] = pattern(at + k, seed);
        NX_PACKET* p = nullptr;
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
        for (NX_PACKET* q = p; q; q = q->nx_packet_next)
            for (UCHAR* b = q->nx_packet_prepend_ptr; b < q->nx_packet_append_ptr; b++, at++)
                ASSERT_EQ(*b, pattern(at, seed)) << "at " << at;
        nx_packet_release(p);
    }
    EXPECT_EQ(at, total);
}

class FrameTcp : public Frames {
protected:
    // A listens on port 80 (queue of `queue`); B's client is created.
    void start(ULONG packets, UINT queue, std::function<void()> body) {
        g_calls.clear();
        g_done = false;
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
    EXPECT_EQ(g_calls, std::vector<std::string>{"listen 80"});
    // B asked for A's station address (not an announcement of its own),
    // and A answered B alone.
    auto arp = frames_of(framelink::kTypeArp);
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
    EXPECT_EQ(0, std::memcmp(answer->bytes.data(), mac_b, 6));
    EXPECT_EQ(bo::get_be32(answer->bytes.data(), 38), kB);
    // Nothing of either pool is held once the transfer is over.
    EXPECT_EQ(pool_a().nx_packet_pool_available, pool_a().nx_packet_pool_total);
    EXPECT_EQ(pool_b().nx_packet_pool_available, pool_b().nx_packet_pool_total);
}

}  // namespace
