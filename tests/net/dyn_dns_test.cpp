// The dynamic-DNS update and the router check against a python3 web server
// that records what it is asked (tests/net/http_recorder.py), with dnsmasq
// naming both services; and the update log's rules on the monitor's flash.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "host_servers.h"
#include "net/dyn_dns_settings.h"
#include "net/dyn_dns_text.h"
#include "net/http_get_start.h"
#include "net/net_log.h"
#include "net_fixture.h"
#include "peripherals/peripheral.h"
#include "platform/calendar.h"
#include "platform/monitor.h"
#include "sim_host.h"
#include "sim_monitor.h"
#include "xml/doc_names.h"

#ifndef HTTP_RECORDER
#error HTTP_RECORDER names the recording web server
#endif

using namespace nettest;

namespace {

// Work for the booted thread. run() appends a step and the thread calls g_steps[g_next], so g_next
// equal to the size means that nothing is waiting or running.
std::vector<std::function<void()>> g_steps;
size_t g_next = 0;

// Returns the whole file, its unwritten bytes included. A missing file gives "(none)", which the
// tests can tell from a file that exists but holds no record.
std::string ip_log() {
    tfshdr* h = mon_tfsstat(dyndns::kLogFile);
    if (!h) return "(none)";
    return std::string(reinterpret_cast<const char*>(tfs::data(h)), tfs::size(h));
}
// The written part of the log (up to its first 0xFF).
std::string ip_log_text() {
    // With no 0xFF in it, find() gives npos and substr() keeps the whole string, so "(none)" also
    // passes through unchanged.
    std::string s = ip_log();
    return s.substr(0, s.find('\xFF'));
}
// Makes the file at its full size first and then writes the text into it in place, so its size is
// `size` however short the text is. It must return void for the ASSERT macros, and a failed one
// leaves this helper, not the calling test.
void make_ip_log(const std::string& text, int size = dyndns::kLogSize) {
    mon_tfsunlink(dyndns::kLogFile);
    ASSERT_EQ(mon_tfsadd(dyndns::kLogFile, nullptr, "i", nullptr, size), 0);
    if (!text.empty()) {
        ASSERT_EQ(
            mon_tfsipmod(dyndns::kLogFile, reinterpret_cast<const unsigned char*>(text.data()), -1, int(text.size())),
            0);
    }
}
// Reads as empty once the entry is erased, which the answer table uses to show that a case logged
// nothing.
std::string event_log() { return docstore::mem::flash()[docname::kLog].data; }

// An empty flash for each test: the program's small one would fill with the
// 20,000-byte logs the tests make and drop. The monitor is powered on again
// over the same data folder without its flash image, with the same stand-ins.
void fresh_flash() {
    std::vector<std::pair<int, mon::Service>> standIns;
    for (int c : {mon::kGetTime, mon::kSetTime, mon::kEnaDs, mon::kWatchdog, mon::kPrintf})
        standIns.push_back({c, sim::monitor::override_service(c, nullptr)});
    sim::monitor::power_off();
    std::remove((sim::data_dir() + "/tfs.img").c_str());
    sim::monitor::Settings settings;
    settings.console = "none";
    // 262,144 bytes, which by size alone is room for thirteen logs of 20,000 bytes.
    settings.flash_bytes = 256u * 1024u;
    sim::monitor::power_on(settings);
    for (const auto& [code, fn] : standIns) sim::monitor::override_service(code, fn);
    monConnect();
}

class DynDnsBase : public NetSetup {
protected:
    void SetUp() override {
        fresh_flash();
        NetSetup::SetUp();
        g_Peripheral.Clock() = CClock();
        g_Peripheral.Clock().EnableDaylightSavings(false);
        // tm_year counts from 1900 and tm_mon from 0, so this is 1 March 2026, 12:00, or
        // 1772366400 seconds. The clock is then stopped there, so a test can predict the time in a
        // log record to the second.
        struct tm t = {};
        t.tm_year = 126, t.tm_mon = 2, t.tm_mday = 1, t.tm_hour = 12;
        clock_at = utc_seconds(t);
        clock_double::set_time(clock_at);
        clock_double::set_running(false);
        mon_tfsunlink(dyndns::kLogFile);
    }
    void TearDown() override {
        NetSetup::TearDown();
        mon_tfsunlink(dyndns::kLogFile);
        g_Peripheral.Clock() = CClock();
    }
};

// The update log's rules need no network.
using UpdateLog = DynDnsBase;

TEST(UpdateLogRecord, TheLastWholeRecordOfTheWrittenPart) {
    struct Case {
        const char* what;
        std::string text;
        dyndns::LogRecord result;
        const char* address;
        int64_t seconds;
    } cases[] = {
        {"one", "127.0.0.5&1772366400\n\r", dyndns::LogRecord::Found, "127.0.0.5", 1772366400},
        {"the last of two", "127.0.0.9&5\n\r10.0.0.1&77\n\r", dyndns::LogRecord::Found, "10.0.0.1", 77},
        {"before the unwritten part",
         "1.2.3.4&9\n\r\xFF\xFF"
         "5.6.7.8&1\n\r",
         dyndns::LogRecord::Found, "1.2.3.4", 9},
        {"empty", "", dyndns::LogRecord::None, "", 0},
        {"unwritten", "\xFF\xFF\xFF", dyndns::LogRecord::None, "", 0},
        {"cut in its time", "127.0.0.5&17", dyndns::LogRecord::None, "", 0},
        {"cut after its line feed", "127.0.0.5&17\n", dyndns::LogRecord::None, "", 0},
        {"no '&'", "127.0.0.5 17\n\r", dyndns::LogRecord::Malformed, "", 0},
        {"no time", "127.0.0.5&\n\r", dyndns::LogRecord::Malformed, "", 0},
        {"no address", "&17\n\r", dyndns::LogRecord::Malformed, "", 0},
        {"letters in the time", "127.0.0.5&1x\n\r", dyndns::LogRecord::Malformed, "", 0},
        {"a long address", "127.000.000.0005&1\n\r", dyndns::LogRecord::Malformed, "", 0},
        {"a zero byte in the address", std::string("127.0.0.5\0x&1\n\r", 15), dyndns::LogRecord::Malformed, "", 0},
        {"40 bytes without '&'", std::string(40, '1') + "\n\r", dyndns::LogRecord::Malformed, "", 0},
    };
    for (const Case& c : cases) {
        // Room for 15 characters and the terminator, the longest dotted address.
        // "127.000.000.0005" has 16 characters and so has to be turned down.
        char address[16] = {};
        int64_t seconds = 0;
        auto r =
            dyndns::LastLogRecord(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), address, &seconds);
        EXPECT_EQ(int(r), int(c.result)) << c.what;
        // The outputs are compared for Found only; the "" and 0 in the other rows are fillers.
        if (r == dyndns::LogRecord::Found) {
            EXPECT_STREQ(address, c.address) << c.what;
            EXPECT_EQ(seconds, c.seconds) << c.what;
        }
    }
}

