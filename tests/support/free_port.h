// A host port nobody uses now, for a test's host side (loopback only).
//
// Ports are taken below the host's ephemeral range, so that no outgoing
// connection anywhere on the machine can be given one while a test has let it
// go for a moment, and each is reserved for the test process that took it by a
// lock on one byte of a shared file (the kernel drops the locks when the
// process ends, however it ends). The Python tests' free_port takes its ports
// from the same range under the same locks.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>

namespace testport {

inline constexpr unsigned kFirst = 20000, kLast = 32000;  // last excluded

inline bool bindable(uint16_t port, int type, uint32_t address) {
    int s = ::socket(AF_INET, type, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Whether this process now holds `port`'s lock (its own earlier ones count
// as not free: a record lock never conflicts with its owner's).
inline bool reserve(uint16_t port) {
    static int fd = ::open("/tmp/signfw-test-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    static bool taken[65536] = {};
    if (fd < 0 || taken[port]) return false;
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = port;
    l.l_len = 1;
    if (::fcntl(fd, F_SETLK, &l) != 0) return false;
    taken[port] = true;
    return true;
}

// 0 when the host gives none.
inline uint16_t free_port(int type = SOCK_STREAM, uint32_t address = INADDR_LOOPBACK) {
    static std::minstd_rand pick(std::random_device{}());
    const unsigned span = kLast - kFirst;
    const unsigned start = unsigned(pick() % span);
    for (unsigned i = 0; i < span; i++) {
        auto port = uint16_t(kFirst + (start + i) % span);
        if (!reserve(port)) continue;
        if (bindable(port, type, address)) return port;
    }
    return 0;
}

}  // namespace testport
