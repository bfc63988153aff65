// The diagnostics' TCP client against a server the test plays on 127.0.0.1
// (firmware port 80 and the client's local ports 1024-2024 mapped onto free
// host ports), in virtual time: the rotating local ports as the server sees
// them, the request's chunks, the callback ending the read, and the ways an
// exchange fails (the peer leaving, silence, nobody listening, no packets).
#include "diagnostics/http/tcp_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/netstack/netstack_fixture.h"

using namespace nettest;
using scenario::spawn;
using scenario::T;
using scenario::trace;

namespace {

TCP_CLIENT g_client;
std::vector<std::string> g_pieces;
// The callback completes the response at the first piece holding this.
std::string g_end_mark;
sim::net::PortMap g_map;

void on_receive(UCHAR* data, ULONG length, UINT* done) {
    g_pieces.emplace_back(reinterpret_cast<char*>(data), length);
    if (g_pieces.back().find(g_end_mark) != std::string::npos) *done = 1;
}

std::string text_of(std::vector<std::string> v) {
    std::string out;
    for (const std::string& s : v) out += "[" + s + "]";
    return out;
}

// The firmware's own view of what went out and came in.
std::vector<uint32_t> sent_lengths() {
    std::vector<uint32_t> out;
    for (const sim::net::TcpPacket& p : sim::net::tcp_packet_log())
        if (p.sent) out.push_back(p.length);
    return out;
}

// A connection the client made by now (the world is stopped), or -1.
int accept_now(int listener, uint16_t* peer_host_port = nullptr) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) return -1;
    sockaddr_in a{};
    socklen_t l = sizeof a;
    int c = ::accept(listener, reinterpret_cast<sockaddr*>(&a), &l);
    if (peer_host_port) *peer_host_port = ntohs(a.sin_port);
    return c;
}

// Exactly `n` bytes that have arrived (less when they have not).
std::string read_exact(int fd, size_t n) {
    std::string out;
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) break;
        char b[4096];
        ssize_t got = ::recv(fd, b, std::min(sizeof b, n - out.size()), MSG_DONTWAIT);
        if (got <= 0) break;
        out.append(b, size_t(got));
    }
    return out;
}

NX_PACKET_POOL g_send_pool;
alignas(8) unsigned char g_send_area[2 * 1540];

// Makes a pool of two packets for the client's sends.
void make_send_pool() {
    g_send_pool = {};
    ASSERT_EQ(nx_packet_pool_create(&g_send_pool, "send", 1540, g_send_area, sizeof g_send_area), NX_SUCCESS);
}

// Threads of the firmware that hold packets of the client's send pool.
std::vector<NX_PACKET*>& held() {
    static std::vector<NX_PACKET*> v;
    return v;
}
void hold_all(NX_PACKET_POOL* pool) {
    NX_PACKET* p = nullptr;
    while (nx_packet_allocate(pool, &p, NX_TCP_PACKET, NX_NO_WAIT) == NX_SUCCESS) held().push_back(p);
}
void release_held() {
    for (NX_PACKET* h : held()) nx_packet_release(h);
    held().clear();
}

class TcpClient : public NetKernel {
protected:
    uint16_t server_port = 0;
    int listener = -1;
    std::vector<int> reserved;

    // Maps firmware port 80 (listened on by the test unless `listen` is
    // false) and the client's local ports; boots with the client
    // initialised towards `server` and runs `body` on a client thread.
    // The client's sends draw on `send_pool` when given (made at boot by
    // make_send_pool), else on the instance's pool.
    void start(std::function<void()> body, bool listen = true, ULONG server = NX_IP_ADDRESS(127, 0, 0, 1),
               NX_PACKET_POOL* send_pool = nullptr) {
        g_pieces.clear();
        g_end_mark = "\n";
        server_port = free_port();
        if (listen) listener = host_listener(server_port);
        g_map = {{80, server_port}};
        // The client's local ports 1024-2024.
        reserve_host_ports(1024, 2024, g_map, reserved);
        sim::net::set_port_map(g_map);
        static std::function<void()> s_body;
        static ULONG s_server;
        static NX_PACKET_POOL* s_pool;
        s_body = std::move(body);
        s_server = server;
        s_pool = send_pool;
        boot([] {
            make_ip();
            if (s_pool) make_send_pool();
            ASSERT_EQ(tcp_client_initialize(&g_client, &net().ip, nullptr, s_pool ? s_pool : &net().pool, on_receive),
                      TX_SUCCESS);
            tcp_client_configure(&g_client, 1700, s_server, 80);
            spawn("client", 10, 10, [] { s_body(); });
        });
    }
    void TearDown() override {
        NetKernel::TearDown();
        if (listener >= 0) ::close(listener);
        listener = -1;
        for (int s : reserved) ::close(s);
        reserved.clear();
    }
    uint16_t firmware_port(uint16_t host) {
        for (const auto& [fw, h] : g_map)
            if (h == host) return fw;
        return 0;
    }
};

}  // namespace

