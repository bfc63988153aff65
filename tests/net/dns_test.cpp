// DNS look-ups as real queries to dnsmasq on 127.0.0.1 at a mapped port.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

#include "net_fixture.h"

using namespace nettest;

namespace {

// Looks at fixed paths, not at PATH, so a copy installed elsewhere counts as absent and the test
// skips.
bool have_dnsmasq() {
    for (const char* p : {"/usr/sbin/dnsmasq", "/usr/bin/dnsmasq", "/sbin/dnsmasq"})
        if (::access(p, X_OK) == 0) return true;
    return false;
}

class Dns : public NetSetup {
protected:
    // Stays -1 until start_dnsmasq() forks. TearDown() tests for a value above 0 because kill()
    // with -1 would signal every process the user may signal.
    pid_t pid = -1;
    void TearDown() override {
        NetSetup::TearDown();
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // dnsmasq answering for two names only, on 127.0.0.1:port.
    bool start_dnsmasq(uint16_t port) {
        std::string p = "--port=" + std::to_string(port);
        pid = ::fork();
        if (pid == 0) {
            ::execlp("dnsmasq", "dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--no-daemon",
                     "--listen-address=127.0.0.1", "--bind-interfaces", "--user=root", "--conf-file=/dev/null",
                     p.c_str(), "--address=/sign.test/10.1.2.3", "--address=/1sign.test/10.1.2.4",
                     "--log-facility=/dev/null", static_cast<char*>(nullptr));
            // Reached only when the exec fails. _Exit leaves without running the test program's
            // exit handlers a second time in the child, and the parent's waitpid() below then sees
            // the child gone.
            std::_Exit(127);
        }
        // Ready once it answers: ask it directly.
        for (int i = 0; i < 200; i++) {
            // One query per try on a new socket, with up to 25 ms for an answer: 200 tries give
            // about 5 seconds before the start counts as failed.
            int s = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            const uint8_t q[] = {0,   1,   1,   0, 0,   1,   0,   0,   0, 0, 0, 0, 4, 's',
                                 'i', 'g', 'n', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
            ::sendto(s, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd pf{s, POLLIN, 0};
            // Any datagram back counts as ready; its contents are not looked at.
            bool ok = ::poll(&pf, 1, 25) > 0;
            ::close(s);
            if (ok) return true;
            int st;
            if (::waitpid(pid, &st, WNOHANG) == pid) return false;
        }
        return false;
    }
};

}  // namespace

TEST_F(Dns, NamesAreLookedUpByRealQueriesAndTheAnswerIsUsed) {
    if (!have_dnsmasq()) GTEST_SKIP() << "dnsmasq is not installed (scripts/setup installs it)";
    uint16_t port = free_udp_port();
    ASSERT_TRUE(start_dnsmasq(port)) << "dnsmasq did not start on 127.0.0.1:" << port;
    sim::net::set_port_map({{53, port}});
    set_env("00:10:20:0a:0b:0c", "10.0.0.5", "255.255.255.0", "10.0.0.1");
    g_Enet.SetDnsAddress("127.0.0.1", 0);
    // Static so that the captureless lambda can write them.
    static UINT status[3];
    static ULONG address[3];
    boot_with([] {
        g_Enet.InitNX();
        status[0] = g_Enet.dns_host_by_name_get("sign.test", &address[0], 200);
        // A name beginning with a digit is a name all the same.
        status[1] = g_Enet.dns_host_by_name_get("1sign.test", &address[1], 200);
        // The server was given addresses for the other two names only, and --no-resolv and
        // --no-hosts leave it nowhere else to look, so this must fail.
        status[2] = g_Enet.dns_host_by_name_get("other.test", &address[2], 200);
    });
    sim::run_ticks(700);
    EXPECT_EQ(status[0], NX_SUCCESS);
    EXPECT_EQ(address[0], 0x0A010203u);
    EXPECT_EQ(status[1], NX_SUCCESS);
    EXPECT_EQ(address[1], 0x0A010204u);
    EXPECT_NE(status[2], NX_SUCCESS);
    EXPECT_EQ(address[2], 0u);
}

TEST_F(Dns, AServerOffLoopbackIsNeverAsked) {
    set_env("00:10:20:0a:0b:0c", "10.0.0.5", "255.255.255.0", "10.0.0.1");
    static UINT status;
    static ULONG address;
    boot_with([] {
        g_Enet.InitNX();  // the gateway 10.0.0.1 becomes the DNS server
        status = g_Enet.dns_host_by_name_get("sign.test", &address, 50);
    });
    sim::run_ticks(100);
    EXPECT_NE(status, NX_SUCCESS);
    // A failed status alone could also mean a server that stayed silent. The log line shows that
    // the datagram was stopped; find() == 0 accepts it only at the start of a line.
    bool refused = false;
    for (const std::string& l : sim::net::log_lines())
        refused = refused || l.find("refused datagram to 10.0.0.1:53") == 0;
    EXPECT_TRUE(refused);
}
