// The stand-in's UDP sockets against a host peer, the loopback-only rule,
// and the port map's form.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "netstack_fixture.h"
#include "support/manual_clock.h"

using namespace nettest;
using scenario::spawn;
using scenario::T;
using scenario::trace;

namespace {

// The control blocks are at file scope because the thread bodies use them after the boot lambda
// that creates them has returned. Each test assigns {} before the create call, so nothing from an
// earlier test's kernel is left in the block.
NX_UDP_SOCKET g_udp;
NX_TCP_SOCKET g_client;

int host_udp(uint16_t* port) { return bound_loopback(SOCK_DGRAM, 0, false, port); }

// The board's mapped port as the host reaches it.
sockaddr_in loopback(uint16_t port) {
    // NetX takes addresses and ports in host order, but the host's socket calls want network
    // order, hence htonl and htons here and nowhere in the board-side code.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    return to;
}

}  // namespace

// Two host sockets each send one datagram to the same board port, and the board answers the
// address and port it extracted from each. Had a reply gone to a fixed or remembered peer, one
// socket would drain "okok" and the other nothing.
TEST_F(NetKernel, UdpReceivesWithTheSenderAndRepliesToIt) {
    static uint16_t board_port;
    board_port = free_port(SOCK_DGRAM);
    // The map has to be in place before the bind to 3002 inside boot, since that bind decides
    // which host port the socket stands on.
    sim::net::set_port_map({{3002, board_port}});
    boot([] {
        make_ip();
        g_udp = {};
        ASSERT_EQ(nx_udp_socket_create(&net().ip, &g_udp, "udp", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 2), NX_SUCCESS);
        ASSERT_EQ(nx_udp_socket_bind(&g_udp, 3002, NX_NO_WAIT), NX_SUCCESS);
        spawn("udp", 8, 8, [] {
            for (int i = 0; i < 2; i++) {
                NX_PACKET* p = nullptr;
                ASSERT_EQ(nx_udp_socket_receive(&g_udp, &p, NX_WAIT_FOREVER), NX_SUCCESS);
                ULONG from = 0;
                UINT port = 0;
                nx_udp_source_extract(p, &from, &port);
                std::string got(reinterpret_cast<char*>(p->nx_packet_prepend_ptr), p->nx_packet_length);
                // The comparison prints as 1 or 0, so the trace line "A1 from 1" means that the
                // sender was seen as 127.0.0.1.
                T(got + " from " + std::to_string(from == NX_IP_ADDRESS(127, 0, 0, 1)));
                // The received packet is reused for the reply. Moving the prepend pointer to
                // NX_UDP_PACKET leaves headroom for the headers the send puts in front, and the
                // append pointer and length have to be reset with it, or "ok" would be added to
                // the old payload instead of replacing it.
                p->nx_packet_prepend_ptr = p->nx_packet_data_start + NX_UDP_PACKET;
                p->nx_packet_append_ptr = p->nx_packet_prepend_ptr;
                p->nx_packet_length = 0;
                nx_packet_data_append(p, "ok", 2, &net().pool, NX_NO_WAIT);
                // A successful send takes the packet over, so it is not released here; the refused
                // send below leaves it with the caller, which has to release it.
                EXPECT_EQ(nx_udp_socket_send(&g_udp, p, from, port), NX_SUCCESS);
            }
            NX_PACKET* p = nullptr;
            nx_packet_allocate(&net().pool, &p, NX_UDP_PACKET, NX_NO_WAIT);
            EXPECT_EQ(nx_udp_socket_send(&g_udp, p, NX_IP_ADDRESS(192, 168, 1, 9), 3002), NX_ADDRESS_REFUSED);
            nx_packet_release(p);
            T("done");
        });
    });
    sim::run_ticks(2);
    uint16_t pa, pb;
    int a = host_udp(&pa), b = host_udp(&pb);
    sockaddr_in to = loopback(board_port);
    ::sendto(a, "A1", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Each datagram gets its own run of ticks, so A1 is received and answered before B1 is sent
    // and the order of the trace is fixed.
    sim::run_ticks(3);
    ::sendto(b, "B1", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    sim::run_ticks(3);
    EXPECT_EQ(drain(a), "ok");
    EXPECT_EQ(drain(b), "ok");
    EXPECT_EQ(trace(), expect({"A1 from 1", "B1 from 1", "done"}));
    auto log = sim::net::log_lines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("refused datagram to 192.168.1.9:3002"), std::string::npos) << log[0];
    ::close(a);
    ::close(b);
}

// Private and public addresses are tried alike. A refused connect gives NX_ADDRESS_REFUSED at the
// caller, while a refused ping shows up as NX_NO_RESPONSE; the log is where both look the same.
TEST_F(NetKernel, ConnectionsOffLoopbackAreRefusedWhateverTheAddress) {
    boot([] {
        make_ip();
        g_client = {};
        nx_tcp_socket_create(&net().ip, &g_client, "client", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 1000, nullptr,
                             nullptr);
        spawn("client", 5, 5, [] {
            EXPECT_EQ(nx_tcp_client_socket_bind(&g_client, NX_ANY_PORT, NX_NO_WAIT), NX_SUCCESS);
            for (ULONG a : {NX_IP_ADDRESS(10, 0, 0, 1), NX_IP_ADDRESS(172, 16, 192, 25), NX_IP_ADDRESS(8, 8, 8, 8)})
                EXPECT_EQ(nx_tcp_client_socket_connect(&g_client, a, 80, 10), NX_ADDRESS_REFUSED);
            NX_PACKET* r = nullptr;
            nx_icmp_enable(&net().ip);
            EXPECT_EQ(nx_icmp_ping(&net().ip, NX_IP_ADDRESS(1, 1, 1, 1), "TEST", 4, &r, 10), NX_NO_RESPONSE);
            T("done");
        });
    });
    // If the three connects and the ping each sat out their 10-tick wait, they would need 40
    // ticks, so "done" within 30 also shows that the refusals do not all use up their timeouts.
    sim::run_ticks(30);
    EXPECT_EQ(trace(), expect({"done"}));
    int refused = 0;
    // rfind with position 0 matches only at the start of the line, and the bool adds 1 for each
    // match: three connects and one ping make 4.
    for (const std::string& l : sim::net::log_lines()) refused += l.rfind("refused ", 0) == 0;
    EXPECT_EQ(refused, 4);
}

// A refused text has to leave the map empty even when its first pair was good: "3001=13001,3001=1"
// fails on the repeated board port and still gives 0 entries. Port 0, a port above 65535, a
// trailing comma and a trailing space are refused as well.
TEST(PortMap, FormsTakenAndRefused) {
    struct Case {
        const char* text;
        bool ok;
        size_t entries;
    } cases[] = {
        {"3001=13001", true, 1},
        {"3001=13001,53=15353", true, 2},
        {"", false, 0},
        {"3001", false, 0},
        {"3001=", false, 0},
        {"=13001", false, 0},
        {"3001=13001,", false, 0},
        {"0=1", false, 0},
        {"70000=1", false, 0},
        {"3001=13001,3001=1", false, 0},
        {"a=b", false, 0},
        {"3001=13001 ", false, 0},
    };
    for (const Case& c : cases) {
        sim::net::PortMap m;
        EXPECT_EQ(sim::net::parse_port_map(c.text, &m), c.ok) << c.text;
        EXPECT_EQ(m.size(), c.entries) << c.text;
    }
    sim::net::set_port_map({{3001, 13001}});
    EXPECT_EQ(sim::net::host_port(3001), 13001);
    // A port the map does not name stands for itself.
    EXPECT_EQ(sim::net::host_port(3002), 3002);
}

// A host port below 1024 (53: the host's own DNS) is taken only when the
// port map names it; otherwise the socket stands on a free one, said in the
// log, and works there. Ports from 1024 keep their number.
TEST_F(NetKernel, PrivilegedPortsOnlyWhenMapped) {
    static uint16_t mapped;
    mapped = free_port(SOCK_DGRAM);
    sim::net::set_port_map({{67, mapped}});
    // The test counts log lines, so lines logged earlier must not be among them.
    sim::net::clear_log();
    static NX_UDP_SOCKET dns, boot_server, high;
    boot([] {
        make_ip();
        dns = boot_server = high = {};
        for (NX_UDP_SOCKET* u : {&dns, &boot_server, &high})
            ASSERT_EQ(nx_udp_socket_create(&net().ip, u, "udp", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 2), NX_SUCCESS);
        // The three binds cover the three cases: 53 is low and unmapped and so moves to another
        // host port, 67 is low but mapped, and 4053 is high and keeps its number.
        ASSERT_EQ(nx_udp_socket_bind(&dns, 53, NX_NO_WAIT), NX_SUCCESS);
        ASSERT_EQ(nx_udp_socket_bind(&boot_server, 67, NX_NO_WAIT), NX_SUCCESS);
        ASSERT_EQ(nx_udp_socket_bind(&high, 4053, NX_NO_WAIT), NX_SUCCESS);
        EXPECT_EQ(dns.nx_udp_socket_port, 53u) << "the firmware still sees its own port";
    });
    sim::run_ticks(2);
    std::vector<std::string> said;
    // It stays 0 when no log line matches, which then fails the check against 1024.
    uint16_t dns_host = 0;
    for (const std::string& l : sim::net::log_lines()) {
        said.push_back(l);
        unsigned n = 0;
        // sscanf returns 1 only if the whole text before the number matched and a number followed.
        // Every line is also kept in said, so its size of 1 shows that the mapped and the high
        // port were bound without a remark.
        if (std::sscanf(l.c_str(), "udp port 53 is on host port %u", &n) == 1) dns_host = uint16_t(n);
    }
    ASSERT_EQ(said.size(), 1u) << (said.empty() ? "" : said[0]);
    EXPECT_GE(dns_host, 1024) << said[0];
    // Each socket answers on its host port: datagrams sent there arrive.
    uint16_t me;
    int s = host_udp(&me);
    // The cast gives all three list elements the same type; with a plain 4053 the type of the list
    // could not be deduced.
    for (uint16_t port : {dns_host, mapped, uint16_t(4053)}) {
        sockaddr_in to = loopback(port);
        ASSERT_EQ(::sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
    }
    sim::run_ticks(3);
    // No thread reads these sockets, so a datagram stays queued where it arrived. A count of 1 on
    // each shows that none was lost or delivered to a neighbour.
    for (NX_UDP_SOCKET* u : {&dns, &boot_server, &high}) EXPECT_EQ(u->nx_udp_socket_receive_count, 1u);
    ::close(s);
}

// The socket is created with a queue limit of 2 and gets three datagrams while nobody reads. "1"
// has to make room for "3", leaving "2" and "3".
TEST_F(NetKernel, AFullReceiveQueueLosesItsOldestDatagram) {
    static uint16_t board_port;
    board_port = free_port(SOCK_DGRAM);
    sim::net::set_port_map({{3002, board_port}});
    boot([] {
        make_ip();
        g_udp = {};
        nx_udp_socket_create(&net().ip, &g_udp, "udp", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 2);
        nx_udp_socket_bind(&g_udp, 3002, NX_NO_WAIT);
    });
    sim::run_ticks(2);
    uint16_t pa;
    int a = host_udp(&pa);
    sockaddr_in to = loopback(board_port);
    for (const char* d : {"1", "2", "3"}) ::sendto(a, d, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    sim::run_ticks(3);
    EXPECT_EQ(g_udp.nx_udp_socket_receive_count, 2u);
    static ULONG before;
    // Taken while the queue still holds two packets. Reading them gives back exactly two; had the
    // dropped datagram kept its packet until now, the pool could not come out at before + 2 with
    // everything returned.
    before = net().pool.nx_packet_pool_available;
    // The reader is started only after the queue has overflowed; a thread already waiting would
    // take the datagrams as they came in.
    spawn("udp", 8, 8, [] {
        for (int i = 0; i < 3; i++) {
            NX_PACKET* p = nullptr;
            // NX_NO_WAIT makes the third call return at once on the empty queue, so it traces
            // "none" instead of blocking. p then stays null and nothing is released.
            UINT s = nx_udp_socket_receive(&g_udp, &p, NX_NO_WAIT);
            T(s == NX_SUCCESS ? std::string(reinterpret_cast<char*>(p->nx_packet_prepend_ptr), 1) : "none");
            if (p) nx_packet_release(p);
        }
    });
    sim::run_ticks(2);
    EXPECT_EQ(trace(), expect({"2", "3", "none"}));
    EXPECT_EQ(net().pool.nx_packet_pool_available, before + 2);  // the lost one went back before
    ::close(a);
}

TEST_F(NetKernel, WallModeIdlePumpWakesForAHostDatagramWithoutATick) {
    // The wall clock is held at 50 ms: no tick comes while the datagram is
    // sent, so only the host-side watch can bring it in.
    static std::unique_ptr<testclock::ManualClock> held;
    held = std::make_unique<testclock::ManualClock>();  // the last kernel is down
    testclock::ManualClock& clock = *held;
    static std::promise<std::pair<std::string, uint64_t>> got;
    // A promise can be set only once, so each run of the test needs a new one.
    got = {};
    static uint16_t board_port;
    board_port = free_port(SOCK_DGRAM);
    sim::net::set_port_map({{3002, board_port}});
    trace().clear();
    // The kernel is booted directly here, because the time mode and the clock have to be chosen in
    // the options.
    sim::KernelOptions o;
    o.mode = sim::TimeMode::Wall;
    o.wall_clock = held.get();
    o.application_define = [](void*) {
        make_ip();
        g_udp = {};
        ASSERT_EQ(nx_udp_socket_create(&net().ip, &g_udp, "udp", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 2), NX_SUCCESS);
        ASSERT_EQ(nx_udp_socket_bind(&g_udp, 3002, NX_NO_WAIT), NX_SUCCESS);
        spawn("udp", 8, 8, [] {
            NX_PACKET* p = nullptr;
            // If the receive fails, the promise is never set and the timed wait in the test body
            // reports it.
            if (nx_udp_socket_receive(&g_udp, &p, NX_WAIT_FOREVER) != NX_SUCCESS) return;
            // The time is read on the board thread at the moment of receipt, so it shows whether
            // simulated time moved while the datagram was on its way.
            got.set_value(
                {std::string(reinterpret_cast<char*>(p->nx_packet_prepend_ptr), p->nx_packet_length), sim::now_ns()});
            nx_packet_release(p);
        });
    };
    sim::kernel_boot(o);
    clock.wait_for_sleeps_beyond(0);  // settled at time 0
    clock.advance_to(50'000'000);     // the pump has looked and found nothing

    uint16_t from;
    int a = host_udp(&from);
    sockaddr_in to = loopback(board_port);
    ::sendto(a, "W1", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // The future may be taken after the send: if the board thread has already set the value, the
    // promise keeps it.
    auto f = got.get_future();
    // The 30 seconds are real time and only bound a failure; a datagram that wakes the pump ends
    // the wait at once.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the datagram waited for a tick";
    auto [data, at] = f.get();
    EXPECT_EQ(data, "W1");
    // Still the 50 ms the clock is held at, so no tick was needed.
    EXPECT_EQ(at, 50'000'000u);
    ::close(a);
}

TEST_F(NetKernel, IdleStackSeesALinkChangeAtTheNextTick) {
    // Nothing is waiting on any host socket, so the instance's thread is
    // idle; the link state is still looked at every tick.
    boot([] {
        make_ip();
        g_udp = {};
        ASSERT_EQ(nx_udp_socket_create(&net().ip, &g_udp, "udp", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 2), NX_SUCCESS);
        // Port 0 is NetX's "any port"; the test needs a bound socket, not a known number.
        ASSERT_EQ(nx_udp_socket_bind(&g_udp, 0, NX_NO_WAIT), NX_SUCCESS);
    });
    sim::run_ticks(20);
    // Returns the link bit if it is set and 0 otherwise; NX_NO_WAIT makes it a reading of the
    // present state rather than a wait for the link.
    auto link = [] {
        ULONG actual = 0;
        nx_ip_status_check(&net().ip, NX_IP_LINK_ENABLED, &actual, NX_NO_WAIT);
        return actual;
    };
    ASSERT_EQ(link(), ULONG(NX_IP_LINK_ENABLED));
    // The flag is written straight into the IP instance and nothing is signalled, so only a look
    // at the next tick can notice it. One tick must be enough in both directions.
    net().ip.nx_ip_driver_link_up = 0;
    sim::run_ticks(1);
    EXPECT_EQ(link(), 0u);
    net().ip.nx_ip_driver_link_up = 1;
    sim::run_ticks(1);
    EXPECT_EQ(link(), ULONG(NX_IP_LINK_ENABLED));
}
