// The network set-up: address texts, the monitor variables' warnings, the
// static start with the gateway as DNS server, and the DHCP renewal entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net_fixture.h"
#include "platform/calendar.h"
#include "xml/doc_names.h"

using namespace nettest;

TEST(AddressToLong, TheTableOfForms) {
    struct Case {
        const char* text;
        int result;
        uint8_t bytes[4];
    } cases[] = {
        {"1.2.3.4", 0, {1, 2, 3, 4}},
        {"255.255.255.255", 0, {255, 255, 255, 255}},
        {"0.0.0.0", 0, {0, 0, 0, 0}},
        {"10..1.2", 0, {10, 0, 1, 2}},  // an empty part reads as 0
        {" 1.2.3.4", 0, {1, 2, 3, 4}},  // leading blanks, as the number reader takes them
        {"1. 2.3.4", 0, {1, 2, 3, 4}},
        {"001.002.003.004", 0, {1, 2, 3, 4}},
        {"1.2.3.4 ", 1, {}},  // anything after the fourth number
        {"1.2.3.4.5", 1, {}},
        {"1.2.3", 1, {}},
        {"256.1.1.1", 1, {}},
        {"1.2.3.256", 1, {}},
        {"-1", 1, {}},
        {"-1.2.3.4", 1, {}},
        {"1.-2.3.4", 1, {}},
        {"", 1, {}},
        {"a.b.c.d", 1, {}},
        {"1,2,3,4", 1, {}},
        {"99999999999.1.1.1", 1, {}},
    };
    for (const Case& c : cases) {
        uint8_t out[4] = {9, 9, 9, 9};
        EXPECT_EQ(CZ5Enet::Address_to_long(c.text, out), c.result) << '"' << c.text << '"';
        if (c.result == 0)
            EXPECT_EQ(std::memcmp(out, c.bytes, 4), 0) << c.text;
        else  // only a valid address is stored
            EXPECT_EQ(std::memcmp(out, "\x09\x09\x09\x09", 4), 0) << c.text;
    }
    // A null text is refused like a malformed one, and the null output pointer must not be written
    // on that path.
    EXPECT_EQ(CZ5Enet::Address_to_long(nullptr, nullptr), 1);
}

// One bad variable costs only its own field: the others in the same row still take effect. A
// missing MAC, IP or mask warns like a malformed one, but a missing gateway is silent and gives 0,
// while an empty gateway text does warn.
TEST(SetAddresses, MalformedVariablesWarnAndKeepTheirFields) {
    const char* kMac = "Warning: Misformed MAC addr - Using Default\n\r";
    const char* kIp = "Warning: Misformed IP addr - Using Default\n\r";
    const char* kGip = "Warning: Misformed GIP addr - No Gateway\n\r";
    const char* kMask = "Warning: Misformed Net Mask addr - Using Default\n\r";
    struct Case {
        const char *ether, *ip, *mask, *gateway;
        std::vector<std::string> warnings;
        uint32_t address, netmask, gw;
    } cases[] = {
        {"00:10:20:0a:0b:0c", "10.0.0.5", "255.255.255.0", "10.0.0.1", {}, 0x0A000005, 0xFFFFFF00, 0x0A000001},
        {"00:10:20:0a:0b:0c", "10.0.0.5", "255.255.255.0", nullptr, {}, 0x0A000005, 0xFFFFFF00, 0},
        {nullptr, nullptr, nullptr, nullptr, {kMac, kIp, kMask}, 0xAC10C019, 0xFFFF0000, 0},
        {"00:10:20:0a:0b", "10.0.0.256", "255.255.255.0 ", "x", {kMac, kIp, kGip, kMask}, 0xAC10C019, 0xFFFF0000, 0},
        {"00:10:20:0a:0b:0c:", "10.0.0.5", "255.0.0.0", "-1", {kMac, kGip}, 0x0A000005, 0xFF000000, 0},
        {"00-10-20-0a-0b-0c", "0.0.0.0", "255.0.0.0", "", {kMac, kGip}, 0, 0xFF000000, 0},
        {"0g:10:20:0a:0b:0c", "1.2.3.4", "255.0.0.0", "1.2.3.1", {kMac}, 0x01020304, 0xFF000000, 0x01020301},
    };
    for (const Case& c : cases) {
        // A fresh object for each row, so that an expected default cannot be a value left by the
        // row before.
        CZ5Enet net;
        net_console_lines().clear();
        // The result is 1 even when all four variables are refused; the console lines are what
        // tells the cases apart. They come in the order MAC, IP, gateway, mask, which differs from
        // the parameter order.
        EXPECT_EQ(net.SetAddresses(c.ether, c.ip, c.mask, c.gateway), 1);
        EXPECT_EQ(net_console_lines(), c.warnings) << (c.ether ? c.ether : "(none)");
        EXPECT_EQ(net.ConfiguredAddress(), c.address);
        EXPECT_EQ(net.NetMask(), c.netmask);
        EXPECT_EQ(net.Gateway(), c.gw);
    }
}

