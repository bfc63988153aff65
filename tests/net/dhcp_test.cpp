// DHCP on loopback with the test as the server: the firmware's client
// talks to 127.0.0.1 through the port map (67 and 68), so every exchange is
// seen and answered here, in simulated time.
#include <gtest/gtest.h>

#include <cstring>

#include "dhcp_wire.h"
#include "net_fixture.h"
#include "platform/calendar.h"
#include "xml/doc_names.h"

using namespace nettest;
namespace dhcp = sim::net::dhcp;

namespace {

// Both are plain numbers with the first address byte on top; put32 turns them into network order.
constexpr uint32_t kLease = 0x0A4D003C;   // 10.77.0.60
constexpr uint32_t kServer = 0x0A4D0001;  // 10.77.0.1

// The server side of the exchange. take has to find a request before answer is called, because the
// reply is built from the last entry of seen.
struct Server {
    int fd = -1;
    uint16_t client_port = 0;
    std::vector<std::vector<uint8_t>> seen;

    uint8_t type_of(const std::vector<uint8_t>& m) const {
        const uint8_t* v;
        size_t len;
        // The fixed header is 236 bytes and the magic cookie 4, so options start at 240. Option 53
        // is the message type; a short message or one without it gives 0, which is no DHCP type.
        if (m.size() < 240 || !dhcp::find_option(m.data() + 240, m.size() - 240, 53, &v, &len)) return 0;
        return v[0];
    }
    std::string option_text(const std::vector<uint8_t>& m, uint8_t code) const {
        const uint8_t* v;
        size_t len;
        // An absent option and an empty one both give an empty string.
        if (m.size() < 240 || !dhcp::find_option(m.data() + 240, m.size() - 240, code, &v, &len)) return "";
        return std::string(reinterpret_cast<const char*>(v), len);
    }
    // The requests that came since the last look, by message type.
    std::vector<uint8_t> take() {
        std::vector<uint8_t> types;
        // Drains the socket: the result covers only the new messages, while seen keeps them all
        // from the start of the test.
        for (auto& m : datagrams(fd)) {
            types.push_back(type_of(m));
            seen.push_back(m);
        }
        return types;
    }
    void answer(uint8_t type, bool renewal, uint32_t t1) {
        const std::vector<uint8_t>& req = seen.back();
        std::vector<uint8_t> r;
        r.reserve(400);
        // Copying the request's header carries over its transaction id and hardware address, by
        // which a client knows the reply as its own. The request must be at least 236 bytes long.
        for (size_t i = 0; i < 236; i++) r.push_back(req[i]);
        // Operation 2 marks a reply.
        r[0] = 2;
        // Takes an offset and not a pointer, because r grows between calls.
        auto put32 = [&](size_t at, uint32_t v) {
            r[at] = uint8_t(v >> 24), r[at + 1] = uint8_t(v >> 16), r[at + 2] = uint8_t(v >> 8), r[at + 3] = uint8_t(v);
        };
        // Offset 16 is the header field for the address given to the client.
        put32(16, kLease);
        auto opt32 = [&](uint8_t code, uint32_t v) {
            r.push_back(code);
            r.push_back(4);
            r.resize(r.size() + 4);
            put32(r.size() - 4, v);
        };
        // The cookie, followed by option 53 with a length of 1 and the message type.
        const uint8_t cookie[] = {99, 130, 83, 99, 53, 1, type};
        for (uint8_t b : cookie) r.push_back(b);
        // Option 54 names the server, 1 the subnet mask and 3 the router.
        opt32(54, kServer);
        opt32(1, 0xFFFFFF00);
        opt32(3, kServer);
        // Option 6 holds two DNS servers of four bytes each, hence the length of 8.
        r.push_back(6);
        r.push_back(8);
        r.resize(r.size() + 8);
        put32(r.size() - 8, kServer);
        put32(r.size() - 4, kServer + 1);
        opt32(51, 7200);
        // Option 58 is the renewal time. Leaving it out is how a test gets a lease without one.
        if (renewal) opt32(58, t1);
        r.push_back(255);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(client_port);
        ::sendto(fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
};

class Dhcp : public NetSetup {
protected:
    Server server;
    void SetUp() override {
        NetSetup::SetUp();
        uint16_t sp = 0;
        server.fd = host_udp(&sp);
        server.client_port = free_udp_port();
        // Has to be in place before the boot, so that the client's port 67 leads to this socket
        // and its port 68 to the port that answer sends to.
        sim::net::set_port_map({{67, sp}, {68, server.client_port}});
        // A clock well past 1970, because a renewal is not scheduled while the clock is unset.
        struct tm t = {};
        t.tm_year = 126, t.tm_mon = 5, t.tm_mday = 1, t.tm_hour = 12;
        clock_at = utc_seconds(t);
        set_env("00:10:20:0a:0b:0c", "0.0.0.0", "255.255.0.0", "");
    }
    void TearDown() override {
        // The network goes down before the socket it may still be sending to is closed.
        NetSetup::TearDown();
        ::close(server.fd);
    }
    // Boots, sees the DISCOVER, offers, sees the REQUEST, acknowledges.
    void bind_lease(bool renewal, uint32_t t1) {
        boot_with([] { g_Enet.InitNX(); });
        sim::run_ticks(20);
        // The whole list is compared, so a repeated DISCOVER fails too. A failed ASSERT leaves
        // only this helper, and the calling test goes on.
        ASSERT_EQ(server.take(), std::vector<uint8_t>{dhcp::kDiscover});
        server.answer(dhcp::kOffer, renewal, t1);
        sim::run_ticks(20);
        ASSERT_EQ(server.take(), std::vector<uint8_t>{dhcp::kRequest});
        server.answer(dhcp::kAck, renewal, t1);
        // At 100 ticks a second this is 6 seconds, which is why the tests allow the remaining time
        // to be up to 10 seconds short.
        sim::run_ticks(600);
    }
    std::string system_file() {
        auto it = docstore::mem::flash().find(docname::kSystem);
        return it == docstore::mem::flash().end() ? "" : it->second.data;
    }
    // Counts the entries instead of looking for one, so a renewal that adds a second entry is
    // noticed.
    int refresh_entries() {
        int n = 0;
        CSchedule& s = g_ScheduleManager.Schedule();
        for (int i = 0; i < s.GetSize(); i++)
            if (s.GetEntry(uint8_t(i))->action == 22) n++;
        return n;
    }
};

}  // namespace

TEST_F(Dhcp, ALeaseIsBoundSavedAndRenewedByOneScheduleEntry) {
    bind_lease(true, 1800);
    EXPECT_EQ(g_Enet.dhcpInUse, 1);
    // The DISCOVER names the sign by its station address.
    EXPECT_EQ(server.option_text(server.seen[0], 12), "qnvt0a0b0c");
    EXPECT_STREQ(g_Enet.GetIPAddress(), "10.77.0.60");
    EXPECT_STREQ(g_Enet.GetDnsAddress(nullptr, 0), "10.77.0.1");
    EXPECT_STREQ(g_Enet.GetDnsAddress(nullptr, 1), "10.77.0.2");
    EXPECT_EQ(g_Enet.dhcpRetry, 0);
    int64_t due = g_Enet.GetRenewTimeStamp() - clock_double::seconds_now();
    EXPECT_GT(due, 1790);
    EXPECT_LE(due, 1800);
    std::string sys = system_file();
    EXPECT_NE(
        sys.find("ip=\"10.77.0.60\" pri=\"10.77.0.1\" rtime=\"" + std::to_string(g_Enet.GetRenewTimeStamp()) + "\""),
        std::string::npos)
        << sys;
    EXPECT_EQ(refresh_entries(), 1);

    // The schedule's refresh renews the lease with the same server.
    static bool done;
    // Static, so that the lambda can set it without a capture; reset here because it outlives a
    // single run of the test.
    done = false;
    // The refresh waits for the server's answer, so it runs on its own thread while the test plays
    // the server.
    scenario::spawn("Schedule Task", 12, 12, [] {
        g_Enet.DHCPRefresh();
        done = true;
    });
    sim::run_ticks(20);
    EXPECT_EQ(server.take(), std::vector<uint8_t>{dhcp::kRequest});
    server.answer(dhcp::kAck, true, 3600);
    sim::run_ticks(100);
    EXPECT_TRUE(done);
    due = g_Enet.GetRenewTimeStamp() - clock_double::seconds_now();
    // The new renewal time of 3600 has replaced the old 1800.
    EXPECT_GT(due, 3590);
    EXPECT_EQ(refresh_entries(), 1);
}

TEST_F(Dhcp, ARenewalTimeOfZeroRenewsAfterAMinute) {
    bind_lease(true, 0);
    int64_t due = g_Enet.GetRenewTimeStamp() - clock_double::seconds_now();
    EXPECT_GT(due, 50);
    EXPECT_LE(due, 60);
    EXPECT_EQ(refresh_entries(), 1);
}

TEST_F(Dhcp, NoRenewalTimeSaysSoAndStartsOverFiveMinutesLater) {
    bind_lease(false, 0);
    EXPECT_NE(clock_double::console().find("failed to retrieve renewal time-"), std::string::npos)
        << clock_double::console();
    EXPECT_EQ(g_Enet.dhcpRetry, 1);
    int64_t due = g_Enet.GetRenewTimeStamp() - clock_double::seconds_now();
    EXPECT_GT(due, 290);
    EXPECT_LE(due, 300);
    // The refresh entry's time: the client is stopped and a new DISCOVER goes out.
    static int64_t at;
    at = g_Enet.GetRenewTimeStamp();
    // Plays the schedule: sleeps until the saved time and then refreshes.
    scenario::spawn("Schedule Task", 12, 12, [] {
        while (clock_double::seconds_now() < at) tx_thread_sleep(100);
        g_Enet.DHCPRefresh();
    });
    sim::run_ticks(100 * 300);
    // A DISCOVER and not a REQUEST: the old lease is not renewed but asked for from the beginning.
    EXPECT_EQ(server.take(), std::vector<uint8_t>{dhcp::kDiscover});
}

TEST_F(Dhcp, ARefreshTheServerIgnoresEndsWithinSecondsAndRetries) {
    bind_lease(true, 1800);
    static ULONG took;
    took = 0;
    scenario::spawn("Schedule Task", 12, 12, [] {
        ULONG start = tx_time_get();
        g_Enet.DHCPRefresh();
        took = tx_time_get() - start;
    });
    sim::run_ticks(CZ5Enet::kRefreshAddressWait + 100);
    ASSERT_FALSE(server.seen.empty());
    EXPECT_EQ(server.take().front(), dhcp::kRequest);  // asked, never answered
    // took stays 0 until DHCPRefresh returns, so this also shows that the call came back.
    EXPECT_GT(took, 0u);
    EXPECT_LE(took, CZ5Enet::kRefreshAddressWait + 20);
    EXPECT_EQ(g_Enet.dhcpRetry, 1);
    EXPECT_NE(clock_double::console().find("address failed-"), std::string::npos);
    int64_t due = g_Enet.GetRenewTimeStamp() - clock_double::seconds_now();
    EXPECT_GT(due, 250);  // tried again five minutes on
    EXPECT_EQ(refresh_entries(), 1);
}

TEST_F(Dhcp, ARenewalWaitingForTheClockIsScheduledOnceTheClockIsSet) {
    // Replaces the time set in SetUp, and must come before bind_lease boots the client.
    clock_at = 0;  // the board clock is not set: 1970
    bind_lease(true, 1800);
    EXPECT_EQ(refresh_entries(), 0);
    EXPECT_NE(clock_double::console().find("need to set time\n"), std::string::npos);
    struct tm t = {};
    t.tm_year = 126, t.tm_mon = 5, t.tm_mday = 1, t.tm_hour = 12;
    clock_double::set_time(utc_seconds(t));
    // 61 seconds, so one of the looks at the clock falls inside.
    sim::run_ticks(6100);  // thread 0 looks at the clock every minute
    EXPECT_EQ(refresh_entries(), 1);
}
