// The TCP server slots and the UDP slot under the network set-up, with a
// peer on 127.0.0.1: the command protocol's status reply, the idle time-out,
// the listen queue, the peer's close, a reply larger than a packet, what a
// new client must not inherit, UDP replies going to the right sender, and
// the maintenance console on its own port.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>

#include <cstring>

#include "comms/monitor_commands.h"
#include "comms/monitor_console.h"
#include "comms/monitor_tcp_stack.h"
#include "comms/plr_tcp_stack.h"
#include "comms/udp_driver.h"
#include "diagnostics/records/md5_h.h"
#include "net/tcp_timeout.h"
#include "net_fixture.h"
#include "sim_monitor.h"

using namespace nettest;

namespace {

using Bytes = std::vector<uint8_t>;

// The status request (tag 1) and the unit's reply, as on serial port 1.
const Bytes kStatus = {0x55, 0xAA, 0x01, 0x00, 0x13, 0xED};
const Bytes kStatusReply = {0x55, 0xAA, 0x01, 0x02, 0x13, 0xEB, 0x02, 0xFF, 0xFF};

// The check byte is the negated sum, so a block and its check add up to 0 modulo 256. The status
// request's first five bytes add up to 0x113, which gives 0xED.
uint8_t Sum(const Bytes& b) {
    unsigned s = 0;
    for (uint8_t c : b) s += c;
    return uint8_t(-s);
}

// A data frame for unit 1 with its tag.
Bytes Frame(uint8_t tag, const Bytes& data) {
    // The data length must fit in one byte, and the tag goes in the upper half of the fifth byte.
    // Header and data have separate checks: Frame(5, {0x80, 7}) is 55 AA 01 02 50 AE 80 07 79.
    Bytes f = {0x55, 0xAA, 0x01, uint8_t(data.size()), uint8_t(tag << 4)};
    f.push_back(Sum(f));
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(Sum(data));
    return f;
}

// The command is 21 bytes: three fixed ones, the duration with its low byte first (60 becomes 3C
// 00) and a 16-byte digest. The digest covers the whole 40-byte field that PasswordField fills,
// not just the characters of the password.
Bytes Login(const char* password, uint16_t seconds) {
    uint8_t field[40];
    CPlrApplicationLayer::PasswordField(password, field);
    Bytes d(16);
    MD5_H(d.data(), field, sizeof field);
    Bytes c = {0x80, 24, 1, uint8_t(seconds & 0xFF), uint8_t(seconds >> 8)};
    c.insert(c.end(), d.begin(), d.end());
    return c;
}

// Returns -1 on failure. Success shows only that the host has completed the handshake, which it
// also does for a client still in the listen queue; the board may not have accepted it yet.
int Connect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Binding to port 0 makes the host choose a number. It is read before the socket is closed, and
// the socket has to be closed because the board's server binds the port itself.
uint16_t FreeTcpPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    ::close(fd);
    return ntohs(a.sin_port);
}

// MSG_NOSIGNAL turns a send on a closed connection into a failed assertion; otherwise SIGPIPE
// could end the whole test program.
void Send(int fd, const Bytes& b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }

// What has arrived by now; `closed` set when the board closed the connection.
Bytes Drain(int fd, bool* closed = nullptr) {
    Bytes out;
    if (closed) *closed = false;
    // Reads until the socket has been quiet for 20 ms of host time. The kernel's time does not
    // move meanwhile, so a test must run ticks before calling this.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) break;
        uint8_t b[8192];
        ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
        // Only a read of zero bytes, the orderly end of the stream, sets the flag. A receive error
        // ends the loop without setting it.
        if (n == 0 && closed) *closed = true;
        if (n <= 0) break;
        out.insert(out.end(), b, b + n);
    }
    return out;
}

// Above a server driver: answers each segment with `size` bytes.
class BigReply : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(uint8_t*, uint32_t) override { return -1; }
    int ProcessData(uint8_t*, uint32_t) override {
        Bytes r(size);
        // The pattern lets a test check order as well as length: byte 37 is 259 modulo 256, which
        // is 3. The request's content plays no part, so any one byte brings the reply.
        for (size_t i = 0; i < r.size(); i++) r[i] = uint8_t(i * 7);
        m_pLower->SendData(r.data(), uint32_t(r.size()));
        return 0;
    }
    size_t size = 5000;
};

