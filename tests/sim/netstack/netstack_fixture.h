// A kernel in virtual time with one IP instance of the stand-in on it, and
// the host side a test plays: sockets on 127.0.0.1 at the mapped ports.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "nx_api.h"
#include "sim_netstack.h"
#include "support/free_port.h"
#include "support/scenario.h"

namespace nettest {

inline void link_driver(NX_IP_DRIVER* r) {
    if (r->nx_ip_driver_command == NX_LINK_ENABLE) r->nx_ip_driver_ptr->nx_ip_driver_link_up = 1;
    if (r->nx_ip_driver_command == NX_LINK_INITIALIZE) {
        r->nx_ip_driver_ptr->nx_ip_arp_physical_address_msw = 0x0210;
        r->nx_ip_driver_ptr->nx_ip_arp_physical_address_lsw = 0x200A0B0C;
    }
}

struct Net {
    NX_PACKET_POOL pool{};
    NX_IP ip{};
    alignas(8) unsigned char pool_area[40000];
    alignas(8) unsigned char stack[2048];
};
inline Net& net() {
    static Net n;
    return n;
}

// Creates pool (`packets` of 1,540 bytes) and instance with TCP, UDP, ICMP.
inline void make_ip(ULONG packets = 25) {
    Net& n = net();
    n.pool = {};
    n.ip = {};
    ASSERT_EQ(nx_packet_pool_create(&n.pool, "pool", 1540, n.pool_area, packets * 1540), NX_SUCCESS);
    ASSERT_EQ(nx_ip_create(&n.ip, "ip", NX_IP_ADDRESS(172, 16, 192, 25), NX_IP_ADDRESS(255, 255, 0, 0), &n.pool,
                           link_driver, n.stack, sizeof n.stack, 1),
              NX_SUCCESS);
    ASSERT_EQ(nx_tcp_enable(&n.ip), NX_SUCCESS);
    ASSERT_EQ(nx_udp_enable(&n.ip), NX_SUCCESS);
}

// A socket bound on 127.0.0.1:port (0: any free one), its port in *bound.
inline int bound_loopback(int type, uint16_t port, bool reuse, uint16_t* bound = nullptr) {
    int s = ::socket(AF_INET, type, 0);
    int one = 1;
    if (reuse) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    if (bound) *bound = ntohs(a.sin_port);
    return s;
}

// A host port nobody uses now.
inline uint16_t free_port(int type = SOCK_STREAM) {
    uint16_t port = testport::free_port(type);
    EXPECT_NE(port, 0);
    return port;
}

// A non-blocking listening socket on 127.0.0.1:port, for a server the test plays.
inline int host_listener(uint16_t port) {
    int s = bound_loopback(SOCK_STREAM, port, true);
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
    EXPECT_EQ(::listen(s, 16), 0);
    return s;
}

// Distinct free host ports for the firmware's ports first..last, entered in
// `map` and held open in `held` for the whole test, so that nothing else on
// the host takes one meanwhile; the stand-in's sockets share them (both
// sides allow it, neither listens).
inline void reserve_host_ports(uint16_t first, uint16_t last, sim::net::PortMap& map, std::vector<int>& held) {
    for (unsigned port = first; port <= last; port++)
        held.push_back(bound_loopback(SOCK_STREAM, free_port(), true, &map[uint16_t(port)]));
}

inline int connect_to(uint16_t host_port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(host_port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// What has arrived on `fd` by now (the world is stopped; nothing more comes).
// `closed` reports an orderly end seen.
inline std::string drain(int fd, bool* closed = nullptr) {
    std::string out;
    if (closed) *closed = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) break;
        char b[4096];
        ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n == 0 && closed) *closed = true;
        if (n <= 0) break;
        out.append(b, size_t(n));
    }
    return out;
}

class NetKernel : public scenario::Kernel {
protected:
    void TearDown() override {
        sim::kernel_shutdown();
        sim::net::reset();
        sim::net::clear_log();
    }
};

}  // namespace nettest
