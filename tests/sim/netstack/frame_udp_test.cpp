// UDP, echo requests, DHCP's datagrams, the wire host standing for
// loopback, and bad frames on the frame data path between two instances.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "dhcp_wire.h"
#include "frame_fixture.h"

using namespace frametest;
using scenario::spawn;
using scenario::T;
using scenario::trace;

namespace {

NX_UDP_SOCKET g_a, g_b;
NX_TCP_SOCKET g_tcp_a, g_tcp_b;
bool g_done;
std::vector<std::string> g_ports;

// The IPv4 frames one side sent, UDP alone.
std::vector<framelink::Frame> udp_frames_from(int side) {
    // 42 bytes are the Ethernet, IPv4 and UDP headers (14 + 20 + 8). The length is tested before
    // byte 23, the IP protocol, is read, and 17 there is UDP. Callers can therefore read the
    // header fields of a returned frame without a length check of their own.
    std::vector<framelink::Frame> out;
    for (const auto& f : frames_of(framelink::kTypeIp))
        if (f.from == side && f.bytes.size() >= 42 && f.bytes[23] == 17) out.push_back(f);
    return out;
}

// Boots A at a chosen address, with 0 for none, and B at kB, then runs the test's body in a
// thread. The sockets are created but not bound, and the port hook is set before the boot, so
// g_ports lists the ports in the order the body opens and shuts them.
class FrameUdp : public Frames {
protected:
    // A at `address_a` and B; a UDP socket on each (A's with a queue of 2).
    void start(ULONG address_a, std::function<void()> body) {
        g_done = false;
        g_ports.clear();
        sim::net::set_port_hook([](bool tcp, uint16_t port, bool open) {
            g_ports.push_back(std::string(tcp ? "tcp " : "udp ") + std::to_string(port) + (open ? " open" : " shut"));
        });
        static std::function<void()> s_body;
        static ULONG s_address;
        s_body = std::move(body);
        s_address = address_a;
        boot([] {
            make_side(0, s_address);
            make_side(1, kB);
            g_a = {};
            g_b = {};
            g_tcp_a = {};
            g_tcp_b = {};
            nx_udp_socket_create(&ip_a(), &g_a, "udp a", 0, 0, 128, 2);
            nx_udp_socket_create(&ip_b(), &g_b, "udp b", 0, 0, 128, 8);
            nx_tcp_socket_create(&ip_a(), &g_tcp_a, "tcp a", 0, 0, 128, 8192, nullptr, nullptr);
            nx_tcp_socket_create(&ip_b(), &g_tcp_b, "tcp b", 0, 0, 128, 8192, nullptr, nullptr);
            spawn("test", 8, 8, [] {
                s_body();
                g_done = true;
            });
        });
    }
};

TEST_F(FrameUdp, DatagramsBothWaysAndAFullQueueLosesItsOldest) {
    start(kA, [] {
        ASSERT_EQ(nx_udp_socket_bind(&g_a, 5000, NX_NO_WAIT), NX_SUCCESS);
        ASSERT_EQ(nx_udp_socket_bind(&g_b, NX_ANY_PORT, NX_NO_WAIT), NX_SUCCESS);
        const UINT b_port = g_b.nx_udp_socket_port;
        EXPECT_NE(b_port, 0u);
        // Four datagrams go to a queue of two and nobody reads before the sleep is over, so d1 and
        // d2 are pushed out and d3 and d4 stay.
        for (int i = 1; i <= 4; i++)
            ASSERT_EQ(nx_udp_socket_send(&g_b, packet_with(pool_b(), "d" + std::to_string(i)), kA, 5000), NX_SUCCESS);
        tx_thread_sleep(5);
        EXPECT_EQ(g_a.nx_udp_socket_receive_count, 2u);
        for (int i = 0; i < 3; i++) {
            NX_PACKET* p = nullptr;
            UINT s = nx_udp_socket_receive(&g_a, &p, 5);
            // The third receive finds the queue empty and gives up after 5 ticks with
            // NX_NO_PACKET, which the trace shows as "receive 1". There is no packet then, so the
            // loop goes on before p is used.
            if (s != NX_SUCCESS) {
                T("receive " + std::to_string(s));
                continue;
            }
            ULONG from = 0;
            UINT port = 0;
            nx_udp_source_extract(p, &from, &port);
            // Address and port are traced as comparisons, 1 for a match, because B's port is
            // picked by the stack and may vary.
            T(text_of(p) + " from " + std::to_string(from == kB) + ":" + std::to_string(port == b_port));
            nx_packet_release(p);
        }
        ASSERT_EQ(nx_udp_socket_send(&g_a, packet_with(pool_a(), "back"), kB, b_port), NX_SUCCESS);
        NX_PACKET* p = nullptr;
        ASSERT_EQ(nx_udp_socket_receive(&g_b, &p, 50), NX_SUCCESS);
        T(text_of(p));
        nx_packet_release(p);
        EXPECT_EQ(nx_udp_socket_unbind(&g_a), NX_SUCCESS);
        // The picked port leaves the body as the last entry of the trace. After the run it is
        // taken off again and becomes the "open" line expected from the port hook.
        T("udp " + std::to_string(b_port));
    });
    sim::run_ticks(200);
    ASSERT_TRUE(g_done);
    ASSERT_EQ(trace().size(), 5u);
    const std::string b_open = trace().back() + " open";
    trace().pop_back();
    EXPECT_EQ(trace(), expect({"d3 from 1:1", "d4 from 1:1", "receive 1", "back"}));
    EXPECT_EQ(g_ports, (std::vector<std::string>{"udp 5000 open", b_open, "udp 5000 shut"}));
}

// What the driver's interrupt handler hands over in one go (a ring full
// of frames) holds none of its receive buffers: with only four of them
// free, a burst of eleven datagrams from a busy peer and one from an idle
// peer all arrive, and each peer gets the answers to its own.
TEST_F(FrameUdp, ABurstFromTheDriverKeepsNoReceiveBufferAndEachPeerGetsItsOwnAnswers) {
    start(kA, [] {
        // These stand in for the fixture's sockets, since A's there keeps just two datagrams,
        // while 16 hold the twelve of the burst. They are zeroed by hand because a static outlives
        // the test.
        static NX_UDP_SOCKET a, busy, idle;
        a = {};
        busy = {};
        idle = {};
        ASSERT_EQ(nx_udp_socket_create(&ip_a(), &a, "a", 0, 0, 128, 16), NX_SUCCESS);
        ASSERT_EQ(nx_udp_socket_create(&ip_b(), &busy, "busy peer", 0, 0, 128, 16), NX_SUCCESS);
        ASSERT_EQ(nx_udp_socket_create(&ip_b(), &idle, "idle peer", 0, 0, 128, 8), NX_SUCCESS);
        ASSERT_EQ(nx_udp_socket_bind(&a, 5000, NX_NO_WAIT), NX_SUCCESS);
        ASSERT_EQ(nx_udp_socket_bind(&busy, 6001, NX_NO_WAIT), NX_SUCCESS);
        ASSERT_EQ(nx_udp_socket_bind(&idle, 6002, NX_NO_WAIT), NX_SUCCESS);
        // One datagram through first: B knows A's station address.
        ASSERT_EQ(nx_udp_socket_send(&busy, packet_with(pool_b(), "hello"), kA, 5000), NX_SUCCESS);
        NX_PACKET* p = nullptr;
        ASSERT_EQ(nx_udp_socket_receive(&a, &p, 20), NX_SUCCESS);
        nx_packet_release(p);

        // B's datagrams are held on the wire, then handed to A at once.
        framelink::link().drop = [](const framelink::Frame& f) {
            return f.from == 1 && f.bytes.size() >= 42 && f.bytes[23] == 17;
        };
        // The mark leaves out the "hello" frame, which matches the predicate as well and would
        // make thirteen.
        const size_t mark = framelink::link().sent.size();
        for (int i = 1; i <= 11; i++)
            ASSERT_EQ(nx_udp_socket_send(&busy, packet_with(pool_b(), "busy " + std::to_string(i)), kA, 5000),
                      NX_SUCCESS);
        ASSERT_EQ(nx_udp_socket_send(&idle, packet_with(pool_b(), "idle"), kA, 5000), NX_SUCCESS);
        std::vector<std::vector<uint8_t>> held;
        for (size_t i = mark; i < framelink::link().sent.size(); i++)
            if (framelink::link().drop(framelink::link().sent[i])) held.push_back(framelink::link().sent[i].bytes);
        ASSERT_EQ(held.size(), 12u);
        framelink::link().drop = nullptr;
        std::vector<NX_PACKET*> taken;
        NX_PACKET_POOL& rx = sides()[0].rx_pool;
        // Takes buffers away until four are free. If a frame handed over kept its buffer until A's
        // thread ran, the fifth of the twelve would find none and count as not delivered.
        while (rx.nx_packet_pool_available > 4 && nx_packet_allocate(&rx, &p, 0, NX_NO_WAIT) == NX_SUCCESS)
            taken.push_back(p);
        // Above A's own thread, as an interrupt handler is: nothing of A's
        // runs until the whole burst is handed over.
        UINT was = 0;
        tx_thread_priority_change(tx_thread_identify(), 1, &was);
        for (const auto& f : held) framelink::inject(0, f);
        tx_thread_priority_change(tx_thread_identify(), was, &was);
        T("not delivered " + std::to_string(framelink::link().not_delivered));
        for (NX_PACKET* q : taken) nx_packet_release(q);

        std::string got;
        // The loop ends when 20 ticks bring nothing more. The answer goes to the address and port
        // taken from the datagram itself, and the text is copied before the packet is released.
        while (nx_udp_socket_receive(&a, &p, 20) == NX_SUCCESS) {
            ULONG from = 0;
            UINT port = 0;
            nx_udp_source_extract(p, &from, &port);
            const std::string text = text_of(p);
            nx_packet_release(p);
            got += (got.empty() ? "" : ",") + text;
            ASSERT_EQ(nx_udp_socket_send(&a, packet_with(pool_a(), "re " + text), from, port), NX_SUCCESS);
        }
        T(got);
        // The number before the colon is the socket's own port, so an answer to "idle" that
        // reached the busy peer would show up in the line of 6001.
        for (NX_UDP_SOCKET* s : {&busy, &idle}) {
            std::string answers;
            while (nx_udp_socket_receive(s, &p, 20) == NX_SUCCESS) {
                answers += (answers.empty() ? "" : ",") + text_of(p);
                nx_packet_release(p);
            }
            T(std::to_string(s->nx_udp_socket_port) + ": " + answers);
        }
    });
    sim::run_ticks(500);
    ASSERT_TRUE(g_done);
    EXPECT_EQ(trace(), expect({"not delivered 0",
                               "busy 1,busy 2,busy 3,busy 4,busy 5,busy 6,busy 7,busy 8,busy 9,busy 10,busy 11,idle",
                               "6001: re busy 1,re busy 2,re busy 3,re busy 4,re busy 5,re busy 6,re busy 7,re busy 8,"
                               "re busy 9,re busy 10,re busy 11",
                               "6002: re idle"}));
}

struct PingCase {
    const char* name;
    bool enabled;  // on the instance pinged
    UINT status;
};

class FramePing : public FrameUdp, public ::testing::WithParamInterface<PingCase> {};

TEST_P(FramePing, AnEchoRequestIsAnsweredOnlyWhereIcmpIsEnabled) {
    static PingCase c;
    c = GetParam();
    start(kA, [] {
        // The instance that sends the request needs ICMP enabled too, so B has it in both cases
        // and A's setting alone decides the result.
        ASSERT_EQ(nx_icmp_enable(&ip_b()), NX_SUCCESS);
        if (c.enabled) {
            ASSERT_EQ(nx_icmp_enable(&ip_a()), NX_SUCCESS);
        }
        NX_PACKET* p = nullptr;
        // A success hands over the answer's packet, which must then be released. Without an answer
        // the call gives up after 100 ticks with NX_NO_RESPONSE.
        EXPECT_EQ(nx_icmp_ping(&ip_b(), kA, "hello", 5, &p, 100), c.status);
        if (p) {
            T(text_of(p));
            nx_packet_release(p);
        }
    });
    sim::run_ticks(300);
    ASSERT_TRUE(g_done);
    if (c.status == NX_SUCCESS) {
        EXPECT_EQ(trace(), expect({"hello"}));
    }
}

// The last argument turns a case's name into the test's suffix, so names must be unique in the
// suite and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FramePing,
                         ::testing::Values(PingCase{"Enabled", true, NX_SUCCESS},
                                           PingCase{"NotEnabled", false, NX_NO_RESPONSE}),
                         [](const auto& info) { return std::string(info.param.name); });

