// The external-interrupt dispatcher against the board models, run directly
// from the test (no kernel: register accesses still move simulated time).
#include <gtest/gtest.h>

#include "platform/interrupts.h"
#include "hw/regs.h"
#include "support/test_doubles.h"
#include "sim_board.h"

using doubles::trace;
using Trace = std::vector<std::string>;

namespace {

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        doubles::reset();
        gdwFrequencyCnt = 0;
        bPacketReceived = 0;
    }
    void enable(uint32_t bits) { dcr_write(0xC2, bits); }
    void run_line(uint64_t ns) { sim::charge(ns); }
    sim::Board board;
};

TEST_F(Dispatch, OnePassServesEverySourceInOrderThenPassesOnceMore) {
    enable(0xFFFFFFFF & ~UIC0_PFAIL);
    board.set_ethernet_sources(UIC0_ETHERNET, true);
    board.set_ethernet_sources(UIC0_ETHERNET, false);
    board.set_clock_input(true);
    board.set_clock_input(false);
    board.set_can_interrupt(true);
    board.set_can_interrupt(false);
    board.pulse_frequency_input();
    board.dma().complete_channel2();
    reg_write8(0xEF600301, 0x01);  // UART 0: received-data interrupt
    board.uart0().receive({'x'});
    run_line(board.uart0().char_time_ns());
    reg_write8(0xEF600401, 0x02);  // UART 1: holding register empty

    external();

    EXPECT_EQ(trace(), (Trace{"SerrInt", "TxInt", "watchdog2", "RxInt", "txdeInt", "rxdeInt", "EmacErr", "clock",
                              "rx0 x", "tx1", "can", "sd"}));
    EXPECT_EQ(gdwFrequencyCnt, 1u);
    EXPECT_EQ(bPacketReceived, 1);
    EXPECT_EQ(dcr_read(0xC0), 0u) << "every source acknowledged";
    EXPECT_EQ(board.dma().status(), 0u);
    EXPECT_EQ(doubles::msr_reads, 2u);
}

TEST_F(Dispatch, PassesAgainOnlyAfterACountedSource) {
    struct Case {
        uint32_t source;
        unsigned passes;
    };
    const Case cases[] = {
        {UIC0_MAL_SERR, 1}, {UIC0_MAL_TXDE, 1}, {UIC0_MAL_RXDE, 1}, {UIC0_EMAC, 1},  {UIC0_MAL_TXEOB, 2},
        {UIC0_MAL_RXEOB, 2}, {UIC0_CLOCK, 2},   {UIC0_CAN, 2},      {UIC0_FREQ, 2}, {UIC0_UART0, 2}, {UIC0_DMA2, 2},
    };
    for (const Case& c : cases) {
        doubles::reset();
        enable(c.source);
        if (c.source == UIC0_DMA2) {
            board.dma().complete_channel2();
        } else {
            board.uic().set_input(c.source, true);
            board.uic().set_input(c.source, false);
        }
        external();
        EXPECT_EQ(doubles::msr_reads, c.passes) << std::hex << c.source;
        EXPECT_EQ(dcr_read(0xC0) & c.source, 0u) << std::hex << c.source;
    }
}

TEST_F(Dispatch, UartBytesGoToTheDriverOwningThatBase) {
    enable(UIC0_UART0);
    reg_write8(0xEF600302, 0x01);  // FIFOs on, trigger 1
    reg_write8(0xEF600301, 0x01);
    board.uart0().receive({'a', 'b', 'c'});
    run_line(3 * board.uart0().char_time_ns());
    ASSERT_EQ(board.uart0().rx_fifo_count(), 3u);
    external();
    EXPECT_EQ(trace(), (Trace{"rx0 a", "rx0 b", "rx0 c"}));

    doubles::reset();
    std::swap(doubles::serial_bases[0], doubles::serial_bases[1]);
    board.uart0().receive({'d', 'e', 'f'});
    run_line(3 * board.uart0().char_time_ns());
    external();
    EXPECT_EQ(trace(), (Trace{"rx1 d", "rx1 e", "rx1 f"}));
}

TEST_F(Dispatch, UartWithNothingPendingIsAcknowledgedWithoutADriver) {
    enable(UIC0_UART0 | UIC0_UART1);
    board.uic().set_input(UIC0_UART0 | UIC0_UART1, true);
    board.uic().set_input(UIC0_UART0 | UIC0_UART1, false);
    external();
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(dcr_read(0xC0), 0u);
}

TEST_F(Dispatch, FrequencyInputIsDisabledFromTheThousandthCount) {
    enable(UIC0_FREQ | UIC0_CLOCK);
    for (int i = 0; i < 1005; i++) {
        board.pulse_frequency_input();
        if (dcr_read(0xC6)) external();
    }
    EXPECT_EQ(gdwFrequencyCnt, 1000u);
    EXPECT_EQ(dcr_read(0xC2), UIC0_CLOCK) << "other sources stay enabled";
}

TEST_F(Dispatch, PowerFailureClearsOutputsExitsAndReports) {
    enable(UIC0_PFAIL);
    struct Stop {};
    int pioclr = 0;
    doubles::on_pioclr = [&] {
        if (++pioclr == 2) throw Stop{};  // the loop never returns on its own
    };
    board.set_power_fail(true);
    EXPECT_THROW(external(), Stop);
    EXPECT_EQ(trace(), (Trace{"pioclr 0 18", "appexit 0", "console +5V Error\r\n"}));
}

TEST_F(Dispatch, TransmitterEmptyReleasesTheSerialTransmitBit) {
    board.cs3().set(0x0137);
    reg_write8(0xEF600300, 'z');
    external();
    EXPECT_EQ(board.cs3().value(), 0x0137) << "still sending";
    run_line(board.uart0().char_time_ns());
    external();
    EXPECT_EQ(board.cs3().value(), 0x0037);
}

TEST_F(Dispatch, ReceiveStallCheckResetsOnlyWithoutTraffic) {
    bPacketReceived = 1;
    CheckMacRX(0);
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(bPacketReceived, 0);
    CheckMacRX(0);
    EXPECT_EQ(trace(), (Trace{"reset"}));
}

}  // namespace
