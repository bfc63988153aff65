// A host port nobody uses now, for a test's host side (loopback only).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testport {

// 0 when the host gives none.
inline uint16_t free_port(int type = SOCK_STREAM, uint32_t address = INADDR_LOOPBACK) {
    int s = ::socket(AF_INET, type, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    socklen_t l = sizeof a;
    uint16_t port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

}  // namespace testport