TEST(CopyText, CutsToTheFieldAndNeverWritesPastIt) {
    struct Case {
        std::size_t size;
        const char* text;
        const char* kept;  // the field's text after the copy
    };
    const Case cases[] = {
        {8, "sign", "sign"}, {5, "sign", "sign"}, {4, "sign", "sig"},
        {1, "sign", ""},     {8, nullptr, ""},    {0, "sign", ""},
    };
    for (const Case& c : cases) {
        // The buffer is longer than the largest size tried, 8, so a write past the field lands on
        // an X and is seen.
        char buffer[12];
        std::memset(buffer, 'X', sizeof buffer);
        CZ5Enet::CopyText(buffer, c.size, c.text);
        // The text and its NUL, then nothing touched; no room at all: nothing.
        std::string want = c.size ? std::string(c.kept) + '\0' : std::string();
        // For size 4 the wanted bytes are "sig", a NUL and eight X's; for size 0 they are twelve
        // X's. With size 8 and "sign" the three bytes after the NUL must also stay X, so the copy
        // may not pad the field with zeros.
        want.resize(sizeof buffer, 'X');
        EXPECT_EQ(std::string(buffer, sizeof buffer), want) << "size " << c.size;
    }
}

// The second argument is the server's index. The count pointer may be null, and an index with no
// server gives an empty text rather than a null pointer, so callers can print the result directly.
TEST(DnsAddress, NoneSetGivesNoText) {
    CZ5Enet net;
    // Starting at 9 shows that the call really writes the 0.
    uint8_t count = 9;
    EXPECT_STREQ(net.GetDnsAddress(&count, 0), "");
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(net.GetDnsAddress(nullptr, 0), "");
    EXPECT_EQ(net.SetDnsAddress("10.0.0.53", 0), 0);
    EXPECT_STREQ(net.GetDnsAddress(&count, 0), "10.0.0.53");
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(net.GetDnsAddress(nullptr, 1), "");
    // A refused text returns 1 and leaves its slot empty.
    EXPECT_EQ(net.SetDnsAddress("-1", 1), 1);
    EXPECT_STREQ(net.GetDnsAddress(nullptr, 1), "");
}

TEST_F(NetSetup, AStaticStartUsesTheGatewayAsDnsServerAndSavesTheSystemFile) {
    struct tm t = {};
    // tm_year counts from 1900 and tm_mon from 0, so this is 1 June 2026, 12:00.
    t.tm_year = 126, t.tm_mon = 5, t.tm_mday = 1, t.tm_hour = 12;
    clock_at = utc_seconds(t);
    set_env("00:10:20:0a:0b:0c", "10.0.0.5", "255.255.255.0", "10.0.0.1");
    // Static, so that the lambda can store its result without a capture; the checks read it after
    // the ticks have run.
    static int up;
    boot_with([] { up = g_Enet.InitNX(); });
    sim::run_ticks(5);
    EXPECT_EQ(up, 1);
    // The host name ends in the last three bytes of the MAC address, 0a, 0b and 0c.
    EXPECT_STREQ(g_Enet.hostName, "qnvt0a0b0c");
    EXPECT_STREQ(g_Enet.GetIPAddress(), "10.0.0.5");
    EXPECT_STREQ(g_Enet.GetDnsAddress(nullptr, 0), "10.0.0.1");
    EXPECT_EQ(g_Enet.dnsCreated, 1);
    EXPECT_EQ(g_Enet.dhcpInUse, 0);
    EXPECT_EQ(g_Enet.Ip().nx_ip_gateway_address, 0x0A000001u);
    const auto& files = docstore::mem::flash();
    auto it = files.find(docname::kSystem);
    ASSERT_NE(it, files.end());
    // The saved element carries the gateway again as the primary server, and a renewal time of 0
    // because no lease is in use.
    EXPECT_NE(it->second.data.find("<ADDR dhcp=\"qnvt0a0b0c\" ip=\"10.0.0.5\" pri=\"10.0.0.1\" rtime=\"0\"/>"),
              std::string::npos)
        << it->second.data;
}