TEST_F(TcpClient, LocalPortsRotateFrom1024To2024AndBackAsTheServerSeesThem) {
    constexpr int kExchanges = 1002;
    start([] {
        for (int i = 0; i < kExchanges; i++)
            tcp_client_send_data(&g_client, reinterpret_cast<const UCHAR*>("ping\n"), 5);
        T("done");
    });
    std::vector<uint16_t> ports;
    for (int runs = 0; ports.size() < size_t(kExchanges) && runs < 4 * kExchanges; runs++) {
        sim::run_ticks(2);
        uint16_t peer = 0;
        int c = accept_now(listener, &peer);
        if (c < 0) continue;
        EXPECT_EQ(read_exact(c, 5), "ping\n");
        ::send(c, "pong\n", 5, MSG_NOSIGNAL);
        ::close(c);
        ports.push_back(firmware_port(peer));
    }
    sim::run_ticks(4);
    ASSERT_EQ(ports.size(), size_t(kExchanges));
    // From 1024 in a program of its own; the turn is the program's, so
    // after other exchanges it goes on from where they left it.
    const int first = ports[0] - 1024;
    ASSERT_GE(first, 0);
    for (int i = 0; i < kExchanges; i++) ASSERT_EQ(ports[size_t(i)], 1024 + (first + i) % 1001) << "exchange " << i;
    EXPECT_EQ(trace(), std::vector<std::string>{"done"});
    EXPECT_EQ(g_pieces.size(), size_t(kExchanges));
}

TEST_F(TcpClient, ATakenLocalPortIsSkippedForTheNext) {
    start([] {
        for (int i = 0; i < 2; i++) tcp_client_send_data(&g_client, reinterpret_cast<const UCHAR*>("a\n"), 2);
        T("done");
    });
    auto after = [](uint16_t port) { return uint16_t(port == 2024 ? 1024 : port + 1); };
    sim::run_ticks(2);
    uint16_t peer = 0;
    int c = accept_now(listener, &peer);
    ASSERT_GE(c, 0);
    const uint16_t first = firmware_port(peer);
    // Someone else on the host takes the host port the next one stands on.
    int squatter = host_listener(g_map[after(first)]);
    ::send(c, "ok\n", 3, MSG_NOSIGNAL);
    ::close(c);
    sim::run_ticks(3);
    c = accept_now(listener, &peer);
    ASSERT_GE(c, 0);
    EXPECT_EQ(firmware_port(peer), after(after(first)));
    ::send(c, "ok\n", 3, MSG_NOSIGNAL);
    sim::run_ticks(3);
    EXPECT_EQ(trace(), std::vector<std::string>{"done"});
    ::close(c);
    ::close(squatter);
}