// The command protocol on a UDP port, to see the framing across senders.
class PlrUdpStack {
public:
    PlrUdpStack() {
        // SetLayers takes the layer above first and the one below second. Null marks an end of the
        // chain: nothing is below the driver and nothing above the application layer.
        driver.SetLayers(&link, nullptr);
        link.SetLayers(&app, &driver);
        app.SetLayers(nullptr, &link);
        link.Configure(1, true, false);
    }
    CUDPDriver driver;
    CPlrDataLinkLayer link;
    CPlrApplicationLayer app;
};

// Set on the board thread by start(), so it is valid for the test once start() has run its ticks.
CPlrTcpStack* g_stack;
uint16_t g_port;

class Transport : public NetSetup {
protected:
    void SetUp() override {
        NetSetup::SetUp();
        g_port = FreeTcpPort();
        sim::net::set_port_map({{3001, g_port}, {3002, free_udp_port()}});
        // The time-out outlives a kernel, so it is set back here and again in TearDown. A test
        // that shortens it then does not affect the next.
        server_thread_set_tcp_timeout(9000);
    }
    void TearDown() override {
        NetSetup::TearDown();
        server_thread_set_tcp_timeout(9000);
    }
    // The network up and the command protocol listening on 3001.
    void start(bool authentication = false) {
        // Static because the body runs later on the board thread and must not refer to start()'s
        // own parameter.
        static bool s_auth;
        s_auth = authentication;
        boot_with([] {
            set_env("00:50:c2:11:22:33", "127.0.0.1", "255.0.0.0", "");
            g_Enet.SetAuthentication(s_auth);
            CZ5Enet::CopyText(g_Enet.authPassword, sizeof g_Enet.authPassword, "secret");
            ASSERT_EQ(g_Enet.InitNX(), 1);
            // Each boot gets a new stack, since a driver takes only one port. The old one is
            // deleted at the next start(), when the kernel that used it has been shut down, so a
            // test may boot more than once.
            static CPlrTcpStack* stack = nullptr;
            delete stack;
            stack = new CPlrTcpStack;
            g_stack = stack;
            stack->Link().Configure(1, false, s_auth);
            EXPECT_EQ(stack->ConfigureDriver(3001), 0);
        });
        sim::run_ticks(5);
    }
    static Bytes Exchange(int fd, const Bytes& request, ULONG ticks = 10) {
        Send(fd, request);
        sim::run_ticks(ticks);
        return Drain(fd);
    }
};

}  // namespace

TEST_F(Transport, StatusAsOnSerialQueueOfOneAndThePeerCloseFreesTheSlotAtOnce) {
    start();
    int a = Connect(g_port);
    ASSERT_GE(a, 0);
    sim::run_ticks(5);
    EXPECT_EQ(Exchange(a, kStatus), kStatusReply);
    // A second port for the same stack would share its one connection.
    EXPECT_EQ(g_stack->ConfigureDriver(3005), 1);

    int b = Connect(g_port);
    ASSERT_GE(b, 0);
    // B's request stays in its socket throughout the 200 ticks. It is not sent again, so the reply
    // that B gets once A has gone answers this one.
    EXPECT_EQ(Exchange(b, kStatus, 200), Bytes{}) << "B waits while A is served";
    // The reply is 6 bytes of header, 8 of data and 1 check byte. Tag 2 follows the status
    // request's tag 1, so the frame counts as a new one.
    EXPECT_EQ(Exchange(a, Frame(2, {0x80, 21})).size(), 15u) << "A is still served";

    ::close(a);
    // Three ticks are far below the 9000 of the time-out, so it must be A's close that freed the
    // slot.
    sim::run_ticks(3);
    EXPECT_EQ(Drain(b), kStatusReply) << "B is served as soon as A has gone";
    EXPECT_EQ(Exchange(b, kStatus), kStatusReply);
    ::close(b);
    sim::run_ticks(3);
    // And the slot listens again.
    int c = Connect(g_port);
    sim::run_ticks(3);
    EXPECT_EQ(Exchange(c, kStatus), kStatusReply);
    ::close(c);
}