// A DHCP answer as a server on B sends it, to `to`.
std::vector<uint8_t> dhcp_answer(uint32_t to, const std::string& body) {
    // The vector starts zeroed, so header fields not written here are zero, among them the UDP
    // checksum, which over IPv4 means none was computed. For the body "offer to 77", 11 bytes, the
    // frame has 53 bytes, the IP length is 39 and the UDP length 19.
    std::vector<uint8_t> f(14 + 20 + 8 + body.size());
    uint8_t* h = f.data();
    std::memset(h, 0xFF, 6);
    framelink::mac_of(1, h + 6);
    bo::put_be16(h, 12, framelink::kTypeIp);
    uint8_t* ip = h + 14;
    ip[0] = 0x45;
    bo::put_be16(ip, 2, uint16_t(20 + 8 + body.size()));
    ip[8] = 64;
    ip[9] = 17;
    bo::put_be32(ip, 12, kB);
    bo::put_be32(ip, 16, to);
    uint8_t* udp = ip + 20;
    bo::put_be16(udp, 0, 67);
    bo::put_be16(udp, 2, 68);
    bo::put_be16(udp, 4, uint16_t(8 + body.size()));
    std::memcpy(udp + 8, body.data(), body.size());
    return f;
}

TEST_F(FrameUdp, WithoutAnAddressDhcpBroadcastsFromZeroAndTakesTheAnswersToPort68) {
    start(0, [] {
        ASSERT_EQ(nx_udp_socket_bind(&g_a, 68, NX_NO_WAIT), NX_SUCCESS);
        ASSERT_EQ(nx_udp_socket_send(&g_a, packet_with(pool_a(), "discover"), 0xFFFFFFFFUL, 67), NX_SUCCESS);
        for (uint32_t to : {0xFFFFFFFFu, uint32_t(NX_IP_ADDRESS(10, 0, 0, 77))}) {
            framelink::inject(0, dhcp_answer(to, "offer to " + std::to_string(to & 0xFF)));
            NX_PACKET* p = nullptr;
            ASSERT_EQ(nx_udp_socket_receive(&g_a, &p, 20), NX_SUCCESS);
            ULONG from = 0;
            UINT port = 0;
            nx_udp_source_extract(p, &from, &port);
            T(text_of(p) + " from " + std::to_string(from == kB) + ":" + std::to_string(port));
            nx_packet_release(p);
        }
        // The address it was given takes effect on the wire at once.
        ASSERT_EQ(nx_icmp_enable(&ip_a()), NX_SUCCESS);
        ASSERT_EQ(nx_icmp_enable(&ip_b()), NX_SUCCESS);
        NX_PACKET* p = nullptr;
        const ULONG given = NX_IP_ADDRESS(10, 0, 0, 77);
        // The same ping is sent before and after the address is set, so the change of result comes
        // from nx_ip_address_set.
        EXPECT_EQ(nx_icmp_ping(&ip_b(), given, "x", 1, &p, 50), NX_NO_RESPONSE);
        ASSERT_EQ(nx_ip_address_set(&ip_a(), given, kMask), NX_SUCCESS);
        EXPECT_EQ(nx_icmp_ping(&ip_b(), given, "x", 1, &p, 50), NX_SUCCESS);
        if (p) nx_packet_release(p);
    });
    sim::run_ticks(400);
    ASSERT_TRUE(g_done);
    EXPECT_EQ(trace(), expect({"offer to 255 from 1:67", "offer to 77 from 1:67"}));
    auto sent = udp_frames_from(0);
    ASSERT_GE(sent.size(), 1u);
    // The first UDP frame from A is the discover. Counted from the Ethernet header, the IP source
    // is at 26, the IP destination at 30 and the UDP destination port at 36.
    const uint8_t* f = sent[0].bytes.data();
    for (int i = 0; i < 6; i++) EXPECT_EQ(f[i], 0xFF);
    EXPECT_EQ(bo::get_be32(f, 26), 0u);           // from 0.0.0.0
    EXPECT_EQ(bo::get_be32(f, 30), 0xFFFFFFFFu);  // to everyone
    EXPECT_EQ(bo::get_be16(f, 36), 67);
}