TEST_F(UpdateLog, TheLastRecordDecidesWhetherAnUpdateIsDue) {
    const uint8_t here[4] = {127, 0, 0, 5}, there[4] = {127, 0, 0, 9};
    std::memcpy(g_Enet.lastLeasedAddress, here, 4);
    // The older record names another address and a time long past. If it were the one used, the
    // "fresh" case below would report an update as due.
    make_ip_log("127.0.0.9&5\n\r127.0.0.5&" + std::to_string(clock_at) + "\n\r");
    struct Case {
        const char* what;
        // Seconds added to clock_at, the time in the last record. The two old cases stand on
        // either side of the age limit: 2,418,999 is still fresh and 2,419,001 is due.
        int64_t age;
        const uint8_t* address;
        int needed;
    } cases[] = {
        {"fresh", 0, here, 0},
        {"2,418,999 s old", 2418999, here, 0},
        {"2,419,001 s old", 2419001, here, 1},
        {"another address", 0, there, 1},
    };
    for (const Case& c : cases) {
        clock_double::set_time(clock_at + c.age);
        clock_double::set_running(false);
        std::memcpy(g_Enet.lastLeasedAddress, c.address, 4);
        EXPECT_EQ(g_Enet.IsDynDnsUpdateNeeded(), c.needed) << c.what;
    }
    std::memcpy(g_Enet.lastLeasedAddress, here, 4);
    clock_double::set_time(clock_at);
    clock_double::set_running(false);
    // A blank in place of the '&' makes the record malformed. That must lead to an update and a
    // message in the event log, not to silence.
    make_ip_log("127.0.0.5 17\n\r");
    EXPECT_EQ(g_Enet.IsDynDnsUpdateNeeded(), 1);
    EXPECT_NE(event_log().find("Error, IP_Log-Please Delete file"), std::string::npos);
    // The same address and time as the "fresh" case, which needed no update, so only the file's
    // size can explain the different result.
    make_ip_log("127.0.0.5&" + std::to_string(clock_at) + "\n\r", 4096);
    EXPECT_EQ(g_Enet.IsDynDnsUpdateNeeded(), 1);  // another size counts as none
    mon_tfsunlink(dyndns::kLogFile);
    EXPECT_EQ(g_Enet.IsDynDnsUpdateNeeded(), 1);
}

