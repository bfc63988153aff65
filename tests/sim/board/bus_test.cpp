/*
 * Checks the simulated bus underneath the register, device-control and DMA address functions. The
 * fixture maps a recording device over one small window and installs a fault handler that throws,
 * so an access nobody claims shows up as an exception in the test. Tests then go through the same
 * access functions the firmware uses and look at the returned values, the recorded accesses or the
 * clock. The maps are shared by the whole process and hold plain device pointers, so each mapping
 * has to be removed before its device is destroyed.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "hw/board.h"
#include "hw/regs.h"
#include "hw/sd_host.h"
#include "hw/uic.h"
#include "sim_bus.h"
#include "sim_kernel.h"

namespace {

// A fake device over the board logic's register window.
constexpr uint32_t kAt = hw::board::kBase;
constexpr uint32_t kWindow = 0x40;

struct Access {
    bool write;
    uint32_t addr;
    unsigned width;
    uint32_t value;
    // Lets a test compare a whole log entry at once: direction, address, width and value.
    bool operator==(const Access&) const = default;
};

class Recorder : public sim::ByteRegisters {
public:
    Recorder() : ByteRegisters(kAt, kWindow) {}
    uint32_t bus_read(uint32_t addr, unsigned width) override {
        uint32_t v = ByteRegisters::bus_read(addr, width);
        // A read is logged after the base class has answered, because the entry includes the value
        // returned.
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
        sim::bus_map(kAt, kWindow, &dev);
        // Throwing abandons the faulting access at once and carries the reason to the test.
        sim::set_fault_handler([](const std::string& what) { throw BusFault(what); });
    }
    void TearDown() override {
        sim::set_fault_handler(nullptr);
        // Drops the pointer to dev before the fixture, and dev with it, is destroyed.
        sim::bus_reset();
    }
    Recorder dev;
};

}  // namespace

TEST_F(Bus, ByteLanesAreBigEndian) {
    reg_write32(kAt + 0x10, 0x11223344);
    EXPECT_EQ(reg_read8(kAt + 0x10), 0x11);
    EXPECT_EQ(reg_read8(kAt + 0x13), 0x44);
    EXPECT_EQ(reg_read16(kAt + 0x12), 0x3344);
    reg_write16(kAt + 0x0C, 0xABCD);
    EXPECT_EQ(reg_read8(kAt + 0x0D), 0xCD);  // low byte of the 16-bit register at A is at A+1
    reg_write8(kAt + 0x11, 0x99);
    // The byte at offset 0x11 is bits 23-16 of the word at 0x10, so only 0x22 becomes 0x99.
    EXPECT_EQ(reg_read32(kAt + 0x10), 0x11993344u);
    EXPECT_EQ(dev.log.front(), (Access{true, kAt + 0x10, 4, 0x11223344}));
    // Entry 3 is the fourth access: one 32-bit write and two byte reads came before it.
    EXPECT_EQ(dev.log[3], (Access{false, kAt + 0x12, 2, 0x3344}));
}

TEST_F(Bus, UnclaimedAccessesFail) {
    EXPECT_THROW(reg_read32(hw::sd_host::kBase), BusFault);
    EXPECT_THROW(reg_write8(kAt - 1, 1), BusFault);
    EXPECT_THROW(reg_read32(kAt + kWindow - 2), BusFault);  // straddles the end of the range
    EXPECT_THROW(dcr_read(hw::uic::kSr), BusFault);
}

TEST_F(Bus, DeviceControlRegistersDispatchByNumber) {
    struct Uic : sim::DcrDevice {
        uint32_t regs[8] = {};
        // Devices receive the full register number, not an offset, so the range's start is
        // subtracted here.
        uint32_t dcr_read(uint32_t n) override { return regs[n - hw::uic::kSr]; }
        void dcr_write(uint32_t n, uint32_t v) override { regs[n - hw::uic::kSr] = v; }
    } uic;
    sim::dcr_map(hw::uic::kSr, 8, &uic);
    dcr_write(hw::uic::kEr, 0x80000000);
    EXPECT_EQ(uic.regs[2], 0x80000000u);
    EXPECT_EQ(dcr_read(hw::uic::kEr), 0x80000000u);
    EXPECT_THROW(dcr_read(hw::uic::kSr + 8), BusFault);
    // uic is local to this test and dies before TearDown runs, so it is unmapped here.
    sim::dcr_unmap(&uic);
}

TEST_F(Bus, AccessesCostSimulatedTimeWithoutAKernel) {
    uint64_t before = sim::now_ns();
    for (int i = 0; i < 1000; i++) reg_read8(kAt);
    EXPECT_EQ(sim::now_ns() - before, 1000 * sim::KernelOptions{}.register_cost_ns);
}

TEST_F(Bus, DmaAddressesAre32BitAndMapBack) {
    static unsigned char a[600], b[10];
    uint32_t ba = bus_address(a, sizeof a);
    uint32_t ba_mid = bus_address(a + 512, 88);
    uint32_t bb = bus_address(b, sizeof b);
    // An address inside a buffer keeps its distance from the start, so a transfer can begin at any
    // offset.
    EXPECT_EQ(ba_mid, ba + 512);
    EXPECT_NE(ba, bb);
    EXPECT_EQ(bus_pointer(ba + 17, 10), a + 17);
    EXPECT_EQ(bus_pointer(bb, sizeof b), b);
    // 8,192 bytes starting at a 10-byte buffer reach past what its bus address covers.
    EXPECT_THROW(bus_pointer(bb, 4096 * 2), BusFault);
}

// Neighbouring DCR ranges, one past the processor's ten-bit numbers: each
// number at a range's edges reaches its own device, the numbers between and
// around them fail, and an unmapped or remapped range is seen at once.
TEST_F(Bus, DeviceControlRegistersFindEachRangeAtItsEdges) {
    struct Tagged : sim::DcrDevice {
        explicit Tagged(uint32_t t) : tag(t) {}
        uint32_t tag;
        // The answer names both device and number: b read at 0x0C7 gives 0x000200C7. A wrong
        // device or a shifted number would both show.
        uint32_t dcr_read(uint32_t n) override { return tag << 16 | n; }
        void dcr_write(uint32_t, uint32_t) override {}
    } a(1), b(2), c(3), d(4);
    sim::dcr_map(0x000, 1, &a);
    sim::dcr_map(0x0C0, 8, &b);
    sim::dcr_map(0x0C8, 4, &c);  // right after b
    sim::dcr_map(0x3FE, 4, &d);  // across the end of the ten-bit numbers
    struct Case {
        uint32_t n;
        uint32_t tag;  // 0: unclaimed
    };
    const Case cases[] = {
        {0x000, 1}, {0x001, 0}, {0x0BF, 0}, {0x0C0, 2}, {0x0C7, 2}, {0x0C8, 3}, {0x0CB, 3},      {0x0CC, 0},
        {0x3FD, 0}, {0x3FE, 4}, {0x3FF, 4}, {0x400, 4}, {0x401, 4}, {0x402, 0}, {0xFFFFFFFF, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.n);
        if (k.tag)
            EXPECT_EQ(dcr_read(k.n), k.tag << 16 | k.n);
        else
            EXPECT_THROW(dcr_read(k.n), BusFault);
    }
    sim::dcr_unmap(&b);
    EXPECT_THROW(dcr_read(0x0C0), BusFault);
    EXPECT_EQ(dcr_read(0x0C8), 3u << 16 | 0x0C8);
    // d now holds two separate ranges. The new one has just 0x0C0 and 0x0C1, so 0x0C2, once b's,
    // stays unclaimed.
    sim::dcr_map(0x0C0, 2, &d);
    EXPECT_EQ(dcr_read(0x0C1), 4u << 16 | 0x0C1);
    EXPECT_THROW(dcr_write(0x0C2, 0), BusFault);
    sim::bus_reset();
    EXPECT_THROW(dcr_read(0x000), BusFault);
    EXPECT_THROW(dcr_read(0x400), BusFault);
}