struct LoopbackCase {
    const char* name;
    uint32_t wire_host;
    UINT status;  // of the datagram's send and the connect
};

class FrameLoopback : public FrameUdp, public ::testing::WithParamInterface<LoopbackCase> {};

TEST_P(FrameLoopback, LoopbackGoesToTheWireHostOnTheMappedPort) {
    static LoopbackCase c;
    c = GetParam();
    // Both settings are made before the instances boot. The map turns the port the sender names
    // into the one used on the wire: 7000 becomes 17000 and 7001 becomes 17001, which are the
    // ports B opens.
    sim::net::set_wire_host(c.wire_host);
    sim::net::set_port_map({{7000, 17000}, {7001, 17001}});
    start(kA, [] {
        ASSERT_EQ(nx_udp_socket_bind(&g_b, 17000, NX_NO_WAIT), NX_SUCCESS);
        ASSERT_EQ(nx_tcp_server_socket_listen(&ip_b(), 17001, &g_tcp_b, 1, nullptr), NX_SUCCESS);
        ASSERT_EQ(nx_udp_socket_bind(&g_a, 6000, NX_NO_WAIT), NX_SUCCESS);
        NX_PACKET* p = packet_with(pool_a(), "to host");
        UINT s = nx_udp_socket_send(&g_a, p, NX_IP_ADDRESS(127, 0, 0, 1), 7000);
        EXPECT_EQ(s, c.status);
        // A refused send leaves the packet with the caller, so it is released here. After a
        // success it belongs to the stack and must not be touched.
        if (s != NX_SUCCESS) nx_packet_release(p);
        ASSERT_EQ(nx_tcp_client_socket_bind(&g_tcp_a, NX_ANY_PORT, NX_NO_WAIT), NX_SUCCESS);
        EXPECT_EQ(nx_tcp_client_socket_connect(&g_tcp_a, NX_IP_ADDRESS(127, 0, 0, 1), 7001, 100), c.status);
        if (c.status != NX_SUCCESS) return;
        // B answers the board's port; the board sees its loopback answer.
        ASSERT_EQ(nx_udp_socket_receive(&g_b, &p, 20), NX_SUCCESS);
        ULONG from = 0;
        UINT port = 0;
        nx_udp_source_extract(p, &from, &port);
        T(text_of(p) + " from " + std::to_string(from == kA) + ":" + std::to_string(port));
        nx_packet_release(p);
        ASSERT_EQ(nx_udp_socket_send(&g_b, packet_with(pool_b(), "from host"), kA, 6000), NX_SUCCESS);
        ASSERT_EQ(nx_udp_socket_receive(&g_a, &p, 20), NX_SUCCESS);
        nx_udp_source_extract(p, &from, &port);
        T(text_of(p) + " from " + std::to_string(from == NX_IP_ADDRESS(127, 0, 0, 1)) + ":" + std::to_string(port));
        nx_packet_release(p);
    });
    sim::run_ticks(200);
    ASSERT_TRUE(g_done);
    ASSERT_GE(g_ports.size(), 2u);
    // B opens its two ports before A opens any, so they are the first entries. Later ones are left
    // out of the comparison, as A's TCP port is picked by the stack.
    EXPECT_EQ(std::vector<std::string>(g_ports.begin(), g_ports.begin() + 2),
              (std::vector<std::string>{"udp 17000 open", "tcp 17001 open"}));
    auto sent = udp_frames_from(0);
    if (c.status != NX_SUCCESS) {
        EXPECT_TRUE(sent.empty());
        return;
    }
    EXPECT_EQ(trace(), expect({"to host from 1:6000", "from host from 1:7000"}));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(bo::get_be32(sent[0].bytes.data(), 30), kB);
    EXPECT_EQ(bo::get_be16(sent[0].bytes.data(), 36), 17000);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameLoopback,
                         ::testing::Values(LoopbackCase{"WireHost", uint32_t(kB), NX_SUCCESS},
                                           LoopbackCase{"NoWireHost", 0, NX_ADDRESS_REFUSED}),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames of every kind of damage: truncated and random headers, lengths
// that lie, random bytes; about half start as IPv4 or ARP.
std::vector<uint8_t> bad_frame(std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255), size(0, 1600), kind(0, 3);
    std::vector<uint8_t> f(size_t(size(rng)));
    for (auto& b : f) b = uint8_t(byte(rng));
    // 34 bytes are needed because the destination address is written at 30 to 33. Kinds 0 and 1
    // become IPv4, 2 becomes ARP and 3 stays random, as do shorter frames.
    if (f.size() >= 34) {
        int k = kind(rng);
        if (k == 0 || k == 1) {
            bo::put_be16(f.data(), 12, framelink::kTypeIp);
            // The version becomes 4 while the header length keeps its random value: 0xA3 turns
            // into 0x43, three words or 12 bytes, less than the 20 an IP header needs.
            f[14] = uint8_t(0x40 | (f[14] & 0x0F));
            if (k == 1) bo::put_be32(f.data(), 30, kA);
        } else if (k == 2) {
            bo::put_be16(f.data(), 12, framelink::kTypeArp);
        }
    }
    return f;
}