TEST_F(NetSetup, WithoutDataRelocationThereIsNoNetwork) {
    static int up;
    boot([] {
        scenario::spawn("Comm Tasks", 10, 10, [] {
            // Only the data relocation bit of the machine state register is cleared, in the same
            // thread and just before InitNX, which must then return 0 and leave the network down.
            ppc_mtmsr(ppc_mfmsr() & ~MSR_DR);
            up = g_Enet.InitNX();
        });
    });
    sim::run_ticks(2);
    EXPECT_EQ(up, 0);
    EXPECT_FALSE(g_Enet.NetworkUp());
}

TEST_F(NetSetup, TheRenewalIsOneScheduleEntryAndNeedsAValidClock) {
    struct tm t = {};
    // One minute before the year ends, so that a renewal 300 s later has to carry into the next
    // day, month and year.
    t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59;
    clock_at = utc_seconds(t);
    static int32_t renew[4];
    static int entries[2];
    boot_with([] {
        const uint8_t zero[4] = {0, 0, 0, 0};
        // The base is read once; the differences below hold because the whole body runs within the
        // same clock second.
        int64_t base = clock_double::seconds_now();
        g_Enet.SetRenewTime(zero);  // a T1 of 0: a minute from now, and a retry
        renew[0] = g_Enet.GetRenewTimeStamp() - int32_t(base);
        renew[1] = g_Enet.dhcpRetry;
        // Clearing the retry flag undoes the effect of the zero T1, so the next renewal is not
        // treated as a retry.
        g_Enet.dhcpRetry = 0;
        // The four bytes are read most significant first: 1 x 65,536 + 0x51 x 256 + 0x80 = 86,400.
        const uint8_t day[4] = {0, 1, 0x51, 0x80};  // 86,400 s
        g_Enet.SetRenewTime(day);
        renew[2] = g_Enet.GetRenewTimeStamp() - int32_t(base);
        g_Enet.StartDHCPRenewEvent();
        g_Enet.StartDHCPRenewEvent();
        // Two starts in a row must leave one entry, and so must the retry below, or each renewal
        // would add to the schedule.
        entries[0] = g_ScheduleManager.Schedule().GetSize();
        g_Enet.dhcpRetry = 1;  // a failure: renewal in 300 s
        g_Enet.StartDHCPRenewEvent();
        renew[3] = g_Enet.GetRenewTimeStamp() - int32_t(base);
        entries[1] = g_ScheduleManager.Schedule().GetSize();
    });
    sim::run_ticks(2);
    EXPECT_EQ(renew[0], 60);
    EXPECT_EQ(renew[1], 1);
    EXPECT_EQ(renew[2], 86400);
    EXPECT_EQ(renew[3], 300);
    EXPECT_EQ(entries[0], 1);
    EXPECT_EQ(entries[1], 1);
    CScheduleEntry* e = g_ScheduleManager.Schedule().GetEntry(uint8_t(0));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->action, 22);
    EXPECT_EQ(e->trigger, 1);
    EXPECT_EQ(e->owner, 1);
    // 300 s after 31 December 2026 23:59 local time, in the same scale.
    EXPECT_EQ(e->time.startYear, 127);
    // Months count from 0, so this is January; 23:59 plus five minutes gives 00:04 on the 1st.
    EXPECT_EQ(e->time.startMonth, 0);
    EXPECT_EQ(e->time.startDay, 1);
    EXPECT_EQ(e->time.startHour, 0);
    EXPECT_EQ(e->time.startMinute, 4);
    EXPECT_EQ(e->time.stopDay, 2);  // a day to fire in
    EXPECT_EQ(e->time.weekdays, 0xFF);
    EXPECT_EQ(e->time.days, 0xFFFFFFFFu);
    EXPECT_EQ(e->time.months, 0xFFFF);
}

TEST_F(NetSetup, BeforeTheClockIsSetNoRenewalIsScheduled) {
    clock_at = 0;  // 1970
    boot_with([] {
        // A stamp other than 0 is stored first, so that the 0 read afterwards proves that the
        // start cleared it.
        g_Enet.SetRenewTimeStamp(12345);
        g_Enet.StartDHCPRenewEvent();
    });
    sim::run_ticks(2);
    EXPECT_EQ(g_Enet.GetRenewTimeStamp(), 0);
    EXPECT_EQ(g_ScheduleManager.Schedule().GetSize(), 0);
    EXPECT_NE(clock_double::console().find("need to set time\n"), std::string::npos);
}