class DynDns : public DynDnsBase {
protected:
    hostsrv::Child dnsmasq, web;
    // Read end for line(). It stays -1 when SetUp() skips before the server is started, and
    // TearDown() then has nothing to close.
    int answers = -1;  // the web server's "answered" lines
    // Bytes read past the last line returned, kept for the next call of line().
    std::string pending;
    // The client's port on the last connection whose answer was awaited. A different port tells
    // run() that a new connection has begun.
    UINT lastPort = 0;

    void SetUp() override {
        DynDnsBase::SetUp();
        // The queue is global and outlives a test, so a step left by the test before would
        // otherwise run in this one's thread.
        g_steps.clear();
        g_next = 0;
        uint16_t dns = hostsrv::free_port(0x7F000001u, SOCK_DGRAM);
        std::string why = hostsrv::start_dnsmasq(dnsmasq, dns,
                                                 {std::string("/") + dyndns::kUpdateHost + "/127.0.0.1",
                                                  std::string("/") + dyndns::kCheckHost + "/127.0.0.1"});
        if (!why.empty()) GTEST_SKIP() << why;
        if (!hostsrv::have("python3")) GTEST_SKIP() << "python3 is not installed";
        uint16_t http = hostsrv::free_port(0x7F000001u, SOCK_STREAM);
        // Written before the server starts, so the file is there for its first request.
        set_answers(200, "", 200, "good 127.0.0.5");
        ASSERT_TRUE(web.spawn({"python3", HTTP_RECORDER, std::to_string(http), web.dir}, &answers));
        // Also takes "ready" off the pipe, so that the next line run() reads is an "answered".
        ASSERT_EQ(line(), "ready") << web.log();
        sim::net::set_port_map({{53, dns}, {80, http}});
        set_env("00:10:20:0a:0b:0c", "127.0.0.5", "255.0.0.0", "");
        g_Enet.SetDnsAddress("127.0.0.1", 0);
        boot_with([] {
            g_Enet.InitNX();
            for (;;) {
                if (g_next < g_steps.size()) {
                    g_steps[g_next]();
                    // The index goes up only after the step has returned. Raised earlier, run()
                    // would see the step as done while its request was still under way.
                    g_next++;
                } else {
                    // Gives up the processor for a tick while there is no step, so the other
                    // threads can run.
                    tx_thread_sleep(1);
                }
            }
        });
        // Gives the booted thread time for InitNX(), which has to come before the account fields
        // are written.
        sim::run_ticks(2);
        g_Enet.updateUser[0] = 0;  // set after InitNX: thread 1 is not started
        CZ5Enet::CopyText(g_Enet.updateHost, sizeof g_Enet.updateHost, "sign.example");
        CZ5Enet::CopyText(g_Enet.updateUser, sizeof g_Enet.updateUser, "user");
        CZ5Enet::CopyText(g_Enet.updatePassword, sizeof g_Enet.updatePassword, "pass");
    }
    void TearDown() override {
        DynDnsBase::TearDown();
        if (answers >= 0) ::close(answers);
    }
    // Returns the next line without its line feed. If a read brings "answered\nans", the call
    // gives "answered" and leaves "ans" in `pending`. A wait of 10 seconds without data gives
    // "(nothing)" and a closed pipe gives "(closed)", so a failed comparison shows which it was.
    std::string line() {
        for (;;) {
            size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string l = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return l;
            }
            pollfd p{answers, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return "(nothing)";
            char b[256];
            ssize_t n = ::read(answers, b, sizeof b);
            if (n <= 0) return "(closed)";
            pending.append(b, size_t(n));
        }
    }
    // The texts go into the JSON as they are, so they must hold no quote, backslash or line break.
    // The stream closes on return, so the file is complete before the next step runs.
    void set_answers(int checkStatus, const std::string& check, int updateStatus, const std::string& update) {
        std::ofstream f(web.dir + "/answers.json");
        f << "{\"check\": [" << checkStatus << ", \"" << check << "\"], \"update\": [" << updateStatus << ", \""
          << update << "\"]}";
    }
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        std::istringstream in(hostsrv::read_file(web.dir + "/requests"));
        for (std::string l; std::getline(in, l);) {
            // One JSON string per line: only \r, \n, \" and \\ occur.
            std::string s;
            // Starts at 1 and stops before the last character to drop the enclosing quotes. After
            // a backslash, ++i takes the next character too, so the second half of an escaped
            // backslash is not read as the start of another escape.
            for (size_t i = 1; i + 1 < l.size(); i++) {
                if (l[i] == '\\') {
                    char c = l[++i];
                    s += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
                } else {
                    s += l[i];
                }
            }
            out.push_back(s);
        }
        return out;
    }
    // Runs `f` on the "Comm Tasks" thread; while the web client waits for
    // an answer, waits on the host for the server to have sent it.
    void run(std::function<void()> f) {
        g_steps.push_back(std::move(f));
        // The bound keeps a step that never returns from hanging the test; the check after the
        // loop then fails.
        for (int i = 0; i < 20000 && g_next < g_steps.size(); i++) {
            sim::run_ticks(1);
            NX_TCP_SOCKET& s = g_Enet.updateClient.nx_http_client_socket;
            // The server works in real time while ticks pass only in run_ticks(). Without this
            // wait the ticks could run ahead of the server and use up the client's time limit.
            // Comparing the port makes it one wait per connection.
            if (s.nx_tcp_socket_state == NX_TCP_ESTABLISHED && s.nx_tcp_socket_port != lastPort) {
                lastPort = s.nx_tcp_socket_port;
                ASSERT_EQ(line(), "answered");
            }
        }
        ASSERT_EQ(g_next, g_steps.size());
    }
};

