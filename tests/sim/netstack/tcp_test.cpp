// The stand-in's TCP server sockets against a peer on 127.0.0.1: accept,
// one segment per receive, send, the peer's close and the idle time-out,
// the listen queue, and the finite pool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>

#include "netstack_fixture.h"
#include "support/manual_clock.h"

using namespace nettest;
using scenario::spawn;
using scenario::T;
using scenario::trace;

namespace {

// Shared by the kernel's threads and the test body. The test touches these between calls of
// run_ticks, while virtual time stands still, so no lock is needed.
NX_TCP_SOCKET g_sock;
uint16_t g_host_port;
std::vector<std::string> g_callbacks;

void on_listen(NX_TCP_SOCKET*, UINT port) { g_callbacks.push_back("listen " + std::to_string(port)); }
// Recorded next to the listen events in one list, so a test can check both how often each callback
// ran and in what order.
void on_disconnect(NX_TCP_SOCKET*) { g_callbacks.push_back("disconnect"); }

// Serves connections one after another: echoes each segment with a prefix.
void serve(ULONG receive_wait, int connections) {
    // A failed accept skips the inner loop but still goes through disconnect, unaccept and
    // relisten, so every round traces an accept and a relisten line; a receive line comes between
    // them when a connection was made.
    for (int c = 0; c < connections; c++) {
        UINT s = nx_tcp_server_socket_accept(&g_sock, 500);
        T("accept " + std::to_string(s) + " at " + std::to_string(tx_time_get()));
        while (s == NX_SUCCESS) {
            NX_PACKET* p = nullptr;
            s = nx_tcp_socket_receive(&g_sock, &p, receive_wait);
            if (s != NX_SUCCESS) {
                T("receive " + std::to_string(s) + " at " + std::to_string(tx_time_get()));
                break;
            }
            // Reads one payload, not a chain. That is enough here because the socket's window of
            // 1,000 bytes keeps a segment well within one 1,540-byte packet.
            std::string got(reinterpret_cast<char*>(p->nx_packet_prepend_ptr), p->nx_packet_length);
            // The text is copied by now, so the packet goes back before the reply is allocated.
            // Holding it across an allocation that waits forever could leave the thread waiting
            // for its own packet.
            nx_packet_release(p);
            NX_PACKET* r = nullptr;
            EXPECT_EQ(nx_packet_allocate(&net().pool, &r, NX_TCP_PACKET, NX_WAIT_FOREVER), NX_SUCCESS);
            std::string reply = "echo:" + got;
            nx_packet_data_append(r, reply.data(), ULONG(reply.size()), &net().pool, NX_WAIT_FOREVER);
            // A successful send takes over the reply packet, so it is not released here.
            EXPECT_EQ(nx_tcp_socket_send(&g_sock, r, 100), NX_SUCCESS);
        }
        // The order matters: disconnect ends the connection (waiting up to 4 ticks), unaccept
        // detaches the socket from the listening port, and only then can relisten offer the same
        // socket to the next client.
        nx_tcp_socket_disconnect(&g_sock, 4);
        nx_tcp_server_socket_unaccept(&g_sock);
        T("relisten " + std::to_string(nx_tcp_server_socket_relisten(&net().ip, 3001, &g_sock)));
    }
}

// Runs `serve` on the board's port 3001. Tests that need other sockets or threads boot the kernel
// themselves and use just the fixture's clean-up.
class Tcp : public NetKernel {
protected:
    // Arguments reach the kernel through statics because the lambda given to boot captures
    // nothing. The port map is set before boot, so that the listen on 3001 already finds its host
    // port.
    void start(ULONG receive_wait, int connections) {
        g_host_port = free_port();
        sim::net::set_port_map({{3001, g_host_port}});
        g_callbacks.clear();
        static ULONG s_wait;
        static int s_connections;
        s_wait = receive_wait;
        s_connections = connections;
        boot([] {
            make_ip();
            g_sock = {};
            ASSERT_EQ(nx_tcp_socket_create(&net().ip, &g_sock, "server", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 1000,
                                           nullptr, on_disconnect),
                      NX_SUCCESS);
            ASSERT_EQ(nx_tcp_server_socket_listen(&net().ip, 3001, &g_sock, 1, on_listen), NX_SUCCESS);
            // A second listen on the same port is refused and leaves the first in force: the tests
            // go on to connect through it.
            EXPECT_EQ(nx_tcp_server_socket_listen(&net().ip, 3001, &g_sock, 1, on_listen), NX_DUPLICATE_LISTEN);
            spawn("server", 7, 7, [] { serve(s_wait, s_connections); });
        });
    }
};

}  // namespace