TEST_F(FrameUdp, AFloodOfBadFramesLeavesTheInstanceAnswering) {
    start(kA, [] {
        ASSERT_EQ(nx_icmp_enable(&ip_a()), NX_SUCCESS);
        ASSERT_EQ(nx_icmp_enable(&ip_b()), NX_SUCCESS);
        ASSERT_EQ(nx_udp_socket_bind(&g_a, 5000, NX_NO_WAIT), NX_SUCCESS);
        std::mt19937 rng(20261226);
        for (int round = 0; round < 20; round++) {
            // Twenty rounds make 4000 frames. The sleep after each 200 lets A's thread work
            // through them before more arrive.
            for (int i = 0; i < 200; i++) framelink::inject(0, bad_frame(rng));
            tx_thread_sleep(1);
        }
        NX_PACKET* p = nullptr;
        EXPECT_EQ(nx_icmp_ping(&ip_b(), kA, "still", 5, &p, 100), NX_SUCCESS);
        if (p) nx_packet_release(p);
        while (nx_udp_socket_receive(&g_a, &p, NX_NO_WAIT) == NX_SUCCESS) nx_packet_release(p);
    });
    sim::run_ticks(500);
    ASSERT_TRUE(g_done);
    // Full pools show that no bad frame kept a packet. The body empties g_a's queue before it
    // ends, since a random frame taken for a datagram to port 5000 would hold one there.
    EXPECT_EQ(pool_a().nx_packet_pool_available, pool_a().nx_packet_pool_total);
    EXPECT_EQ(sides()[0].rx_pool.nx_packet_pool_available, sides()[0].rx_pool.nx_packet_pool_total);
}