TEST_F(Transport, AClientQueuedOnOnePortHoldsUpNoOtherAndEveryRequestIsServedAtOnce) {
    const uint16_t other = FreeTcpPort();
    sim::net::set_port_map({{3001, g_port}, {3002, free_udp_port()}, {3003, other}});
    // This test boots by itself instead of calling start(), as it needs two TCP stacks and a UDP
    // one side by side. They are made with new because they have to outlive this body, which
    // returns once they are listening.
    boot_with([] {
        set_env("00:50:c2:11:22:33", "127.0.0.1", "255.0.0.0", "");
        ASSERT_EQ(g_Enet.InitNX(), 1);
        // One set per boot: a driver takes one port.
        auto* one = new CPlrTcpStack;
        one->Link().Configure(1, false, false);
        EXPECT_EQ(one->ConfigureDriver(3001), 0);
        auto* two = new CPlrTcpStack;
        two->Link().Configure(1, false, false);
        EXPECT_EQ(two->ConfigureDriver(3003), 0);
        auto* udp = new PlrUdpStack;
        EXPECT_EQ(udp->driver.ConfigureDriver(3002), 0);
    });
    sim::run_ticks(5);
    // Well inside one tick: nothing waits for the next tick to move.
    constexpr uint64_t kAtOnce = 1'000'000;
    auto exchange = [&](int fd, const Bytes& request) {
        Send(fd, request);
        sim::run_for_ns(kAtOnce);
        return Drain(fd);
    };
    int a = Connect(g_port);
    ASSERT_GE(a, 0);
    EXPECT_EQ(exchange(a, kStatus), kStatusReply) << "accepted and answered at once";
    int b = Connect(g_port);
    ASSERT_GE(b, 0);
    EXPECT_EQ(exchange(b, kStatus), Bytes{}) << "B waits in the listen queue while A is served";
    sim::run_ticks(20);
    EXPECT_EQ(Drain(b), Bytes{});

    int c = Connect(other);
    ASSERT_GE(c, 0);
    uint16_t pu = 0;
    int u = host_udp(&pu);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(sim::net::host_port(3002));
    // Five rounds with B queued all the while would show a server that gets a turn only now and
    // then, which a single exchange could miss.
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(exchange(c, kStatus), kStatusReply) << "the other TCP port";
        EXPECT_EQ(exchange(a, kStatus), kStatusReply) << "the port B waits on, for A";
        ::sendto(u, kStatus.data(), kStatus.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        sim::run_for_ns(kAtOnce);
        // Comparing the whole list also rules out a second copy of the reply.
        EXPECT_EQ(datagrams(u), std::vector<Bytes>{kStatusReply}) << "UDP";
    }
    EXPECT_EQ(Drain(b), Bytes{}) << "B still waits";
    ::close(a);
    sim::run_for_ns(kAtOnce);
    EXPECT_EQ(Drain(b), kStatusReply) << "B is served as soon as A has gone";
    EXPECT_EQ(exchange(b, kStatus), kStatusReply);
    ::close(b);
    ::close(c);
    ::close(u);
}

TEST_F(Transport, AnIdleClientIsClosedAfterTheTimeOut) {
    struct Case {
        ULONG timeout;
    };
    // Two values show that the setting is obeyed and not just a built-in time that happens to
    // match.
    for (Case k : {Case{9000}, Case{2100}}) {
        SCOPED_TRACE(k.timeout);
        server_thread_set_tcp_timeout(k.timeout);
        start();
        int a = Connect(g_port);
        sim::run_ticks(5);
        EXPECT_EQ(Exchange(a, kStatus), kStatusReply);  // the wait starts again after this
        bool closed = false;
        // The exchange ran about 10 ticks after its reply. For 2100, the first check thus comes
        // after about 2090 idle ticks and the second after about 2120, one on each side of the
        // limit.
        sim::run_ticks(k.timeout - 20);
        Drain(a, &closed);
        EXPECT_FALSE(closed) << "still open just before the time-out";
        sim::run_ticks(30);
        Drain(a, &closed);
        EXPECT_TRUE(closed);
        ::close(a);
        // Each round boots anew, so it has to do for itself what TearDown does after the last one.
        sim::kernel_shutdown();
        sim::net::reset();
        g_Enet = CZ5Enet();
    }
}

TEST_F(Transport, AnOpenFileTransferIdlesOutWithTheConnectionsTimeOut) {
    server_thread_set_tcp_timeout(2100);
    start();
    EXPECT_EQ(g_stack->App().Files().IdleTicks(), 2100u);
}