// Expected trace: accept, the failed receive after the peer's close, relisten. The echoes
// themselves are checked on the host's side.
TEST_F(Tcp, AcceptsReceivesSegmentsAnswersAndSeesThePeerClose) {
    start(9000, 1);
    sim::run_ticks(2);
    int c = connect_to(g_host_port);
    ASSERT_GE(c, 0);
    sim::run_ticks(3);
    ASSERT_EQ(::send(c, "status", 6, 0), 6);
    sim::run_ticks(3);
    EXPECT_EQ(drain(c), "echo:status");
    // A block bigger than the window comes in several segments, each whole.
    std::string big(2500, 'x');
    // 2,500 bytes against a window of 1,000 arrive as 1,000, 1,000 and 500. Each gets its own
    // five-byte "echo:", so 2,515 bytes come back.
    ASSERT_EQ(::send(c, big.data(), big.size(), 0), ssize_t(big.size()));
    sim::run_ticks(5);
    std::string back = drain(c);
    EXPECT_EQ(back.size(), big.size() + 5 * 3);  // three segments of at most 1,000 bytes
    ::close(c);
    sim::run_ticks(3);
    ASSERT_EQ(trace().size(), 3u);
    // Compares just the beginning of the line, leaving the tick open. 56 is NX_NOT_CONNECTED; a
    // wait that ran its full 9,000 ticks would have ended with 1, NX_NO_PACKET.
    EXPECT_EQ(trace()[1].rfind("receive 56 at ", 0), 0u) << trace()[1];  // not connected, at once
    EXPECT_EQ(trace()[2], "relisten 0");
    // The server's own disconnect after the peer has left does not run the callback a second time.
    EXPECT_EQ(g_callbacks, (std::vector<std::string>{"listen 3001", "disconnect"}));
}

TEST_F(Tcp, ThePacketRecordKeepsOnlyTheLatestOrNone) {
    start(9000, 1);
    sim::run_ticks(2);
    int c = connect_to(g_host_port);
    ASSERT_GE(c, 0);
    sim::run_ticks(3);
    // Waits for the echo before the next text goes out, so that an exchange makes exactly one
    // "took" and one "sent" entry and texts never merge into one segment.
    auto exchange = [c](const std::string& text) {
        ASSERT_EQ(::send(c, text.data(), text.size(), 0), ssize_t(text.size()));
        sim::run_ticks(3);
        EXPECT_EQ(drain(c), "echo:" + text);
    };
    auto record = [] {
        std::vector<std::string> out;
        for (const sim::net::TcpPacket& p : sim::net::tcp_packet_log())
            out.push_back((p.sent ? "sent " : "took ") + std::to_string(p.length));
        return out;
    };
    // The four exchanges make eight entries: took 1, sent 6, took 2, sent 7, took 3, sent 8, took
    // 4, sent 9. A limit of 3 keeps the last three.
    sim::net::set_tcp_packet_log_limit(3);
    for (const char* text : {"1", "22", "333", "4444"}) exchange(text);
    EXPECT_EQ(record(), expect({"sent 8", "took 4", "sent 9"}));
    // Lowering the limit trims what is already recorded, without waiting for the next packet.
    sim::net::set_tcp_packet_log_limit(1);
    EXPECT_EQ(record(), expect({"sent 9"}));
    // Zero empties the record and also keeps the following exchange out of it, while the
    // connection itself works as before.
    sim::net::set_tcp_packet_log_limit(0);
    exchange("55555");
    EXPECT_EQ(record(), expect({}));
    ::close(c);
}

TEST_F(Tcp, AnIdleConnectionTimesOutAfterTheReceiveWait) {
    start(9000, 1);
    sim::run_ticks(2);
    int c = connect_to(g_host_port);
    // Stops at tick 8992, ten short of the time-out at 9002; the next run of 20 ticks passes it.
    sim::run_ticks(8990);
    bool closed = false;
    drain(c, &closed);
    EXPECT_FALSE(closed);
    sim::run_ticks(20);
    // The receive that timed out sends `serve` into its disconnect, which the host sees as an
    // orderly end.
    drain(c, &closed);
    EXPECT_TRUE(closed);
    ASSERT_GE(trace().size(), 2u);
    // Accepted as the run after the connect begins (tick 2), then 9,000
    // ticks of silence.
    EXPECT_EQ(trace()[0], "accept 0 at 2");
    EXPECT_EQ(trace()[1], "receive 1 at 9002");
    ::close(c);
}