// Depends on the host name, user and password set in DynDns::SetUp() and on the board's address
// there; a change to either side needs the other changed too.
const char* kUpdateHead =
    "GET /nic/update?system=dyndns&hostname=sign.example&myip=127.0.0.5&wildcard=NOCHG HTTP/1.0 \r\n"
    "Host: members.ddns.example\r\n"
    "Authorization: Basic dXNlcjpwYXNz\r\n"
    "User-Agent: Z5 Firmware/3.11 Quennix INC";

}  // namespace

TEST_F(DynDns, TheStartSendsTheUpdateAndRecordsIt) {
    static int result;
    run([] { result = g_Enet.DYN_DNS_Server_Request(); });
    EXPECT_EQ(result, 1);
    ASSERT_EQ(requests(), std::vector<std::string>{kUpdateHead});
    std::string log = ip_log();
    ASSERT_EQ(log.size(), 20000u) << event_log();
    std::string record = "127.0.0.5&" + std::to_string(clock_at) + "\n\r";
    EXPECT_EQ(log.substr(0, record.size()), record);
    // The rest of the 20,000 bytes must still be 0xFF, since later records are written into that
    // space.
    EXPECT_EQ(log.find_first_not_of('\xFF', record.size()), std::string::npos);
    EXPECT_EQ(g_Enet.updateServer, 0x7F000001u);
    // Done for now; a second start reuses the client and sends nothing.
    run([] { result = g_Enet.DYN_DNS_Server_Request(); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_EQ(event_log().find("CLIENT CREATE"), std::string::npos);
}

TEST_F(DynDns, TheAnswerTable) {
    static int result;
    run([] { result = g_Enet.DYN_DNS_Server_Request(); });
    ASSERT_EQ(result, 1);
    // Each record is 13 bytes, so the loop stops at 1,538 records, or 19,994 bytes. The 6 bytes
    // left cannot take the new 22-byte record, and the log has to begin again with that record
    // alone.
    std::string full;
    while (full.size() + 13 <= 19995) full += "127.0.0.5&1\n\r";
    const std::string fresh = "127.0.0.5&" + std::to_string(clock_at) + "\n\r";
    // The rows show that "good" and "nochg" both leave a record although only "good" returns 1,
    // that "goodness" passes because its beginning matches, and that the refusals leave no file,
    // so an update stays due.
    struct Case {
        int status;
        const char* body;
        std::string logBefore;  // "IP_LOG.dat" before; "-" none
        int result;
        const char* logged;  // "" nothing
        std::string logAfter;
    } cases[] = {
        {200, "good 127.0.0.5", "-", 1, "", fresh},
        {200, "goodness", "-", 1, "", fresh},
        {200, "nochg 127.0.0.5", "-", 0, "NO_CHANGE_ABUSE", fresh},
        {200, "good", full, 1, "", fresh},
        {200, "nochg", full, 0, "NO_CHANGE_ABUSE", fresh},
        {401, "badauth", "-", 0, "badauth", "(none)"},
        {200, "nohost", "-", 0, "nohost", "(none)"},
        {200, "unknown", "-", 0, "GET ERROR-0", "(none)"},
        {401, "", "-", 0, "GET_START ERROR-226", "(none)"},
    };
    for (const Case& c : cases) {
        set_answers(200, "", c.status, c.body);
        if (c.logBefore == "-")
            mon_tfsunlink(dyndns::kLogFile);
        else
            make_ip_log(c.logBefore);
        // Cleared for each case, so a message found below cannot come from the case before.
        docstore::mem::flash().erase(docname::kLog);
        run([] { result = g_Enet.DYN_DNS_Update(); });
        EXPECT_EQ(result, c.result) << c.body;
        if (c.logged[0])
            EXPECT_NE(event_log().find(c.logged), std::string::npos) << c.body << ": " << event_log();
        else
            EXPECT_EQ(event_log(), "") << c.body;
        EXPECT_EQ(c.logAfter == "(none)" ? ip_log() : ip_log_text(), c.logAfter) << c.body;
        EXPECT_EQ(requests().back(), kUpdateHead);
    }
    EXPECT_EQ(g_Enet.updateClient.nx_http_client_state, NX_HTTP_CLIENT_READY);
    // Every packet is back in the pool after nine answers, the refused ones included, so no path
    // through the update keeps one.
    EXPECT_EQ(g_Enet.mainPool.nx_packet_pool_available, g_Enet.mainPool.nx_packet_pool_total);
}

TEST_F(DynDns, TheCheckServiceGivesThePublicAddressTheUpdateSends) {
    g_Enet.routerCheck = 1;
    set_answers(200, "<html><body><p>Current IP Address: 127.0.0.7</p></body></html>", 200, "good");
    static int result;
    run([] { result = g_Enet.DYN_DNS_Server_Request(); });
    EXPECT_EQ(result, 1);
    auto r = requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0],
              "GET http://checkip.ddns.example/ HTTP/1.0 \r\nHost: members.ddns.example\r\n"
              "Authorization: Basic eDp4\r\nUser-Agent: Z5 Firmware/3.11 Quennix INC");
    EXPECT_NE(r[1].find("&myip=127.0.0.7&"), std::string::npos) << r[1];
    EXPECT_EQ(ip_log_text(), "127.0.0.7&" + std::to_string(clock_at) + "\n\r");

    // A page without a well-formed address keeps the address known.
    for (const char* page : {"Current IP Address: 999.0.0.7</p>", "Current IP Address: 127.0.0.8", "nothing here"}) {
        set_answers(200, page, 200, "good");
        docstore::mem::flash().erase(docname::kLog);
        run([] { result = g_Enet.GetRouterAddress(); });
        EXPECT_EQ(result, 0) << page;
        EXPECT_EQ(netlog::Join(g_Enet.lastLeasedAddress), 0x7F000007u) << page;
        EXPECT_NE(event_log().find("Router Address Error"), std::string::npos) << page;
    }
    EXPECT_EQ(g_Enet.mainPool.nx_packet_pool_available, g_Enet.mainPool.nx_packet_pool_total);
}

