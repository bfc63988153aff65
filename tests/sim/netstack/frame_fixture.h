// Two IP instances of the frame data path in one kernel in virtual time,
// joined by the test wire (support/frame_link.h): A is 10.0.0.1, B 10.0.0.2.
#pragma once

#include <gtest/gtest.h>

#include "netstack_fixture.h"
#include "nx_api.h"
#include "sim_netstack.h"
#include "support/frame_link.h"
#include "support/scenario.h"

namespace frametest {

constexpr ULONG kA = NX_IP_ADDRESS(10, 0, 0, 1), kB = NX_IP_ADDRESS(10, 0, 0, 2);
constexpr ULONG kMask = NX_IP_ADDRESS(255, 255, 255, 0);

// Everything one IP instance needs. Received frames have a pool of their own, apart from the
// instance's default pool.
struct Side {
    NX_PACKET_POOL pool{};
    NX_PACKET_POOL rx_pool{};
    NX_IP ip{};
    alignas(8) unsigned char pool_area[64 * 1540];
    alignas(8) unsigned char rx_area[64 * 1540];
    alignas(8) unsigned char stack[4096];
};
// One pair for the whole process, kept from test to test, which is why make_side clears the
// control blocks before creating them.
inline Side* sides() {
    static Side s[2];
    return s;
}
inline NX_IP& ip_a() { return sides()[0].ip; }
inline NX_IP& ip_b() { return sides()[1].ip; }
inline NX_PACKET_POOL& pool_a() { return sides()[0].pool; }
inline NX_PACKET_POOL& pool_b() { return sides()[1].pool; }

// Creates side `i` with `packets` in its pool and TCP, UDP and ARP enabled.
inline void make_side(int i, ULONG address, ULONG packets = 32) {
    Side& s = sides()[i];
    s.pool = {};
    s.rx_pool = {};
    s.ip = {};
    // `packets` may be at most 64, the size of pool_area; the default 32 uses 49280 of its 98560
    // bytes.
    ASSERT_EQ(nx_packet_pool_create(&s.pool, "pool", 1540, s.pool_area, packets * 1540), NX_SUCCESS);
    ASSERT_EQ(nx_packet_pool_create(&s.rx_pool, "rx", 1540, s.rx_area, sizeof s.rx_area), NX_SUCCESS);
    // SetUp replaces the link, so a side has to be made after it or this pointer is lost.
    framelink::link().rx_pool[i] = &s.rx_pool;
    ASSERT_EQ(nx_ip_create(&s.ip, i ? "ip b" : "ip a", address, kMask, &s.pool,
                           i ? framelink::driver_b : framelink::driver_a, s.stack, sizeof s.stack, 2),
              NX_SUCCESS);
    // Static because the instance goes on using its ARP cache after this function returns.
    static unsigned char arp_cache[2][512];
    ASSERT_EQ(nx_arp_enable(&s.ip, arp_cache[i], sizeof arp_cache[i]), NX_SUCCESS);
    ASSERT_EQ(nx_tcp_enable(&s.ip), NX_SUCCESS);
    ASSERT_EQ(nx_udp_enable(&s.ip), NX_SUCCESS);
}

// `room` is the header space kept free in front of the text. Both calls wait without limit for
// packets. The result is null if allocation fails; otherwise the caller owns the packet.
inline NX_PACKET* packet_with(NX_PACKET_POOL& pool, const std::string& text, ULONG room = NX_UDP_PACKET) {
    NX_PACKET* p = nullptr;
    EXPECT_EQ(nx_packet_allocate(&pool, &p, room, NX_WAIT_FOREVER), NX_SUCCESS);
    if (p) nx_packet_data_append(p, text.data(), ULONG(text.size()), &pool, NX_WAIT_FOREVER);
    return p;
}

// Copies the text out and leaves the packet unreleased, so the caller still has to send or release
// it.
inline std::string text_of(NX_PACKET* p) {
    std::string s(p->nx_packet_length, '\0');
    ULONG n = 0;
    nx_packet_data_retrieve(p, s.data(), &n);
    return s;
}

// The frames captured so far with the given type, in order.
inline std::vector<framelink::Frame> frames_of(uint16_t type) {
    std::vector<framelink::Frame> out;
    // The type follows two 6-byte hardware addresses, hence offset 12: bytes 08 06 there read as
    // 0x0806, ARP.
    for (const auto& f : framelink::link().sent)
        if (bo::get_be16(f.bytes.data(), 12) == type) out.push_back(f);
    return out;
}

class Frames : public scenario::Kernel {
protected:
    // Frames must be chosen before a test creates its instances, and a new link drops the frames
    // captured earlier.
    void SetUp() override {
        sim::net::set_backend(sim::net::Backend::Frames);
        framelink::link() = framelink::Link{};
    }
    // The kernel stops first, so none of its threads is running while the network state and link
    // are cleared. The Sockets backend and empty hooks are then put back for tests outside this
    // fixture.
    void TearDown() override {
        sim::kernel_shutdown();
        sim::net::reset();
        sim::net::clear_log();
        sim::net::set_backend(sim::net::Backend::Sockets);
        sim::net::set_wire_host(0);
        sim::net::set_port_hook({});
        sim::net::set_port_map({});
        framelink::link() = framelink::Link{};
    }
};

}  // namespace frametest