TEST_F(Tcp, ASecondClientWaitsInTheListenQueueAndIsServedNext) {
    // Two rounds of `serve`: the second one answers B.
    start(9000, 2);
    sim::run_ticks(2);
    int a = connect_to(g_host_port);
    sim::run_ticks(3);
    // The connect succeeds while A holds the board's one server socket, because the host completes
    // the handshake in its own listen queue.
    int b = connect_to(g_host_port);
    ASSERT_GE(b, 0);
    ::send(b, "B", 1, 0);
    ::send(a, "A", 1, 0);
    // B's byte was sent before A's, yet A is answered: the order of connecting decides, not the
    // order of the data.
    sim::run_ticks(3);
    EXPECT_EQ(drain(a), "echo:A");
    EXPECT_EQ(drain(b), "");  // waits while A is served
    ::close(a);
    sim::run_ticks(5);
    EXPECT_EQ(drain(b), "echo:B");
    ::close(b);
    sim::run_ticks(5);
    ASSERT_GE(trace().size(), 4u);
    // 72 is NX_CONNECTION_PENDING, not a failure: the socket is listening again and the following
    // accept completes B's connection.
    EXPECT_EQ(trace()[2], "relisten 72");  // B's request was waiting: taken at once
}

// Nobody connects, so the 500 ticks of the accept count and the receive wait of 100 never comes
// into play. The socket can be offered again afterwards, as the 0 from relisten shows.
TEST_F(Tcp, AcceptTimesOutWithNobodyThere) {
    start(100, 1);
    sim::run_ticks(520);
    ASSERT_GE(trace().size(), 2u);
    EXPECT_EQ(trace()[0], "accept 56 at 500");
    EXPECT_EQ(trace()[1], "relisten 0");
}

TEST_F(NetKernel, APoolRunsOutAndAWaitingAllocationGetsTheNextRelease) {
    boot([] {
        // Two packets make the pool small enough to run dry by hand.
        make_ip(2);
        spawn("taker", 5, 5, [] {
            NX_PACKET *a, *b, *c;
            EXPECT_EQ(nx_packet_allocate(&net().pool, &a, NX_TCP_PACKET, NX_NO_WAIT), NX_SUCCESS);
            EXPECT_EQ(nx_packet_allocate(&net().pool, &b, NX_TCP_PACKET, NX_NO_WAIT), NX_SUCCESS);
            EXPECT_EQ(nx_packet_allocate(&net().pool, &c, NX_TCP_PACKET, NX_NO_WAIT), NX_NO_PACKET);
            // The same empty pool with a wait: it gives up after 5 ticks, which puts the trace
            // line at tick 5.
            EXPECT_EQ(nx_packet_allocate(&net().pool, &c, NX_TCP_PACKET, 5), NX_NO_PACKET);
            T("timed out at " + std::to_string(tx_time_get()));
            // The room kept for headers leaves 1,540 - 56 = 1,484 bytes for data in the first
            // packet of a chain.
            EXPECT_EQ(a->nx_packet_prepend_ptr - a->nx_packet_data_start, 56);
            nx_packet_release(b);
            EXPECT_EQ(nx_packet_release(b), NX_PTR_ERROR);  // twice
            // Data beyond one payload goes on in a packet of the chain, or not at all.
            std::string big(3100, 'y');
            // One packet is free. 3,100 bytes need three: 1,484 in the first, 1,540 in the second
            // and 76 in a third. The append fails as a whole and leaves `a` empty and unchained.
            EXPECT_EQ(nx_packet_data_append(a, big.data(), 3100, &net().pool, NX_NO_WAIT), NX_NO_PACKET);
            EXPECT_EQ(a->nx_packet_length, 0u);
            EXPECT_EQ(a->nx_packet_next, nullptr);
            // 2,000 bytes fit in two packets, 1,484 and 516, so the pool is empty again for the
            // wait below.
            EXPECT_EQ(nx_packet_data_append(a, big.data(), 2000, &net().pool, NX_NO_WAIT), NX_SUCCESS);
            EXPECT_EQ(a->nx_packet_length, 2000u);
            ASSERT_NE(a->nx_packet_next, nullptr);
            // Priority 6 is below the taker's 5, so this thread starts when the taker blocks in
            // its allocation at tick 5. Its sleep of 3 ticks ends at 8.
            spawn("releaser", 6, 6, [a] {
                tx_thread_sleep(3);
                NX_PACKET* second = a->nx_packet_next;
                nx_packet_release(a);
                nx_packet_release(second);
            });
            EXPECT_EQ(nx_packet_allocate(&net().pool, &c, NX_TCP_PACKET, NX_WAIT_FOREVER), NX_SUCCESS);
            T("got one at " + std::to_string(tx_time_get()));
        });
    });
    sim::run_ticks(20);
    EXPECT_EQ(trace(), expect({"timed out at 5", "got one at 8"}));
}

