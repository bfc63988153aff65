// The SNTP client on the network stand-in: the test plays the time server
// with its own sockets (answers made to order), then chronyd and dnsmasq
// serve it for real. The board clock is stopped where the client reads it
// around an exchange, so what the test says about times holds exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "host_servers.h"
#include "mains_counter.h"
#include "net/sntp_packet.h"
#include "net_fixture.h"
#include "peripherals/peripheral.h"
#include "platform/calendar.h"

using namespace nettest;

namespace {

constexpr uint32_t kServer = 0x7F000009u;     // 127.0.0.9
constexpr uint32_t kSecondary = 0x7F00000Au;  // 127.0.0.10

// The polls the test has allowed and the ones done, by the "Comm Tasks" thread.
int g_allowed = 0, g_done = 0;
// A mode and server the polling thread configures the client with before its next poll (mode 0: none).
uint8_t g_configureMode = 0;
// Read only while the mode beside it is non-zero. The polling thread clears the mode once it has
// called Configure, so one request configures the client once. Tests set both between runs of the
// kernel.
uint32_t g_configureServer = 0;

CSNTP_Client& Client() { return g_Peripheral.Clock().Sntp(); }

// A test opens its servers, names them, calls start() and then drives the client with polls_to().
// The client runs on the board thread; the test only moves g_allowed and waits for g_done to catch
// up, so each step ends after a known number of polls.
class Sntp : public NetSetup {
protected:
    uint16_t port = 0;  // the host port firmware port 123 stands on
    int server = -1, secondary = -1;
    std::unique_ptr<sim::MainsCounter> mains;  // the clock looks at it when set