TEST_F(FrameUdp, IdleInstancesWakeOnlyForTheStacksTimers) {
    start(kA, [] {});
    sim::run_ticks(100);
    ASSERT_TRUE(g_done);
    // The passes made so far include the start-up work, and taking the difference leaves them out.
    // At 100 ticks a second, 1000 ticks hold 100 periods of 100 ms for each instance, so the limit
    // comes to 204.
    const uint64_t before = sim::net::stack_passes();
    sim::run_ticks(1000);
    // lwIP's shortest periodic timer is 100 ms: two instances, ten seconds.
    EXPECT_LE(sim::net::stack_passes() - before, 2u * 100u + 4u);
}

NX_DHCP g_dhcp;

// A server's answer of `type` to the client's message `asked` (its UDP
// payload), leasing `address`.
std::string lease_answer(const std::string& asked, uint8_t type, uint32_t address) {
    std::string m(236, '\0');
    m[0] = 2;
    m[1] = 1;
    m[2] = 6;
    // A client matches an answer to its own request by these fields, so they are copied from its
    // message and not made up.
    std::memcpy(m.data() + 4, asked.data() + 4, 4);     // the transaction
    std::memcpy(m.data() + 28, asked.data() + 28, 16);  // the client's station address
    bo::put_be32(m.data(), 16, address);
    const uint8_t options[] = {0x63, 0x82, 0x53, 0x63, 53, 1,  type, 54, 4, 10, 0, 0, 2, 1,    4,    255,
                               255,  255,  0,    3,    4,  10, 0,    0,  2, 51, 4, 0, 0, 0x0E, 0x10, 255};
    // The length is passed because the table holds zero bytes, at which a plain C string would
    // end.
    m.append(reinterpret_cast<const char*>(options), sizeof options);
    return m;
}

