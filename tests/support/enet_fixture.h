// The Ethernet driver on a board with its controller, MAL, PHY and
// interrupt controller, a monitor whose console the test reads, the kernel
// in virtual time (for the packet pools) and the recording IP instance.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hw/byteorder.h"
#include "net/enet_driver.h"
#include "net/enet_link.h"
#include "net/enet_state.h"
#include "net/phy.h"
#include "platform/isr_hooks.h"
#include "sim_board.h"
#include "sim_kernel.h"
#include "support/monitor_fixture.h"
#include "support/recording_ip.h"

namespace enettest {

inline std::vector<uint8_t> frame(const uint8_t dst[6], uint16_t type, size_t length) {
    std::vector<uint8_t> f(length, 0xEE);
    static const uint8_t src[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
    if (length >= 6) std::memcpy(f.data(), dst, 6);
    if (length >= 12) std::memcpy(f.data() + 6, src, 6);
    if (length >= 14) bo::put_be16(f.data() + 12, type);
    return f;
}

// An IPv4 frame of `length` bytes whose header gives `total` as its length.
inline std::vector<uint8_t> ip_frame(size_t length, uint16_t total) {
    static const uint8_t dst[6] = {0x00, 0x10, 0x20, 0x0A, 0x0B, 0x0C};
    std::vector<uint8_t> f = frame(dst, 0x0800, length);
    if (length >= 34) {
        f[14] = 0x45;
        bo::put_be16(f.data() + 16, total);
        for (size_t i = 34; i < 14u + total && i < length; i++) f[i] = uint8_t(i);
    }
    return f;
}

class Driver : public montest::Monitor {
protected:
    void SetUp() override {
        montest::Monitor::SetUp();
        sim::KernelOptions o;
        sim::kernel_boot(o);
        nx_enet_power_on();
        recording_ip::received().clear();
        std::memset(&ip_, 0, sizeof ip_);
    }
    void TearDown() override {
        nx_enet_power_on();
        sim::kernel_shutdown();
        montest::Monitor::TearDown();
    }
    UINT command(UINT cmd, NX_PACKET* packet = nullptr, ULONG* ret = nullptr) {
        NX_IP_DRIVER r{};
        r.nx_ip_driver_command = cmd;
        r.nx_ip_driver_ptr = &ip_;
        r.nx_ip_driver_packet = packet;
        r.nx_ip_driver_return_ptr = ret;
        r.nx_ip_driver_physical_address_msw = 0x0002;
        r.nx_ip_driver_physical_address_lsw = 0x03040506;
        nx_ppc405_driver(&r);
        return r.nx_ip_driver_status;
    }
    // Initialised and enabled with the address 00:10:20:0a:0b:0c.
    void bring_up() {
        static const uint8_t mac[6] = {0x00, 0x10, 0x20, 0x0A, 0x0B, 0x0C};
        nx_set_mac_address(mac);
        nx_set_speed(100, 20, false);
        nx_set_packet_pool_address(area_);
        ASSERT_EQ(command(NX_LINK_INITIALIZE), NX_SUCCESS);
        ASSERT_EQ(command(NX_LINK_ENABLE), NX_SUCCESS);
    }
    NX_PACKET_POOL* pool() { return nx_ppc405_record.pool; }
    // A packet from the driver's own pool with `n` bytes of data.
    NX_PACKET* packet(size_t n, uint8_t fill) {
        NX_PACKET* p = nullptr;
        EXPECT_EQ(nx_packet_allocate(pool(), &p, NX_IP_PACKET, NX_NO_WAIT), NX_SUCCESS);
        std::memset(p->nx_packet_prepend_ptr, fill, n);
        p->nx_packet_append_ptr = p->nx_packet_prepend_ptr + n;
        p->nx_packet_length = ULONG(n);
        return p;
    }
    uint8_t* rx_desc(unsigned i) { return nx_ppc405_record.rxDescriptors + 8 * i; }
    uint16_t rx_control(unsigned i) { return bo::get_be16(rx_desc(i), 0); }
    uint32_t rx_buffer(unsigned i) { return bo::get_be32(rx_desc(i), 4); }
    uint16_t tx_control() { return bo::get_be16(nx_ppc405_record.txDescriptors, 0); }
    // Delivers what the controller raised, as the dispatcher would.
    void receive_interrupt() { nx_enet_RxInt(); }

    sim::Board board_;
    sim::Ethernet& eth_ = board_.ethernet();
    NX_IP ip_;
    alignas(16) uint8_t area_[kEnetAreaBytes];
};

}  // namespace enettest