    void SetUp() override {
        NetSetup::SetUp();
        mains = std::make_unique<sim::MainsCounter>(60);
        g_Peripheral.Clock() = CClock();
        g_Peripheral.Clock().EnableDaylightSavings(false);
        g_Peripheral.Clock().SetSntpClientOn(true);
        // With the reload at 120, a request follows the last one by 121 polls. The first goes out
        // at poll 41, so the next are due at 41 + 121 = 162, then 283 and 404. The poll numbers in
        // the tests below come from this and must change with it.
        g_Peripheral.Clock().Sntp().SetPollReload(120);
        g_allowed = g_done = 0;
        g_configureMode = 0;
        struct tm t = {};
        t.tm_year = 126, t.tm_mon = 0, t.tm_mday = 10, t.tm_hour = 8;
        // boot_with() copies this value, so a test that wants another starting time has to assign
        // it before start(), not after.
        clock_at = utc_seconds(t);
        set_env("00:10:20:0a:0b:0c", "127.0.0.5", "255.0.0.0", "");
    }
    // The base class stops the kernel first, so the polling thread is gone before its clock is
    // replaced. The clock is replaced before the mains counter is freed because it may look at
    // that counter.
    void TearDown() override {
        NetSetup::TearDown();
        g_Peripheral.Clock() = CClock();
        mains.reset();
        for (int fd : {server, secondary})
            if (fd >= 0) ::close(fd);
    }
    // An empty second name means there is no second server. Tests may call this again between
    // polls: the client then works with the new name from its next request on.
    void names(const char* primary, const char* second = "") {
        std::strcpy(g_Peripheral.Clock().SntpPrimary(), primary);
        std::strcpy(g_Peripheral.Clock().SntpSecondary(), second);
    }
    // Servers of the test's own at 127.0.0.9 and .10, on the port 123 maps to.
    void own_servers() {
        server = hostsrv::udp_at(kServer, &port);
        ASSERT_GE(server, 0);
        secondary = hostsrv::udp_at(kSecondary, &port);
        ASSERT_GE(secondary, 0);
        sim::net::set_port_map({{123, port}});
    }
    // Boots, brings the network up and then polls as the test allows.
    void start() {
        // The body never returns. It works only on globals and the client, since it goes on
        // running on the board thread long after start() has returned to the test.
        boot_with([] {
            g_Enet.InitNX();
            for (;;) {
                // The client is configured here, on the thread that polls it, so that Configure
                // cannot fall in the middle of a Poll.
                if (g_configureMode) {
                    Client().Configure(g_configureMode, g_configureServer);
                    g_configureMode = 0;
                }
                if (g_done < g_allowed) {
                    Client().Poll();
                    g_done++;
                } else {
                    // With no poll allowed, the thread has to give up the processor; without this
                    // sleep the loop would spin and never let a tick pass.
                    tx_thread_sleep(1);
                }
            }
        });
        // These ticks let the boot code set the board clock to clock_at and the network come up.
        // The clock is stopped only afterwards, and from then on a test moves it by hand.
        sim::run_ticks(2);
        clock_double::set_running(false);
    }
    // n is the total since the counters were last zeroed, not a number of further polls; for one
    // more, pass g_done + 1. A poll that blocks gets up to 100 ticks, then the assertion fails. A
    // total below g_done fails as well.
    void polls_to(int n) {
        g_allowed = n;
        for (int i = 0; i < 100 && g_done < g_allowed; i++) sim::run_ticks(1);
        ASSERT_EQ(g_done, n);
    }
    int64_t gmt() { return g_Peripheral.Clock().GetGMTime(false); }
};

std::vector<uint8_t> wire(const SntpPacket& p) {
    std::vector<uint8_t> b(kSntpPacketSize);
    sntp_write(p, b.data());
    return b;
}

// The port map must be set before this is called, because the destination is the host port that
// stands for the board's port 123. The socket chosen decides which sender address and port the
// client sees.
void send_to_board(int fd, const std::vector<uint8_t>& b) {
    sockaddr_in to = hostsrv::at(0x7F000001u, sim::net::host_port(123));
    ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// The two times are given in seconds after the request's own transmit time, and that time is
// echoed as the originate. Tests vary the fraction to tell one transmit time from another within
// the same second.
SntpPacket answer_to(const SntpPacket& request, int32_t receive, int32_t transmit, uint32_t fraction) {
    SntpPacket a;
    a.flags = 0x1C;  // no warning, version 3, server
    a.stratum = 2;
    a.originate = request.transmit;
    // The addition is unsigned, so it wraps at 32 bits as NTP seconds do: 0xFFFFFFFC plus 30 gives
    // 26.
    a.receive = {request.transmit.seconds + uint32_t(receive), 0};
    a.transmit = {request.transmit.seconds + uint32_t(transmit), fraction};
    return a;
}

}  // namespace

TEST_F(Sntp, RequestsGoOutAtPoll41AndEveryReloadPlusOneAfterAndTurnToTheSecondServerWhenUnanswered) {
    own_servers();
    names("127.0.0.9", "127.0.0.10");
    start();
    EXPECT_EQ(Client().Mode(), CSNTP_Client::kModeUnicast);
    // Stopping one poll early and finding nothing, then finding one packet a poll later, pins the
    // moment of the request from both sides.
    polls_to(40);
    EXPECT_TRUE(datagrams(server).empty());
    polls_to(41);
    auto got = datagrams(server);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), 48u);
    // In bits this is 00 011 011: no leap warning, version 3, client mode.
    EXPECT_EQ(got[0][0], 0x1B);
    SntpPacket request;
    ASSERT_TRUE(sntp_parse(got[0].data(), got[0].size(), &request));
    EXPECT_EQ(request.transmit.seconds, uint32_t(clock_at + kNtpUnixOffset));
    EXPECT_EQ(request.originate, request.transmit);
    // Bytes 1 to 23 run from the stratum to the end of the reference time and must all be zero.
    // The originate time begins at byte 24.
    EXPECT_EQ(std::count(got[0].begin() + 1, got[0].begin() + 24, 0), 23);

    // Unanswered: the next request, at poll 162, goes to the second server.
    polls_to(161);
    EXPECT_TRUE(datagrams(server).empty());
    EXPECT_TRUE(datagrams(secondary).empty());
    polls_to(162);
    EXPECT_TRUE(datagrams(server).empty());
    got = datagrams(secondary);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(sntp_parse(got[0].data(), got[0].size(), &request));
    // The board clock stands still, so the request leaves and the answer arrives at the same
    // second. The offset is then (5 + 5) / 2 = 5, which is what the clock moves by.
    send_to_board(secondary, wire(answer_to(request, 5, 5, 1)));
    polls_to(163);
    EXPECT_TRUE(Client().LastGood());
    EXPECT_EQ(gmt(), clock_at + 5);
    // Answered: the one that answered is asked again.
    polls_to(283);
    EXPECT_TRUE(datagrams(server).empty());
    EXPECT_EQ(datagrams(secondary).size(), 1u);
}

