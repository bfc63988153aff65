// The network set-up on a kernel in virtual time, over the in-memory store,
// the simulated monitor's environment and the settable board clock.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "content/schedule_manager.h"
#include "hw/processor.h"
#include "net/z5enet.h"
#include "platform/monitor.h"
#include "platform/system_manager.h"
#include "sim_board.h"
#include "sim_netstack.h"
#include "support/clock_monitor_double.h"
#include "support/doc_store_memory.h"
#include "support/free_port.h"
#include "support/scenario.h"

std::vector<std::string>& net_console_lines();

namespace nettest {

inline void set_env(const char* ether, const char* ip, const char* mask, const char* gip) {
    mon_setenv("ETHERADD", ether);
    mon_setenv("IPADD", ip);
    mon_setenv("NETMASK", mask);
    mon_setenv("GIPADD", gip);
}

inline int host_udp(uint16_t* port) {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(*port);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    *port = ntohs(a.sin_port);
    return s;
}

// Reserved for this test process and below the ephemeral range, so no
// other process's socket is given it before the stand-in binds it.
inline uint16_t free_udp_port() { return testport::free_port(SOCK_DGRAM); }

// The datagrams that have arrived by now.
inline std::vector<std::vector<uint8_t>> datagrams(int fd) {
    std::vector<std::vector<uint8_t>> out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) break;
        uint8_t b[1500];
        ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n <= 0) break;
        out.emplace_back(b, b + n);
    }
    return out;
}

class NetSetup : public scenario::Kernel {
protected:
    void SetUp() override {
        docstore::mem::reset();
        clock_double::reset();
        clock_double::console().clear();
        net_console_lines().clear();
        g_Enet = CZ5Enet();
        g_ScheduleManager.Schedule().RemoveAllEntries();
        sim::net::clear_log();
    }
    void TearDown() override {
        sim::kernel_shutdown();
        sim::net::reset();
        g_Enet = CZ5Enet();
    }
    // The controller, the PHY and the interrupt controller the Ethernet
    // driver under the IP instance sets up.
    sim::Board board_;
    // Boots with byte pool 0 and the start-up's mutexes, then runs `body`
    // on a thread of the communication task's priority, with data
    // relocation on as the board's start leaves it.
    // The board clock (local standard time) the test starts at; it is set
    // once the kernel's time starts.
    int64_t clock_at = 0;
    void boot_with(std::function<void()> body) {
        static std::function<void()> s_body;
        static int64_t s_clock;
        s_body = std::move(body);
        s_clock = clock_at;
        boot([] {
            clock_double::set_time(s_clock);
            static TX_BYTE_POOL* pool = &g_BytePool;
            *pool = {};
            static uint8_t* area = new uint8_t[1100000];
            tx_byte_pool_create(pool, "byte pool 0", area, 1100000);
            g_Enet.DnsMutex() = {};
            tx_mutex_create(&g_Enet.DnsMutex(), "DNS Mutex", TX_NO_INHERIT);
            g_ScheduleManager.Mutex() = {};
            tx_mutex_create(&g_ScheduleManager.Mutex(), "ScheduleManagerMutex", TX_NO_INHERIT);
            scenario::spawn("Comm Tasks", 10, 10, [] {
                ppc_mtmsr(ppc_mfmsr() | MSR_DR);
                s_body();
            });
        });
    }
};

}  // namespace nettest
