// A TCP host link: what is sent before a client connects is kept, up to its
// limit, and reaches the client first.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "sim_host_link.h"
#include "support/free_port.h"

namespace {

// A port free on 127.0.0.1 a moment ago.
int free_port() {
    int port = testport::free_port();
    if (!port) ADD_FAILURE() << "no free port";
    return port;
}

int connect_to(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
    return s;
}

// Reads until `want` bytes came or nothing more comes within the bound.
std::string read_some(int s, size_t want) {
    std::string got;
    while (got.size() < want) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        char buf[4096];
        ssize_t n = ::read(s, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

void say(sim::HostLink& link, const std::string& text) {
    for (char c : text) link.send(uint8_t(c));
}

TEST(HostLink, TcpKeepsTheLastBytesUntilAClientConnects) {
    struct Case {
        const char* what;
        size_t limit;
        std::string before, expected;
    } cases[] = {
        {"all kept", 64, "boot line\r\n", "boot line\r\n"},
        {"only the last ones", 4, "0123456789", "6789"},
    };
    for (const Case& c : cases) {
        int port = free_port();
        auto link = sim::HostLink::open("tcp:" + std::to_string(port), [](const std::vector<uint8_t>&) {});
        ASSERT_TRUE(link) << c.what;
        link->keep_backlog(c.limit);
        say(*link, c.before);
        int s = connect_to(port);
        EXPECT_EQ(c.expected, read_some(s, c.expected.size())) << c.what;
        // Once the client has what was kept, bytes go to it as they come.
        say(*link, "live");
        EXPECT_EQ("live", read_some(s, 4)) << c.what;
        ::close(s);
    }
}

}  // namespace