TEST_F(Sntp, OnlyAWellFormedAnswerOfTheServerToTheLastRequestSetsTheClock) {
    own_servers();
    names("127.0.0.9");
    start();
    polls_to(41);
    auto got = datagrams(server);
    ASSERT_EQ(got.size(), 1u);
    SntpPacket request;
    ASSERT_TRUE(sntp_parse(got[0].data(), got[0].size(), &request));
    // The answer comes 2 s later from a server 10 s ahead: 1 s each way.
    clock_double::set_time(clock_at + 2);
    // Its fraction of 0x100 stays clear of the edited cases, which count up from 0x200. None of
    // those can then be refused merely for repeating an earlier transmit time.
    const SntpPacket good = answer_to(request, 11, 11, 0x100);
    std::vector<uint8_t> short_answer = wire(good);
    short_answer.pop_back();

    uint16_t otherPort = 0;
    // This socket has the right server's address but a different port, so only the port can give
    // it away.
    int other = hostsrv::udp_at(kServer, &otherPort);
    struct Case {
        const char* what;
        int from;
        std::vector<uint8_t> bytes;
    };
    // Every edit starts from a fresh copy of the good answer, so a case differs from it only in
    // what its own edit changes.
    auto changed = [&](auto edit) {
        SntpPacket p = good;
        edit(p);
        return wire(p);
    };
    static uint32_t fraction = 0x200;
    // Flags of 0xDC are 11 011 100 in bits: the leap field at 3 means unsynchronised, while
    // version and mode stay right. 0x1B differs from the good answer in its mode alone.
    std::vector<Case> ignored = {
        {"another originate", server,
         changed([](SntpPacket& p) { p.originate.seconds++, p.transmit.fraction = fraction++; })},
        {"a client's mode", server, changed([](SntpPacket& p) { p.flags = 0x1B, p.transmit.fraction = fraction++; })},
        {"a zero receive time", server,
         changed([](SntpPacket& p) { p.receive = {}, p.transmit.fraction = fraction++; })},
        {"an unsynchronised server", server,
         changed([](SntpPacket& p) { p.flags = 0xDC, p.transmit.fraction = fraction++; })},
        {"stratum 0", server, changed([](SntpPacket& p) { p.stratum = 0, p.transmit.fraction = fraction++; })},
        {"a zero transmit time", server, changed([](SntpPacket& p) { p.transmit = {}; })},
        {"47 bytes", server, short_answer},
        {"another port", other, wire(good)},
        {"another address", secondary, wire(good)},
    };
    // Seeing one datagram waiting proves that it reached the client's socket and that the one
    // before was consumed. The poll then has to take it and leave the clock alone. The nine cases
    // use polls 42 to 50, far from the next request at 162.
    for (const Case& c : ignored) {
        send_to_board(c.from, c.bytes);
        sim::run_ticks(1);
        ASSERT_EQ(Client().Waiting(), 1u) << c.what;
        polls_to(g_done + 1);
        EXPECT_EQ(gmt(), clock_at + 2) << c.what;
        EXPECT_FALSE(Client().LastGood()) << c.what;
    }
    ::close(other);

    send_to_board(server, wire(good));
    sim::run_ticks(1);
    polls_to(g_done + 1);
    EXPECT_TRUE(Client().LastGood());
    EXPECT_EQ(gmt(), clock_at + 12);  // the half-sum of +11 and +9
    // The exchange took 2 s by the board clock, and the server's receive and transmit times are
    // equal, so nothing is taken off for its own handling.
    EXPECT_EQ(Client().Delay(), 2);
    // The same answer again is not taken twice.
    send_to_board(server, wire(good));
    sim::run_ticks(1);
    polls_to(g_done + 1);
    // Taken a second time, the answer would give offsets of +11 and -1 against the corrected
    // clock, and their half-sum would move it on by 5 to 17.
    EXPECT_EQ(gmt(), clock_at + 12);
}