TEST_F(Transport, ANewClientInheritsNoLoginHalfFrameOrTag) {
    start(true);
    // The same bytes are sent by A and later by B, tag included, so a difference in the answers
    // can come only from the session.
    const Bytes query = Frame(5, {0x80, 7});
    int a = Connect(g_port);
    sim::run_ticks(5);
    Bytes r = Exchange(a, Frame(4, Login("secret", 60)));
    ASSERT_GE(r.size(), 9u);
    // Data starts at byte 6, after the header. A login is answered with its own command number,
    // 24, followed by a result byte.
    EXPECT_EQ(r[6], 0x80);
    EXPECT_EQ(r[7], 24);
    EXPECT_EQ(r[8], 0) << "A is logged in";
    r = Exchange(a, query);
    ASSERT_GE(r.size(), 8u);
    EXPECT_NE(r[7], 25) << "A is authorised";
    // A leaves in the middle of a frame.
    Send(a, Bytes(query.begin(), query.begin() + 4));
    sim::run_ticks(5);
    ::close(a);
    sim::run_ticks(5);

    int b = Connect(g_port);
    sim::run_ticks(5);
    // Tag 5 again: new to B's session, so answered, and not authorised.
    r = Exchange(b, query);
    ASSERT_GE(r.size(), 9u) << "answered: neither A's tag nor A's half frame held it back";
    EXPECT_EQ(r[6], 0x80);
    EXPECT_EQ(r[7], 25) << "B is not logged in";
    // A refusal has 25 in place of the command number and then names the refused command, here the
    // 7 from the query.
    EXPECT_EQ(r[8], 7);
    ::close(b);
}

TEST_F(Transport, ARepliesLargerThanAPacketArriveWhole) {
    static BigReply* upper;
    boot_with([] {
        set_env("00:50:c2:11:22:33", "127.0.0.1", "255.0.0.0", "");
        ASSERT_EQ(g_Enet.InitNX(), 1);
        CServer* driver = new CServer;  // one per boot: a driver takes one port
        upper = new BigReply;
        driver->SetLayers(upper, nullptr);
        upper->SetLayers(nullptr, driver);
        EXPECT_EQ(driver->ConfigureDriver(3001), 0);
    });
    sim::run_ticks(5);
    int a = Connect(g_port);
    sim::run_ticks(5);
    Send(a, {1});
    Bytes got;
    // The reply comes in pieces, so it is collected over up to 100 ticks. The length check below
    // catches a reply that is still incomplete by then.
    for (int i = 0; i < 50 && got.size() < 5000; i++) {
        sim::run_ticks(2);
        Bytes more = Drain(a);
        got.insert(got.end(), more.begin(), more.end());
    }
    ASSERT_EQ(got.size(), 5000u);
    for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], uint8_t(i * 7)) << i;
    ::close(a);
}

TEST_F(Transport, UdpAnswersItsSenderAndNeverJoinsTwoSendersFrames) {
    static PlrUdpStack* udp;
    boot_with([] {
        set_env("00:50:c2:11:22:33", "127.0.0.1", "255.0.0.0", "");
        ASSERT_EQ(g_Enet.InitNX(), 1);
        udp = new PlrUdpStack;
        EXPECT_EQ(udp->driver.ConfigureDriver(3002), 0);
        static CUDPDriver second;
        // The second driver is refused even though it asks for a different port, so the limit is
        // on UDP drivers and not on the port number.
        EXPECT_EQ(second.ConfigureDriver(3003), 1) << "one UDP port";
    });
    sim::run_ticks(5);
    uint16_t pa = 0, pb = 0;
    int a = host_udp(&pa), b = host_udp(&pb);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(sim::net::host_port(3002));
    auto send = [&](int fd, const Bytes& d) {
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        sim::run_ticks(5);
    };
    send(a, kStatus);
    auto got = datagrams(a);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], kStatusReply);
    EXPECT_TRUE(datagrams(b).empty());

    const Bytes fa = Frame(3, {0x80, 21}), fb = Frame(4, {0x80, 21});
    // Five of the nine bytes leave A's frame without its header check. B's whole frame then
    // arrives between the halves, so a link layer that kept bytes across senders would mix the
    // two.
    send(a, Bytes(fa.begin(), fa.begin() + 5));
    send(b, fb);
    send(a, Bytes(fa.begin() + 5, fa.end()));
    got = datagrams(b);
    ASSERT_EQ(got.size(), 1u) << "B's frame is answered";
    EXPECT_EQ(got[0].size(), 15u);
    // A's second half on its own is no frame, so it brings no reply either.
    EXPECT_TRUE(datagrams(a).empty()) << "nobody answers A's broken frame";
    ::close(a);
    ::close(b);
}

