// The network against real host programs inside a private network
// namespace made at start (no route out): the host's ping at the board's
// loopback address, and dnsmasq's DHCP over a veth pair. Where the host
// does not allow the namespace, the tests say why they are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "net_fixture.h"
#include "platform/calendar.h"
#include "xml/doc_names.h"

using namespace nettest;

namespace {

std::string g_no_namespace;  // why there is none, or empty

bool write_file(const char* path, const std::string& text) {
    std::ofstream f(path);
    f << text;
    return bool(f.flush());
}

// A namespace of its own: as root, or as a user mapped to root in a new
// user namespace. Loopback up, the kernel's own echo replies off.
std::string make_namespace() {
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWNET) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
        write_file("/proc/self/setgroups", "deny");
        if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "cannot map the user into the new namespace";
    }
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
    ifr.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    bool up = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    if (!up) return "cannot bring loopback up in the namespace";
    if (!write_file("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"))
        return "cannot switch the kernel's echo replies off in the namespace";
    return "";
}

bool have(const char* program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

class Live : public NetSetup {
protected:
    void SetUp() override {
        if (!g_no_namespace.empty()) GTEST_SKIP() << "no private network namespace here: " << g_no_namespace;
        NetSetup::SetUp();
        struct tm t = {};
        t.tm_year = 126, t.tm_mon = 5, t.tm_mday = 1, t.tm_hour = 12;
        clock_at = utc_seconds(t);
    }
    void TearDown() override {
        if (!g_no_namespace.empty()) return;
        NetSetup::TearDown();
    }
    // Runs the board tick by tick until `child` ends; its exit status.
    int run_until_exit(pid_t child, int max_ticks) {
        int status = -1;
        for (int i = 0; i < max_ticks; i++) {
            sim::run_ticks(1);
            if (::waitpid(child, &status, WNOHANG) == child) return status;
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    int ping_once() {
        pid_t c = ::fork();
        if (c == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            ::execlp("ping", "ping", "-n", "-c", "1", "-W", "2", "127.0.0.1", static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        return run_until_exit(c, 2000000);
    }
};

}  // namespace

TEST_F(Live, PingIsAnsweredByTheBoardUnlessSwitchedOff) {
    if (!have("ping")) GTEST_SKIP() << "no ping program (scripts/setup installs iputils-ping)";
    set_env("00:10:20:0a:0b:0c", "127.0.0.1", "255.0.0.0", "");
    boot_with([] { g_Enet.InitNX(); });
    sim::run_ticks(5);
    int st = ping_once();
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0) << "the board did not answer";
    sim::kernel_shutdown();
    sim::net::reset();

    g_Enet = CZ5Enet();
    g_Enet.icmpEnabled = 0;  // ping="OFF"
    boot_with([] { g_Enet.InitNX(); });
    sim::run_ticks(5);
    st = ping_once();
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_NE(WEXITSTATUS(st), 0) << "answered with ping off";
}

TEST_F(Live, DhcpFromDnsmasqOverAVethPair) {
    if (!have("dnsmasq") || !have("ip")) GTEST_SKIP() << "dnsmasq or ip missing (scripts/setup installs them)";
    // The server's end of the pair goes into a namespace of its own, so that
    // neither side sees its own addresses coming back.
    int go[2], ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    char lease[] = "/tmp/signfw-leases-XXXXXX";
    int lfd = mkstemp(lease);
    ::close(lfd);
    std::string leasefile = std::string("--dhcp-leasefile=") + lease;
    pid_t server = ::fork();
    if (server == 0) {
        char c;
        if (unshare(CLONE_NEWNET) != 0) std::_Exit(126);
        ::close(go[1]);
        if (::write(ready[1], "r", 1) != 1) std::_Exit(126);
        if (::read(go[0], &c, 1) != 1) std::_Exit(125);
        if (std::system("ip addr add 10.77.0.1/24 dev nsv0 && ip link set nsv0 up") != 0) std::_Exit(124);
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        ::execlp("dnsmasq", "dnsmasq", "--no-daemon", "--port=0", "--conf-file=/dev/null", "--user=root",
                 "--interface=nsv0", "--bind-interfaces", "--dhcp-range=10.77.0.50,10.77.0.99,255.255.255.0,2h",
                 "--dhcp-option=6,10.77.0.1", leasefile.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(go[0]);
    ::close(ready[1]);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1) << "the server's namespace was not made";
    ::close(ready[0]);
    // Moving the link by the server's process id puts it in its namespace.
    std::string cmd = "ip link add nsv0 type veth peer name nsv1 && ip link set nsv0 netns " + std::to_string(server) +
                      " && ip addr add 10.77.1.2/24 dev nsv1 && ip link set nsv1 up";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    sim::net::set_dhcp_interface("nsv1");
    set_env("00:10:20:0a:0b:0c", "0.0.0.0", "255.255.255.0", "");
    boot_with([] { g_Enet.InitNX(); });
    // Until the lease is taken and saved (the board waits on dnsmasq).
    bool bound = false;
    for (int i = 0; i < 3000 && !bound; i++) {
        sim::run_ticks(10);
        bound = g_Enet.dhcp.nx_dhcp_state == NX_DHCP_STATE_BOUND && g_Enet.GetRenewTimeStamp() != 0;
    }
    sim::run_ticks(20);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    sim::net::set_dhcp_interface("");
    std::system("ip link del nsv1 2>/dev/null");
    std::remove(lease);
    ASSERT_TRUE(bound) << "no lease from dnsmasq";
    std::string ip = g_Enet.GetIPAddress();
    EXPECT_EQ(ip.rfind("10.77.0.", 0), 0u) << ip;
    EXPECT_STREQ(g_Enet.GetDnsAddress(nullptr, 0), "10.77.0.1");
    // dnsmasq's renewal time is half the lease: an hour.
    int64_t due = g_Enet.GetRenewTimeStamp() - clock_double::seconds_now();
    EXPECT_GT(due, 3000);
    EXPECT_LE(due, 3600);
    auto it = docstore::mem::flash().find(docname::kSystem);
    ASSERT_NE(it, docstore::mem::flash().end());
    EXPECT_NE(it->second.data.find("ip=\"" + ip + "\" pri=\"10.77.0.1\" rtime=\"" +
                                   std::to_string(g_Enet.GetRenewTimeStamp()) + "\""),
              std::string::npos)
        << it->second.data;
}

int main(int argc, char** argv) {
    // Before any thread: a new user namespace needs a single-threaded process.
    g_no_namespace = make_namespace();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