TEST_F(Sntp, InBroadcastModeTheNamedServersNewTransmitTimeSetsTheClockAndNothingIsAsked) {
    own_servers();
    names("127.0.0.9");
    start();
    g_configureMode = CSNTP_Client::kModeBroadcast;
    g_configureServer = kServer;
    polls_to(1);
    ASSERT_EQ(Client().Mode(), CSNTP_Client::kModeBroadcast);
    SntpPacket b;
    b.flags = 0x1D;  // no warning, version 3, broadcast
    b.stratum = 2;
    b.transmit = {uint32_t(clock_at + kNtpUnixOffset + 300), 7};
    struct Case {
        const char* what;
        int from;
        SntpPacket packet;
        int64_t clock;
    };
    // The copy in server mode gets its own fraction, so its mode is the only ground for ignoring
    // it. The later packet is 60 s on and counts as new.
    SntpPacket server_mode = b, later = b;
    server_mode.flags = 0x1C;
    server_mode.transmit.fraction = 8;
    later.transmit.seconds += 60;
    const Case cases[] = {
        {"another sender", secondary, b, clock_at},
        {"a server's answer", server, server_mode, clock_at},
        {"the named server's broadcast", server, b, clock_at + 300},
        {"the same transmit time again", server, b, clock_at},
        {"a later one", server, later, clock_at + 360},
    };
    for (const Case& c : cases) {
        // Both clocks go back before each case. A repeated broadcast that was wrongly taken would
        // therefore show as +300 instead of going unnoticed. The order of the cases matters, since
        // the repeat needs the accepted one before it.
        clock_double::set_time(clock_at);
        g_Peripheral.Clock().SetGMTime(clock_at);
        send_to_board(c.from, wire(c.packet));
        sim::run_ticks(1);
        polls_to(g_done + 1);
        EXPECT_EQ(gmt(), c.clock) << c.what;
    }
    // This runs past polls 41 and 162, where a unicast client would have sent its requests.
    polls_to(200);
    EXPECT_TRUE(datagrams(server).empty()) << "a broadcast client sends no request";
}

TEST_F(Sntp, TimesAcrossThe2036WrapAreSignedDifferences) {
    own_servers();
    names("127.0.0.9");
    // 2036-02-07 06:28:10 GMT: 4 s before the NTP seconds wrap to 0.
    clock_at = int64_t(0x100000000ll) - kNtpUnixOffset - 4;
    start();
    polls_to(41);
    auto got = datagrams(server);
    ASSERT_EQ(got.size(), 1u);
    SntpPacket request;
    ASSERT_TRUE(sntp_parse(got[0].data(), got[0].size(), &request));
    EXPECT_EQ(request.transmit.seconds, 0xFFFFFFFCu);
    // The server's seconds come out as 26, far below the request's 0xFFFFFFFC. Only the 32-bit
    // difference read as signed gives +30; a plain comparison would put the server more than a
    // century behind.
    send_to_board(server, wire(answer_to(request, 30, 30, 1)));  // past the wrap
    sim::run_ticks(1);
    polls_to(42);
    EXPECT_EQ(gmt(), clock_at + 30);
}