TEST_F(FrameUdp, TheDhcpClientLeasesItsAddressOverTheWire) {
    start(0, [] {
        static UCHAR area[NX_DHCP_PACKET_AREA * 4];
        ASSERT_EQ(nx_dhcp_set_pool_area(&g_dhcp, area), NX_SUCCESS);
        ASSERT_EQ(nx_dhcp_create(&g_dhcp, &ip_a(), "board"), NX_SUCCESS);
        ASSERT_EQ(nx_dhcp_start(&g_dhcp), NX_SUCCESS);
        // B plays the server: it answers each message the client broadcasts.
        size_t seen = 0;
        // `seen` carries on between ticks, so a frame in the log is answered at most once. The
        // loop ends when the client is bound or after 1000 ticks, and the state check after it
        // tells which.
        for (int tick = 0; tick < 1000 && g_dhcp.nx_dhcp_state != NX_DHCP_STATE_BOUND; tick++) {
            tx_thread_sleep(1);
            auto& sent = framelink::link().sent;
            for (; seen < sent.size(); seen++) {
                const auto& f = sent[seen].bytes;
                // The length is tested before the bytes are read: 42 bytes of headers, then 240 of
                // DHCP, which are the 236 fixed ones and a 4-byte cookie. It also keeps
                // asked.size() - 240 from wrapping below zero.
                if (sent[seen].from != 0 || f.size() < 42 + 240 || f[23] != 17 || bo::get_be16(f.data(), 36) != 67)
                    continue;
                // f refers into the link's log, which can grow and move once an answer makes A
                // send, so nothing reads f after the inject. The payload is copied here.
                const std::string asked(f.begin() + 42, f.end());
                const uint8_t* v = nullptr;
                size_t len = 0;
                if (!sim::net::dhcp::find_option(reinterpret_cast<const uint8_t*>(asked.data()) + 240,
                                                 asked.size() - 240, 53, &v, &len))
                    continue;
                // A discover gets an offer. A message of another type is taken for the client's
                // request and gets an ack.
                const uint8_t type = v[0] == sim::net::dhcp::kDiscover ? sim::net::dhcp::kOffer : sim::net::dhcp::kAck;
                T(std::string(type == sim::net::dhcp::kOffer ? "offer" : "ack") +
                  " from 0.0.0.0: " + std::to_string(bo::get_be32(f.data(), 26) == 0));
                framelink::inject(0, dhcp_answer(0xFFFFFFFFu, lease_answer(asked, type, NX_IP_ADDRESS(10, 0, 0, 50))));
            }
        }
        EXPECT_EQ(g_dhcp.nx_dhcp_state, NX_DHCP_STATE_BOUND);
        EXPECT_EQ(ip_a().nx_ip_address, NX_IP_ADDRESS(10, 0, 0, 50));
        EXPECT_EQ(ip_a().nx_ip_gateway_address, kB);
        // The leased address answers on the wire.
        ASSERT_EQ(nx_icmp_enable(&ip_a()), NX_SUCCESS);
        ASSERT_EQ(nx_icmp_enable(&ip_b()), NX_SUCCESS);
        NX_PACKET* p = nullptr;
        EXPECT_EQ(nx_icmp_ping(&ip_b(), NX_IP_ADDRESS(10, 0, 0, 50), "x", 1, &p, 50), NX_SUCCESS);
        if (p) nx_packet_release(p);
        nx_dhcp_stop(&g_dhcp);
        nx_dhcp_delete(&g_dhcp);
    });
    sim::run_ticks(2000);
    ASSERT_TRUE(g_done);
    EXPECT_EQ(trace(), expect({"offer from 0.0.0.0: 1", "ack from 0.0.0.0: 1"}));
}

}  // namespace
