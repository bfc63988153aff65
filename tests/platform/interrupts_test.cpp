// The external-interrupt dispatcher against the board models, run directly
// from the test (no kernel: register accesses still move simulated time).
#include <gtest/gtest.h>

#include "hw/regs.h"
#include "hw/uart.h"
#include "hw/uic.h"
#include "platform/interrupts.h"
#include "sim_board.h"
#include "support/test_doubles.h"

using doubles::trace;
using Trace = std::vector<std::string>;

namespace {

class Dispatch : public ::testing::Test {
protected:
    // The frequency count and the packet flag are globals that outlive a test, so each test starts
    // by clearing them.
    void SetUp() override {
        doubles::reset();
        gdwFrequencyCnt = 0;
        bPacketReceived = 0;
    }
    // Replaces the whole enable register, so sources enabled earlier and not named again are
    // switched off.
    void enable(uint32_t bits) { dcr_write(hw::uic::kEr, bits); }
    // Moves simulated time on, for instance until a UART has finished a character.
    void run_line(uint64_t ns) { sim::charge(ns); }
    sim::Board board;
};

TEST_F(Dispatch, OnePassServesEverySourceInOrderThenPassesOnceMore) {
    // Power failure is left out because its handling loops without returning.
    enable(0xFFFFFFFF & ~hw::uic::kPowerFail);
    // Each input is raised and dropped before the dispatcher runs. The source stays latched, so it
    // is still served, and the status register can read 0 at the end.
    board.set_ethernet_sources(hw::uic::kEthernet, true);
    board.set_ethernet_sources(hw::uic::kEthernet, false);
    board.set_clock_input(true);
    board.set_clock_input(false);
    board.set_can_interrupt(true);
    board.set_can_interrupt(false);
    board.pulse_frequency_input();
    board.dma().complete_channel2();
    reg_write8(hw::uart::kUart0Base + hw::uart::kIer, 0x01);  // UART 0: received-data interrupt
    board.uart0().receive({'x'});
    // The byte reaches the UART only after one character time, so without this there would be
    // nothing to receive.
    run_line(board.uart0().char_time_ns());
    reg_write8(hw::uart::kUart1Base + hw::uart::kIer, 0x02);  // UART 1: holding register empty

    external();

    // The expected order is the dispatcher's order of service, not the order in which the sources
    // were raised above.
    EXPECT_EQ(trace(), (Trace{"SerrInt", "TxInt", "watchdog2", "RxInt", "txdeInt", "rxdeInt", "EmacErr", "clock",
                              "rx0 x", "tx1", "can", "sd"}));
    EXPECT_EQ(gdwFrequencyCnt, 1u);
    EXPECT_EQ(bPacketReceived, 1);
    EXPECT_EQ(dcr_read(hw::uic::kSr), 0u) << "every source acknowledged";
    EXPECT_EQ(board.dma().status(), 0u);
    // One read for the pass that serves everything, and one for the pass that finds nothing left.
    EXPECT_EQ(doubles::msr_reads, 2u);
}

TEST_F(Dispatch, PassesAgainOnlyAfterACountedSource) {
    struct Case {
        uint32_t source;
        unsigned passes;
    };
    // The number of passes is counted as reads of the masked status. The first four sources are
    // served without another look; each of the others makes the dispatcher read the status once
    // more.
    const Case cases[] = {
        {hw::uic::kMalSerr, 1},   {hw::uic::kMalTxDe, 1},  {hw::uic::kMalRxDe, 1}, {hw::uic::kEmac, 1},
        {hw::uic::kMalTxEob, 2},  {hw::uic::kMalRxEob, 2}, {hw::uic::kClock, 2},   {hw::uic::kCan, 2},
        {hw::uic::kFrequency, 2}, {hw::uic::kUart0, 2},    {hw::uic::kDma2, 2},
    };
    for (const Case& c : cases) {
        doubles::reset();
        enable(c.source);
        // This source is raised by completing a transfer in the DMA model, not by driving the
        // interrupt input directly.
        if (c.source == hw::uic::kDma2) {
            board.dma().complete_channel2();
        } else {
            board.uic().set_input(c.source, true);
            board.uic().set_input(c.source, false);
        }
        external();
        EXPECT_EQ(doubles::msr_reads, c.passes) << std::hex << c.source;
        EXPECT_EQ(dcr_read(hw::uic::kSr) & c.source, 0u) << std::hex << c.source;
    }
}

TEST_F(Dispatch, UartBytesGoToTheDriverOwningThatBase) {
    enable(hw::uic::kUart0);
    reg_write8(hw::uart::kUart0Base + hw::uart::kFcr, 0x01);  // FIFOs on, trigger 1
    reg_write8(hw::uart::kUart0Base + hw::uart::kIer, 0x01);
    board.uart0().receive({'a', 'b', 'c'});
    // Three character times, so that all three bytes are in the FIFO before a single dispatch
    // drains it.
    run_line(3 * board.uart0().char_time_ns());
    ASSERT_EQ(board.uart0().rx_fifo_count(), 3u);
    external();
    EXPECT_EQ(trace(), (Trace{"rx0 a", "rx0 b", "rx0 c"}));

    doubles::reset();
    // The bytes still arrive at UART 0, but its base now belongs to driver 1. The driver must be
    // found by base address, not by UART number.
    std::swap(doubles::serial_bases[0], doubles::serial_bases[1]);
    board.uart0().receive({'d', 'e', 'f'});
    run_line(3 * board.uart0().char_time_ns());
    external();
    EXPECT_EQ(trace(), (Trace{"rx1 d", "rx1 e", "rx1 f"}));
}

TEST_F(Dispatch, UartWithNothingPendingIsAcknowledgedWithoutADriver) {
    enable(hw::uic::kUart0 | hw::uic::kUart1);
    // Raises the interrupt inputs while neither UART has a reason to report, so no driver may be
    // called, yet both sources must be acknowledged.
    board.uic().set_input(hw::uic::kUart0 | hw::uic::kUart1, true);
    board.uic().set_input(hw::uic::kUart0 | hw::uic::kUart1, false);
    external();
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(dcr_read(hw::uic::kSr), 0u);
}

TEST_F(Dispatch, FrequencyInputIsDisabledFromTheThousandthCount) {
    enable(hw::uic::kFrequency | hw::uic::kClock);
    for (int i = 0; i < 1005; i++) {
        board.pulse_frequency_input();
        // Once the source is disabled the masked status stays 0, so the last five of the 1005
        // pulses never reach the dispatcher and the count stays at 1000.
        if (dcr_read(hw::uic::kMsr)) external();
    }
    EXPECT_EQ(gdwFrequencyCnt, 1000u);
    EXPECT_EQ(dcr_read(hw::uic::kEr), hw::uic::kClock) << "other sources stay enabled";
}

TEST_F(Dispatch, PowerFailureClearsOutputsExitsAndReports) {
    enable(hw::uic::kPowerFail);
    struct Stop {};
    int pioclr = 0;
    doubles::on_pioclr = [&] {
        // The second call comes from the next round of the loop; throwing there leaves exactly one
        // round in the trace.
        if (++pioclr == 2) throw Stop{};  // the loop never returns on its own
    };
    board.set_power_fail(true);
    EXPECT_THROW(external(), Stop);
    EXPECT_EQ(trace(), (Trace{"pioclr 0 18", "appexit 0", "console +5V Error\r\n"}));
}

TEST_F(Dispatch, TransmitterEmptyReleasesTheSerialTransmitBit) {
    board.cs3().set(0x0137);
    reg_write8(hw::uart::kUart0Base + hw::uart::kThr, 'z');
    // No source is enabled in this test, so the transmitter check does not depend on a pending
    // interrupt. Only bit 0x0100 may change, and not before the character has left.
    external();
    EXPECT_EQ(board.cs3().value(), 0x0137) << "still sending";
    run_line(board.uart0().char_time_ns());
    external();
    EXPECT_EQ(board.cs3().value(), 0x0037);
}

TEST_F(Dispatch, ReceiveStallCheckResetsOnlyWithoutTraffic) {
    bPacketReceived = 1;
    // Each call uses up the flag: the first finds traffic and clears it, the second finds none
    // since and resets.
    CheckMacRX(0);
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(bPacketReceived, 0);
    CheckMacRX(0);
    EXPECT_EQ(trace(), (Trace{"reset"}));
}

}  // namespace