TEST_F(Tcp, AnAbortedReceiveWaitEndsAtOnce) {
    g_host_port = free_port();
    sim::net::set_port_map({{3001, g_host_port}});
    static TX_THREAD* server;
    boot([] {
        make_ip();
        g_sock = {};
        nx_tcp_socket_create(&net().ip, &g_sock, "server", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 1000, nullptr, nullptr);
        nx_tcp_server_socket_listen(&net().ip, 3001, &g_sock, 1, nullptr);
        // The handle is kept in a static so that the aborter can name the thread whose wait it
        // ends.
        server = spawn("server", 7, 7, [] {
            EXPECT_EQ(nx_tcp_server_socket_accept(&g_sock, 500), NX_SUCCESS);
            NX_PACKET* p = nullptr;
            UINT s = nx_tcp_socket_receive(&g_sock, &p, 9000);
            T("receive " + std::to_string(s) + " at " + std::to_string(tx_time_get()));
        });
        spawn("aborter", 6, 6, [] {
            // Long enough for the client to connect at tick 2 and the server to move on from
            // accept to receive. An abort before that would end the accept instead.
            tx_thread_sleep(50);
            tx_thread_wait_abort(server);
        });
    });
    sim::run_ticks(2);
    int c = connect_to(g_host_port);
    sim::run_ticks(60);
    // 26 is NX_WAIT_ABORTED. The receive returns in the tick of the abort, 50, rather than at the
    // end of its 9,000 ticks.
    EXPECT_EQ(trace(), expect({"receive 26 at 50"}));
    ::close(c);
}

