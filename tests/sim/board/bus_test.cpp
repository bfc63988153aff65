#include <gtest/gtest.h>

#include <stdexcept>

#include "hw/regs.h"
#include "sim_bus.h"
#include "sim_kernel.h"

namespace {

struct Access {
    bool write;
    uint32_t addr;
    unsigned width;
    uint32_t value;
    bool operator==(const Access&) const = default;
};

class Recorder : public sim::ByteRegisters {
public:
    Recorder() : ByteRegisters(0xF0200000, 0x40) {}
    uint32_t bus_read(uint32_t addr, unsigned width) override {
        uint32_t v = ByteRegisters::bus_read(addr, width);
        log.push_back({false, addr, width, v});
        return v;
    }
    void bus_write(uint32_t addr, unsigned width, uint32_t value) override {
        log.push_back({true, addr, width, value});
        ByteRegisters::bus_write(addr, width, value);
    }
    std::vector<Access> log;
};

struct BusFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Bus : public ::testing::Test {
protected:
    void SetUp() override {
        sim::bus_map(0xF0200000, 0x40, &dev);
        sim::set_fault_handler([](const std::string& what) { throw BusFault(what); });
    }
    void TearDown() override {
        sim::set_fault_handler(nullptr);
        sim::bus_reset();
    }
    Recorder dev;
};

}  // namespace

TEST_F(Bus, ByteLanesAreBigEndian) {
    reg_write32(0xF0200010, 0x11223344);
    EXPECT_EQ(reg_read8(0xF0200010), 0x11);
    EXPECT_EQ(reg_read8(0xF0200013), 0x44);
    EXPECT_EQ(reg_read16(0xF0200012), 0x3344);
    reg_write16(0xF020000C, 0xABCD);
    EXPECT_EQ(reg_read8(0xF020000D), 0xCD);  // low byte of the 16-bit register at A is at A+1
    reg_write8(0xF0200011, 0x99);
    EXPECT_EQ(reg_read32(0xF0200010), 0x11993344u);
    EXPECT_EQ(dev.log.front(), (Access{true, 0xF0200010, 4, 0x11223344}));
    EXPECT_EQ(dev.log[3], (Access{false, 0xF0200012, 2, 0x3344}));
}

TEST_F(Bus, UnclaimedAccessesFail) {
    EXPECT_THROW(reg_read32(0xF0300000), BusFault);
    EXPECT_THROW(reg_write8(0xF01FFFFF, 1), BusFault);
    EXPECT_THROW(reg_read32(0xF020003E), BusFault);  // straddles the end of the range
    EXPECT_THROW(dcr_read(0xC0), BusFault);
}

TEST_F(Bus, DeviceControlRegistersDispatchByNumber) {
    struct Uic : sim::DcrDevice {
        uint32_t regs[8] = {};
        uint32_t dcr_read(uint32_t n) override { return regs[n - 0xC0]; }
        void dcr_write(uint32_t n, uint32_t v) override { regs[n - 0xC0] = v; }
    } uic;
    sim::dcr_map(0xC0, 8, &uic);
    dcr_write(0xC2, 0x80000000);
    EXPECT_EQ(uic.regs[2], 0x80000000u);
    EXPECT_EQ(dcr_read(0xC2), 0x80000000u);
    EXPECT_THROW(dcr_read(0xC8), BusFault);
    sim::dcr_unmap(&uic);
}

TEST_F(Bus, AccessesCostSimulatedTimeWithoutAKernel) {
    uint64_t before = sim::now_ns();
    for (int i = 0; i < 1000; i++) reg_read8(0xF0200000);
    EXPECT_EQ(sim::now_ns() - before, 1000 * sim::KernelOptions{}.register_cost_ns);
}

TEST_F(Bus, DmaAddressesAre32BitAndMapBack) {
    static unsigned char a[600], b[10];
    uint32_t ba = bus_address(a, sizeof a);
    uint32_t ba_mid = bus_address(a + 512, 88);
    uint32_t bb = bus_address(b, sizeof b);
    EXPECT_EQ(ba_mid, ba + 512);
    EXPECT_NE(ba, bb);
    EXPECT_EQ(bus_pointer(ba + 17, 10), a + 17);
    EXPECT_EQ(bus_pointer(bb, sizeof b), b);
    EXPECT_THROW(bus_pointer(bb, 4096 * 2), BusFault);
}