TEST_F(Sntp, AnAddressNeedsNoLookUpAndANameOneForEachRequest) {
    uint16_t dns = hostsrv::free_port(0x7F000001u, SOCK_DGRAM);
    hostsrv::Child dnsmasq;
    std::string why = hostsrv::start_dnsmasq(dnsmasq, dns, {"/time.example/127.0.0.9", "/1time.example/127.0.0.9"});
    if (!why.empty()) GTEST_SKIP() << why;
    own_servers();
    // The map is given again with both entries, because the lookups need the board's port 53 led
    // to dnsmasq as well.
    sim::net::set_port_map({{123, port}, {53, dns}});
    g_Enet.SetDnsAddress("127.0.0.1", 0);
    names("127.0.0.9");
    start();
    polls_to(41);
    EXPECT_EQ(datagrams(server).size(), 1u);
    EXPECT_EQ(hostsrv::count(hostsrv::dnsmasq_queries(dnsmasq), "time.example"), 0);
    // A name is looked up at each request; without a second name the same
    // server is asked each time.
    names("time.example");
    polls_to(162);
    EXPECT_EQ(datagrams(server).size(), 1u);
    // The counts cover the whole dnsmasq log so far, so they grow from 1 here to 2 after the next
    // request.
    EXPECT_EQ(hostsrv::count(hostsrv::dnsmasq_queries(dnsmasq), "query[A] time.example"), 1);
    polls_to(283);
    EXPECT_EQ(datagrams(server).size(), 1u);
    EXPECT_EQ(hostsrv::count(hostsrv::dnsmasq_queries(dnsmasq), "query[A] time.example"), 2);
    // A name that merely begins with a digit is a name all the same.
    names("1time.example");
    polls_to(404);
    EXPECT_EQ(datagrams(server).size(), 1u);
    EXPECT_EQ(hostsrv::count(hostsrv::dnsmasq_queries(dnsmasq), "query[A] 1time.example"), 1);
}

TEST_F(Sntp, TheNetworkSetUpStartsTheClientOnlyWhenOnWithAFirstServer) {
    own_servers();
    struct Case {
        bool on;
        const char* primary;
        uint8_t mode;
    } cases[] = {{false, "127.0.0.9", CSNTP_Client::kModeOff}, {true, "", CSNTP_Client::kModeOff}};
    for (const Case& c : cases) {
        g_Peripheral.Clock() = CClock();
        g_Peripheral.Clock().SetSntpClientOn(c.on);
        // The second server is named in both cases, so a client that skipped the missing first one
        // would be caught by its socket.
        names(c.primary, "127.0.0.10");
        // polls_to() takes totals, so each boot needs the counters back at zero.
        g_allowed = g_done = 0;
        start();
        EXPECT_EQ(Client().Mode(), c.mode) << c.on << c.primary;
        polls_to(41);
        EXPECT_TRUE(datagrams(server).empty());
        EXPECT_TRUE(datagrams(secondary).empty());
        sim::kernel_shutdown();
        sim::net::reset();
        g_Enet = CZ5Enet();
    }
}

TEST_F(Sntp, ChronySetsABoardClock100SecondsBehind) {
    port = hostsrv::free_port(kServer, SOCK_DGRAM);
    hostsrv::Child chrony;
    std::string why = hostsrv::start_chronyd(chrony, kServer, port);
    if (!why.empty()) GTEST_SKIP() << why;
    sim::net::set_port_map({{123, port}});
    names("127.0.0.9");
    clock_at = int64_t(std::time(nullptr)) - 100;
    start();
    // Waits for chronyd's answer on the host; the stopped board clock does
    // not move while the ticks run.
    auto exchange = [&] {
        // Ticks pass much faster than host time, while chronyd answers in host time; hence the
        // very high limit. The loop ends at the first datagram.
        for (int i = 0; i < 200000 && Client().Waiting() == 0; i++) sim::run_ticks(1);
        ASSERT_EQ(Client().Waiting(), 1u) << chrony.log();
        polls_to(g_done + 1);
    };
    polls_to(40);
    EXPECT_LE(gmt(), int64_t(std::time(nullptr)) - 99);
    polls_to(41);
    exchange();
    EXPECT_TRUE(Client().LastGood());
    EXPECT_LE(std::llabs(gmt() - int64_t(std::time(nullptr))), 1);

    // The board clock is put back by 100 s so that the second exchange has something to correct.
    // Otherwise a clock left right by the first would pass without it.
    clock_double::set_time(int64_t(std::time(nullptr)) - 100);
    clock_double::set_running(false);
    polls_to(161);
    EXPECT_EQ(Client().Waiting(), 0u);
    EXPECT_LE(gmt(), int64_t(std::time(nullptr)) - 99);
    polls_to(162);
    exchange();
    EXPECT_LE(std::llabs(gmt() - int64_t(std::time(nullptr))), 1);
}