TEST_F(Transport, APeerThatTakesNothingIsDroppedAfterTheTimeOutAndTheNextIsServed) {
    static BigReply* upper;
    server_thread_set_tcp_timeout(2100);
    boot_with([] {
        set_env("00:50:c2:11:22:33", "127.0.0.1", "255.0.0.0", "");
        ASSERT_EQ(g_Enet.InitNX(), 1);
        CServer* driver = new CServer;  // one per boot: a driver takes one port
        upper = new BigReply;
        // This is 16,777,216 bytes. A reply that fitted into the socket buffers would be sent
        // without waiting, and the time-out would never come into play.
        upper->size = 16u << 20;  // far more than the host's socket buffers hold
        driver->SetLayers(upper, nullptr);
        upper->SetLayers(nullptr, driver);
        EXPECT_EQ(driver->ConfigureDriver(3001), 0);
    });
    sim::run_ticks(5);
    int a = Connect(g_port);
    sim::run_ticks(5);
    Send(a, {1});  // and never reads
    sim::run_ticks(20);
    // A's reply was built at the old size during the ticks above and is still being sent. The new
    // size applies only to the next request, which is B's.
    upper->size = 100;
    int b = Connect(g_port);
    Send(b, {1});
    Bytes got;
    // The limit is 6000 ticks, well above the time-out of 2100, and the loop stops as soon as B
    // has its answer.
    for (int i = 0; i < 60 && got.empty(); i++) {
        sim::run_ticks(100);
        got = Drain(b);
    }
    EXPECT_EQ(got.size(), 100u) << "A was dropped, B is served";
    // A got what the socket buffers held, not the whole reply, then the close.
    size_t taken = 0;
    bool closed = false;
    // What the buffers already hold is delivered before the end of the stream, so A has to be read
    // empty before its close can be seen.
    for (int i = 0; i < 100000 && !closed; i++) taken += Drain(a, &closed).size();
    EXPECT_TRUE(closed);
    EXPECT_LT(taken, size_t(16u << 20));
    ::close(a);
    ::close(b);
}

TEST_F(Transport, AListenThatFailsGivesItsSlotBack) {
    static int holder;
    holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The holder takes the very host port that the board's 3001 is mapped to, so the board's own
    // bind must fail.
    a.sin_port = htons(g_port);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(holder, 1);
    boot_with([] {
        set_env("00:50:c2:11:22:33", "127.0.0.1", "255.0.0.0", "");
        ASSERT_EQ(g_Enet.InitNX(), 1);
        // Server objects live as long as the firmware.
        static CServer servers[1 + kServerSlots];
        // Servers 1 to kServerSlots must then fill every slot there is. That works only if this
        // failed attempt holds none.
        EXPECT_EQ(servers[0].ConfigureDriver(3001), 1) << "the host port is taken";
        ::close(holder);
        // Had the failure kept its slot (or all ten), this would find none.
        for (int i = 0; i < kServerSlots; i++) EXPECT_EQ(servers[1 + i].ConfigureDriver(UINT(4000 + i)), 0) << i;
    });
    sim::run_ticks(5);
}

TEST_F(Transport, TheConsoleRunsAMonitorCommandForItsPeerAndThePeerCloseFreesTheSlot) {
    // The monitor's own printf, which follows the console's redirection to
    // the connection (this program's stand-in would only capture it).
    struct OwnPrintf {
        mon::Service stand_in = sim::monitor::override_service(mon::kPrintf, nullptr);
        int bound = monConnect();
        ~OwnPrintf() {
            sim::monitor::override_service(mon::kPrintf, stand_in);
            monConnect();
        }
    } own_printf;
    ASSERT_EQ(own_printf.bound, 0);
    // The console's state outlasts a kernel, so it is reset before this test and again at its end.
    monitor_console::Reset();
    boot_with([] {
        set_env("00:50:c2:11:22:33", "127.0.0.1", "255.0.0.0", "");
        ASSERT_EQ(g_Enet.InitNX(), 1);
        ASSERT_EQ(mon_addcommand(MonitorCommandTable()), 0);
        static CMonitorTcpStack* console = nullptr;
        delete console;
        console = new CMonitorTcpStack;
        EXPECT_EQ(console->ConfigureDriver(3001), 0);
        EXPECT_EQ(console->ConfigureDriver(3005), 1) << "one port per console";
    });
    sim::run_ticks(5);
    auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    int a = Connect(g_port);
    ASSERT_GE(a, 0);
    sim::run_ticks(5);
    EXPECT_EQ(text(Exchange(a, {'z', '6', '\r'}, 30)), "Z6>z6\n\rQuennix Z6\r\nZ6>")
        << "the prompt comes with the first segment";
    ::close(a);
    sim::run_ticks(3);
    int b = Connect(g_port);
    ASSERT_GE(b, 0);
    sim::run_ticks(3);
    // Unlike A's text, B's begins with the echo. The prompt for this command was already written
    // after A's, so the console carries on from there instead of starting afresh for a new peer.
    EXPECT_EQ(text(Exchange(b, {'z', '6', '\r'}, 30)), "z6\n\rQuennix Z6\r\nZ6>") << "the next peer is served";
    ::close(b);
    sim::run_ticks(3);
    monitor_console::Reset();
}