// Client sockets: a given local port is the host's too and is held, a
// waiting bind gets it once freed, the peer's end calls the disconnect
// callback, abort resets the connection and keeps the port, and the
// packets are logged by the firmware's ports.
TEST_F(Tcp, AClientSocketHoldsItsPortSeesThePeerLeaveAndIsAborted) {
    static NX_TCP_SOCKET a, b;
    static uint16_t s_local, s_server;
    s_local = free_port();
    s_server = free_port();
    // Both ends are mapped: 1500 is the port the client binds, 80 the one it connects to. The
    // firmware's code uses these numbers while the host sees s_local and s_server.
    sim::net::set_port_map({{1500, s_local}, {80, s_server}});
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(s_server);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    g_callbacks.clear();
    boot([] {
        make_ip();
        a = {};
        b = {};
        nx_tcp_socket_create(&net().ip, &a, "a", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 1000, nullptr, on_disconnect);
        nx_tcp_socket_create(&net().ip, &b, "b", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 1000, nullptr, nullptr);
        spawn("client", 7, 7, [] {
            EXPECT_EQ(nx_tcp_client_socket_bind(&a, 1500, NX_NO_WAIT), NX_SUCCESS);
            EXPECT_EQ(nx_tcp_client_socket_bind(&b, 1500, NX_NO_WAIT), NX_PORT_UNAVAILABLE);
            // Succeeds before the test calls accept, since the host's listen queue completes the
            // handshake.
            EXPECT_EQ(nx_tcp_client_socket_connect(&a, NX_IP_ADDRESS(127, 0, 0, 1), 80, 100), NX_SUCCESS);
            EXPECT_EQ(a.nx_tcp_socket_state, NX_TCP_ESTABLISHED);
            NX_PACKET* p = nullptr;
            nx_packet_allocate(&net().pool, &p, NX_TCP_PACKET, NX_NO_WAIT);
            nx_packet_data_append(p, "hello", 5, &net().pool, NX_NO_WAIT);
            EXPECT_EQ(nx_tcp_socket_send(&a, p, 100), NX_SUCCESS);
            // Blocks until the test, between two runs, has sent "bye" and shut down its sending
            // side. The clock stands at 2 during that, hence "close-wait at 2".
            EXPECT_EQ(nx_tcp_socket_state_wait(&a, NX_TCP_CLOSE_WAIT, 20), NX_SUCCESS);
            T("close-wait at " + std::to_string(tx_time_get()));
            EXPECT_EQ(nx_tcp_socket_receive(&a, &p, 10), NX_SUCCESS);  // what came before the end
            nx_packet_release(p);
            // Resets the connection instead of closing it in order, so the same pair of ports is
            // free for b's connection later.
            EXPECT_EQ(nx_tcp_socket_abort(&a), NX_SUCCESS);
            EXPECT_EQ(a.nx_tcp_socket_state, NX_TCP_CLOSED);
            EXPECT_EQ(a.nx_tcp_socket_port, 1500u);
            // A wait for a state that does not come, used to show the time-out. It moves the clock
            // from 2 to 7.
            EXPECT_EQ(nx_tcp_socket_state_wait(&a, NX_TCP_ESTABLISHED, 5), NX_NOT_SUCCESSFUL);
            // Priority 6 runs ahead of the client's 7, so the sleep starts at once, at tick 7, and
            // the unbind comes at 17. The bind below, willing to wait 50 ticks, gets the port in
            // that same tick.
            spawn("unbinder", 6, 6, [] {
                tx_thread_sleep(10);
                nx_tcp_client_socket_unbind(&a);
            });
            EXPECT_EQ(nx_tcp_client_socket_bind(&b, 1500, 50), NX_SUCCESS);
            T("b bound at " + std::to_string(tx_time_get()));
            EXPECT_EQ(nx_tcp_client_socket_connect(&b, NX_IP_ADDRESS(127, 0, 0, 1), 80, 100), NX_SUCCESS);
            nx_tcp_socket_abort(&b);
        });
    });
    sim::run_ticks(2);
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    int c = ::accept(listener, reinterpret_cast<sockaddr*>(&from), &fl);
    ASSERT_GE(c, 0);
    // The peer sees the very host port mapped to 1500, not one the host picked.
    EXPECT_EQ(ntohs(from.sin_port), s_local);
    EXPECT_EQ(drain(c), "hello");
    ::send(c, "bye", 3, 0);
    ::shutdown(c, SHUT_WR);
    // Runs to tick 32, past b's bind at 17 and its connection.
    sim::run_ticks(30);
    char buf[8];
    EXPECT_EQ(::recv(c, buf, sizeof buf, 0), -1);  // reset, not an orderly end
    EXPECT_EQ(errno, ECONNRESET);
    ::close(c);
    // The second connection in the queue is b's; coming from s_local again, it shows that the host
    // port was handed on.
    int d = ::accept(listener, reinterpret_cast<sockaddr*>(&from), &fl);
    ASSERT_GE(d, 0);
    EXPECT_EQ(ntohs(from.sin_port), s_local);
    ::close(d);
    ::close(listener);
    EXPECT_EQ(trace(), expect({"close-wait at 2", "b bound at 17"}));
    // The peer's end called it once; the abort that followed did not add a second call.
    EXPECT_EQ(g_callbacks, std::vector<std::string>{"disconnect"});
    auto log = sim::net::tcp_packet_log();
    // "hello" out and "bye" in. b carried no data, and connecting or aborting leaves no entry.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].sent && log[0].length == 5 && log[0].local_port == 1500 && log[0].peer_port == 80);
    EXPECT_TRUE(!log[1].sent && log[1].length == 3);
}