TEST_F(TcpClient, TheRequestGoesOutInChunksOfAtMost1000Bytes) {
    struct Case {
        const char* name;
        ULONG header, body;  // body 0: no body; header 0 with uses_http: nothing at all
        bool http;
        std::vector<uint32_t> sends;
    };
    const std::vector<Case> cases = {
        {"2,500-byte request", 2500, 0, false, {1000, 1000, 500}},
        {"header and body", 300, 1200, true, {300, 1000, 200}},
        {"header, empty body", 1000, 0, true, {1000}},
        {"no header", 0, 50, true, {}},
        {"empty request", 0, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static const Case* s_case;
        static std::string s_header, s_body;
        s_case = &c;
        s_header.assign(c.header, 'h');
        for (size_t i = 0; i < s_header.size(); i++) s_header[i] = char('a' + i % 26);
        s_body.assign(c.body, 'b');
        start([] {
            if (s_case->http) {
                g_client.header = reinterpret_cast<const UCHAR*>(s_header.data());
                g_client.header_length = ULONG(s_header.size());
                g_client.body = reinterpret_cast<const UCHAR*>(s_body.data());
                g_client.body_length = ULONG(s_body.size());
                tcp_client_uses_http(&g_client);
            } else {
                tcp_client_send_data(&g_client, reinterpret_cast<const UCHAR*>(s_header.data()),
                                     ULONG(s_header.size()));
            }
            T("done");
        });
        sim::run_ticks(2);
        int conn = accept_now(listener);
        const std::string expected = c.http ? (c.header ? s_header + s_body : "") : s_header;
        if (c.sends.empty()) {
            EXPECT_LT(conn, 0) << "no connection without a request";
        } else {
            ASSERT_GE(conn, 0);
            EXPECT_EQ(read_exact(conn, expected.size()), expected);
            ::send(conn, "HTTP/1.0 200 OK\r\n\n", 18, MSG_NOSIGNAL);
            sim::run_ticks(3);
            bool closed = false;
            drain(conn, &closed);
            EXPECT_TRUE(closed);
            ::close(conn);
        }
        EXPECT_EQ(sent_lengths(), c.sends);
        // One connection: one local port (the next in turn), to port 80.
        for (const sim::net::TcpPacket& p : sim::net::tcp_packet_log()) {
            EXPECT_EQ(p.local_port, sim::net::tcp_packet_log()[0].local_port);
            EXPECT_GE(p.local_port, 1024);
            EXPECT_EQ(p.peer_port, 80);
        }
        EXPECT_EQ(trace(), std::vector<std::string>{"done"});
        TearDown();
        trace().clear();
    }
}

TEST_F(TcpClient, TheCallbacksDoneFlagEndsTheRead) {
    start([] {
        g_end_mark = "END";
        tcp_client_send_data(&g_client, reinterpret_cast<const UCHAR*>("GET\n"), 4);
        T("done at " + std::to_string(tx_time_get()));
    });
    sim::run_ticks(2);
    int c = accept_now(listener);
    ASSERT_GE(c, 0);
    EXPECT_EQ(read_exact(c, 4), "GET\n");
    // Three segments, one run apart: each is one packet for the callback.
    for (const char* piece : {"one", "two", "END"}) {
        ::send(c, piece, 3, MSG_NOSIGNAL);
        sim::run_ticks(5);
    }
    bool closed = false;
    drain(c, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(text_of(g_pieces), "[one][two][END]");
    EXPECT_EQ(trace(), std::vector<std::string>{"done at 12"});
    int received = 0;
    for (const sim::net::TcpPacket& p : sim::net::tcp_packet_log()) received += p.sent ? 0 : 1;
    EXPECT_EQ(received, 3);
    ::close(c);
}

TEST_F(TcpClient, ASilentServerIsGivenUpAfter6000Ticks) {
    start([] {
        tcp_client_send_data(&g_client, reinterpret_cast<const UCHAR*>("hello\n"), 6);
        T("done at " + std::to_string(tx_time_get()));
    });
    sim::run_ticks(2);
    int c = accept_now(listener);
    ASSERT_GE(c, 0);
    EXPECT_EQ(read_exact(c, 6), "hello\n");
    sim::run_ticks(5990);
    bool closed = false;
    drain(c, &closed);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(trace().empty());
    sim::run_ticks(20);
    drain(c, &closed);
    EXPECT_TRUE(closed);
    // Sent at tick 0, then the whole receive wait.
    EXPECT_EQ(trace(), std::vector<std::string>{"done at 6000"});
    EXPECT_TRUE(g_pieces.empty());
    ::close(c);
}

TEST_F(TcpClient, WithNobodyToConnectToNothingIsSent) {
    struct Case {
        const char* name;
        bool listen;
        ULONG server;
    };
    for (const Case& c : {Case{"no listener", false, NX_IP_ADDRESS(127, 0, 0, 1)},
                          Case{"off loopback", true, NX_IP_ADDRESS(192, 168, 1, 9)}}) {
        SCOPED_TRACE(c.name);
        start(
            [] {
                tcp_client_send_data(&g_client, reinterpret_cast<const UCHAR*>("hello\n"), 6);
                T("done at " + std::to_string(tx_time_get()) + ", state " +
                  std::to_string(g_client.socket.nx_tcp_socket_state));
            },
            c.listen, c.server);
        sim::run_ticks(3);
        EXPECT_EQ(trace(), std::vector<std::string>{"done at 0, state 1"});
        EXPECT_TRUE(sent_lengths().empty());
        if (listener >= 0) {
            EXPECT_LT(accept_now(listener), 0);
        }
        bool refused_logged = false;
        for (const std::string& l : sim::net::log_lines())
            refused_logged = refused_logged || l.find("refused connection to 192.168.1.9:80") != std::string::npos;
        EXPECT_EQ(refused_logged, c.listen);
        TearDown();
        trace().clear();
    }
}

TEST_F(TcpClient, APeerClosingAfterTheFirstChunkEndsTheExchangeAtTheNext) {
    static std::string s_request(2500, 'r');
    held().clear();
    start(
        [] {
            // The client waits for a packet from tick 0. At tick 5 one is freed
            // for it; the thread waiting after it takes that one back as soon as
            // the first chunk has gone, so the second chunk waits.
            spawn("holder", 3, 3, [] {
                hold_all(&g_send_pool);
                tx_thread_sleep(5);
                nx_packet_release(held().back());
                held().pop_back();
                tx_thread_sleep(195);
                release_held();
            });
            spawn("taker", 4, 4, [] {
                tx_thread_sleep(1);
                NX_PACKET* p = nullptr;
                if (nx_packet_allocate(&g_send_pool, &p, NX_TCP_PACKET, NX_WAIT_FOREVER) == NX_SUCCESS) {
                    T("took the first chunk's packet at " + std::to_string(tx_time_get()));
                    tx_thread_sleep(195);
                    nx_packet_release(p);
                }
            });
            tcp_client_send_data(&g_client, reinterpret_cast<const UCHAR*>(s_request.data()), 2500);
            T("done at " + std::to_string(tx_time_get()) + ", disconnected " +
              std::to_string(g_client.disconnected.load()));
        },
        true, NX_IP_ADDRESS(127, 0, 0, 1), &g_send_pool);
    sim::run_ticks(10);
    int c = accept_now(listener);
    ASSERT_GE(c, 0);
    EXPECT_EQ(read_exact(c, 2500).size(), 1000u);
    ::close(c);
    sim::run_ticks(300);
    EXPECT_EQ(trace(), (std::vector<std::string>{"took the first chunk's packet at 5", "done at 200, disconnected 1"}));
    EXPECT_EQ(sent_lengths(), std::vector<uint32_t>{1000});
    EXPECT_TRUE(g_pieces.empty());
    EXPECT_EQ(g_client.socket.nx_tcp_socket_state, NX_TCP_CLOSED);
    EXPECT_EQ(g_send_pool.nx_packet_pool_available, g_send_pool.nx_packet_pool_total);
}

TEST_F(TcpClient, AnEmptyPoolEndsTheSendAfterABoundedWait) {
    held().clear();
    start(
        [] {
            spawn("holder", 3, 3, [] {
                hold_all(&g_send_pool);
                tx_thread_sleep(7000);
                release_held();
            });
            tcp_client_send_data(&g_client, reinterpret_cast<const UCHAR*>("hello\n"), 6);
            T("done at " + std::to_string(tx_time_get()));
        },
        true, NX_IP_ADDRESS(127, 0, 0, 1), &g_send_pool);
    sim::run_ticks(2);
    int c = accept_now(listener);
    ASSERT_GE(c, 0);
    sim::run_ticks(6010);
    bool closed = false;
    EXPECT_EQ(drain(c, &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(trace(), std::vector<std::string>{"done at 6000"});
    EXPECT_TRUE(sent_lengths().empty());
    ::close(c);
}
