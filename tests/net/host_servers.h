// Real servers from the host's packages for the network services' tests,
// each on a loopback address at a free port, in a temporary folder of its
// own: dnsmasq (names, with its query log), chronyd (time) and a python3
// web server that records the requests it gets. Each says why it could not
// start, so a test can skip with the reason.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/free_port.h"

namespace hostsrv {

inline bool have(const char* program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline sockaddr_in at(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

// A datagram socket bound to address:port (0: any free port, written back).
inline int udp_at(uint32_t address, uint16_t* port) {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = at(address, *port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    *port = ntohs(a.sin_port);
    return s;
}

inline uint16_t free_port(uint32_t address, int type) { return testport::free_port(type, address); }

inline std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// A child process in a temporary folder; ended (SIGTERM) with the object.
class Child {
public:
    Child() {
        char t[] = "/tmp/signfw-srv-XXXXXX";
        if (::mkdtemp(t)) dir = t;
    }
    ~Child() {
        stop();
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    // Runs argv with stdout and stderr to dir/log (stdout to `out_fd` instead
    // when a pipe is wanted).
    bool spawn(const std::vector<std::string>& argv, int* out_fd = nullptr) {
        int p[2] = {-1, -1};
        if (out_fd && ::pipe(p) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            int log = ::open((dir + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out_fd ? p[1] : log, 1);
            ::dup2(log, 2);
            if (out_fd) ::close(p[0]);
            std::vector<char*> a;
            for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            ::execvp(a[0], a.data());
            std::_Exit(127);
        }
        if (out_fd) {
            ::close(p[1]);
            *out_fd = p[0];
        }
        return pid > 0;
    }
    bool running() {
        int st;
        return pid > 0 && ::waitpid(pid, &st, WNOHANG) == 0;
    }
    std::string log() const { return read_file(dir + "/log"); }

    std::string dir;
    pid_t pid = -1;
};

// Sends `query` to address:port and waits up to 25 ms for any answer.
inline bool answers(uint32_t address, uint16_t port, const std::vector<uint8_t>& query) {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = at(address, port);
    ::sendto(s, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd pf{s, POLLIN, 0};
    bool ok = ::poll(&pf, 1, 25) > 0;
    ::close(s);
    return ok;
}

// dnsmasq on 127.0.0.1:port answering `addresses` ("/name/1.2.3.4") and
// logging every query to dir/queries. Empty on success, else why not.
inline std::string start_dnsmasq(Child& c, uint16_t port, const std::vector<std::string>& addresses) {
    if (!have("dnsmasq")) return "dnsmasq is not installed (scripts/setup installs it)";
    std::vector<std::string> argv = {"dnsmasq",
                                     "--keep-in-foreground",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--no-daemon",
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--user=root",
                                     "--conf-file=/dev/null",
                                     "--port=" + std::to_string(port),
                                     "--log-queries",
                                     "--log-facility=" + c.dir + "/queries"};
    for (const std::string& a : addresses) argv.push_back("--address=" + a);
    if (!c.spawn(argv)) return "cannot start dnsmasq";
    const std::vector<uint8_t> q = {0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 5, 'p', 'r', 'o', 'b', 'e', 0, 0, 1, 0, 1};
    for (int i = 0; i < 200; i++) {
        if (answers(0x7F000001u, port, q)) return "";
        if (!c.running()) return "dnsmasq ended: " + c.log();
    }
    return "dnsmasq does not answer on 127.0.0.1:" + std::to_string(port);
}
inline std::string dnsmasq_queries(const Child& c) { return read_file(c.dir + "/queries"); }

// chronyd serving its own clock (local stratum, the system clock left
// alone) on address:port only.
inline std::string start_chronyd(Child& c, uint32_t address, uint16_t port) {
    if (!have("chronyd")) return "chronyd is not installed (scripts/setup installs chrony)";
    char a[20];
    std::snprintf(a, sizeof a, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255, (address >> 8) & 255,
                  address & 255);
    std::ofstream conf(c.dir + "/chrony.conf");
    conf << "port " << port << "\nbindaddress " << a << "\nlocal stratum 8\nallow 127.0.0.0/8\ncmdport 0\n"
         << "bindcmdaddress " << c.dir << "/chronyd.sock\npidfile " << c.dir << "/chronyd.pid\n";
    conf.close();
    std::vector<std::string> argv = {"chronyd", "-x", "-d", "-f", c.dir + "/chrony.conf"};
    if (::getuid() == 0) argv.insert(argv.end(), {"-u", "root"});
    if (!c.spawn(argv)) return "cannot start chronyd";
    std::vector<uint8_t> q(48, 0);
    q[0] = 0x1B;
    q[40] = 0xE0;  // some transmit time: a server only answers a request that has one
    for (int i = 0; i < 200; i++) {
        if (answers(address, port, q)) return "";
        if (!c.running()) return "chronyd cannot run here: " + c.log();
    }
    return "chronyd does not answer on " + std::string(a) + ":" + std::to_string(port) + ": " + c.log();
}

}  // namespace hostsrv