TEST_F(DynDns, AccountsAndNamesThatWouldBreakTheRequestAreRefused) {
    static int result;
    run([] { result = g_Enet.DYN_DNS_Server_Request(); });
    ASSERT_EQ(result, 1);
    size_t sent = requests().size();
    // One less than the field's size leaves room for the terminator, so CopyText() has nothing to
    // cut off.
    std::string longest(sizeof g_Enet.updateUser - 1, 'u');  // what the fields hold
    CZ5Enet::CopyText(g_Enet.updateUser, sizeof g_Enet.updateUser, longest.c_str());
    CZ5Enet::CopyText(g_Enet.updatePassword, sizeof g_Enet.updatePassword, longest.c_str());
    static UINT status;
    run([] {
        CHAR answer[6];
        static const std::string forty(40, 'u');
        status = _nxe_http_client_get_start_DNS(&g_Enet.updateClient, g_Enet.updateServer, "/x", nullptr, 0,
                                                forty.c_str(), forty.c_str(), 400, answer);
        result = g_Enet.DYN_DNS_Update();
    });
    EXPECT_EQ(status, NX_HTTP_ERROR);
    EXPECT_EQ(result, 0);
    EXPECT_NE(event_log().find("GET_START ERROR-224"), std::string::npos);
    // The count is unchanged, so the refusal came before a request reached the server.
    EXPECT_EQ(requests().size(), sent);

    CZ5Enet::CopyText(g_Enet.updateUser, sizeof g_Enet.updateUser, "user");
    CZ5Enet::CopyText(g_Enet.updatePassword, sizeof g_Enet.updatePassword, "pass");
    // A blank or tab would break up the request line, and "\r\nX: y" would add a header line of
    // its own.
    for (const char* name : {"my sign.example", "sign.example\r\nX: y", "\tsign"}) {
        CZ5Enet::CopyText(g_Enet.updateHost, sizeof g_Enet.updateHost, name);
        run([] { result = g_Enet.DYN_DNS_Update(); });
        EXPECT_EQ(result, 0) << name;
        EXPECT_EQ(requests().size(), sent) << name;
    }
    // These characters have a meaning in a query, so they must arrive as %26, %23, %3F, %25 and
    // %2B. Left as it is, the '&' would end the host name after "a".
    CZ5Enet::CopyText(g_Enet.updateHost, sizeof g_Enet.updateHost, "a&b#c?d%e+f.example");
    run([] { result = g_Enet.DYN_DNS_Update(); });
    ASSERT_EQ(requests().size(), sent + 1);
    EXPECT_NE(requests().back().find("&hostname=a%26b%23c%3Fd%25e%2Bf.example&myip="), std::string::npos);
    // Outside a thread, and with no client, the front refuses.
    CHAR answer[6];
    EXPECT_EQ(_nxe_http_client_get_start_DNS(&g_Enet.updateClient, 1, "/", nullptr, 0, nullptr, nullptr, 0, answer),
              NX_CALLER_ERROR);
    // This call is outside a thread as well, yet it reports the pointer, so the null check comes
    // before the caller check.
    EXPECT_EQ(_nxe_http_client_get_start_DNS(nullptr, 1, "/", nullptr, 0, nullptr, nullptr, 0, answer), NX_PTR_ERROR);
}

TEST_F(DynDns, TheRouterJobPingsThenUpdatesWhenDue) {
    static int result;
    run([] { result = g_Enet.DYN_DNS_Server_Request(); });
    ASSERT_EQ(result, 1);
    g_Enet.routerCheck = 1;
    // Without the log an update is due, so the job has something to send.
    mon_tfsunlink(dyndns::kLogFile);
    // The host answers the echo at 127.0.0.5: no check, only the update due.
    run([] { g_Enet.RequestRouterJob(); });
    auto r = requests();
    // One request from the start and one from the job. A query to the check service would have
    // made three.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1], kUpdateHead);
    run([] { g_Enet.RequestRouterJob(); });  // recorded now: nothing due
    EXPECT_EQ(requests().size(), 2u);
}