// On the wall clock a thread waiting to receive takes its data from the host
// itself: round trips go on while the stack's thread sleeps, and the host's
// end still comes to the stack's thread, which runs the disconnect callback.
TEST_F(NetKernel, WallModeReceiverTakesItsDataWithoutTheStacksThread) {
    // Static because the kernel keeps a plain pointer to the clock and is shut down in TearDown,
    // after the test body's locals are gone.
    static std::unique_ptr<testclock::ManualClock> held;
    held = std::make_unique<testclock::ManualClock>();  // no tick comes once it stands at 50 ms
    static std::promise<UINT> ended;
    // A promise can be fulfilled once, so a repeated run of the test needs a new one.
    ended = {};
    static std::string disconnected_in;
    disconnected_in.clear();
    g_host_port = free_port();
    sim::net::set_port_map({{3001, g_host_port}});
    sim::KernelOptions o;
    o.mode = sim::TimeMode::Wall;
    o.wall_clock = held.get();
    o.application_define = [](void*) {
        make_ip();
        g_sock = {};
        auto disconnected = [](NX_TCP_SOCKET*) {
            TX_THREAD* t = tx_thread_identify();
            disconnected_in = t && t->tx_thread_name ? t->tx_thread_name : "";
        };
        ASSERT_EQ(nx_tcp_socket_create(&net().ip, &g_sock, "server", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 1000, nullptr,
                                       disconnected),
                  NX_SUCCESS);
        ASSERT_EQ(nx_tcp_server_socket_listen(&net().ip, 3001, &g_sock, 1, nullptr), NX_SUCCESS);
        spawn("server", 7, 7, [] {
            UINT s = nx_tcp_server_socket_accept(&g_sock, NX_WAIT_FOREVER);
            while (s == NX_SUCCESS) {
                NX_PACKET* p = nullptr;
                s = nx_tcp_socket_receive(&g_sock, &p, NX_WAIT_FOREVER);
                if (s != NX_SUCCESS) break;
                NX_PACKET* r = nullptr;
                nx_packet_allocate(&net().pool, &r, NX_TCP_PACKET, NX_WAIT_FOREVER);
                nx_packet_data_append(r, const_cast<char*>("echo:"), 5, &net().pool, NX_WAIT_FOREVER);
                // Appended straight from the received packet's payload, so `p` must stay allocated
                // until this call is done.
                nx_packet_data_append(r, p->nx_packet_prepend_ptr, p->nx_packet_length, &net().pool, NX_WAIT_FOREVER);
                nx_packet_release(p);
                s = nx_tcp_socket_send(&g_sock, r, NX_WAIT_FOREVER);
            }
            // Reached once, with the status that ended the loop. It also lets the test read
            // `disconnected_in` after the future is ready.
            ended.set_value(s);
        });
    };
    sim::kernel_boot(o);
    held->wait_for_sleeps_beyond(0);
    // 50 ms in nanoseconds. The last check compares the kernel's time with this same value to
    // prove that nothing moved the clock.
    held->advance_to(50'000'000);  // the stack's thread has looked once and sleeps
    const int c = connect_to(g_host_port);
    ASSERT_GE(c, 0);
    // Reads until the five bytes of "echo:" and the message are in, as a stream may deliver them
    // in pieces. After 30 real seconds without data it returns what it has, and the comparison
    // fails instead of the test hanging.
    auto round_trip = [&](const std::string& m) {
        ::send(c, m.data(), m.size(), 0);
        std::string got;
        while (got.size() < m.size() + 5) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 30'000) <= 0) break;
            char b[256];
            ssize_t n = ::recv(c, b, sizeof b, 0);
            if (n <= 0) break;
            got.append(b, size_t(n));
        }
        return got;
    };
    ASSERT_EQ(round_trip("first"), "echo:first");  // the stack's thread accepts
    // Counted from after the first round trip, so the passes that accepted the connection stay out
    // of the figure.
    const uint64_t passes = sim::net::stack_passes();
    int answered = 0;
    for (int i = 0; i < 50; i++) answered += round_trip("m" + std::to_string(i)) == "echo:m" + std::to_string(i);
    EXPECT_EQ(answered, 50);
    // Armed for the socket before the receiver took it over, the stack's
    // thread may wake a few times more (a slow host, the sanitizer's, shows
    // two); never a round trip: without the receiver's own reads it is 50.
    EXPECT_LT(sim::net::stack_passes() - passes, 5u);
    ::close(c);
    auto f = ended.get_future();
    // Must be an ASSERT: on a time-out the get below would block forever.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the end never reached the receiver";
    EXPECT_NE(f.get(), UINT(NX_SUCCESS));
    // "ip" is the name make_ip gives the instance, and its thread carries it. A callback run in
    // the receiver would have recorded "server".
    EXPECT_EQ(disconnected_in, "ip") << "the disconnect callback runs in the stack's thread";
    EXPECT_EQ(sim::now_ns(), 50'000'000u) << "no tick was needed";
}
