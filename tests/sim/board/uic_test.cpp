/*
 * Raises interrupt sources through the simulated board, then reads them back over DCR: kSr shows
 * what is latched, kMsr only what kEr also enables. The interrupt tests each build their own board
 * and differ in when a latched bit can be cleared; the last test checks 16-bit board registers.
 */
#include <gtest/gtest.h>

#include "hw/board.h"
#include "hw/dma.h"
#include "hw/regs.h"
#include "hw/uic.h"
#include "sim_board.h"

namespace {

TEST(Uic, LatchesMasksAndClearsByWritingOnes) {
    sim::Board board;
    board.pulse_frequency_input();
    board.set_clock_input(true);
    board.set_clock_input(false);
    EXPECT_EQ(dcr_read(hw::uic::kSr), hw::uic::kFrequency | hw::uic::kClock);
    EXPECT_EQ(dcr_read(hw::uic::kMsr), 0u) << "masked while disabled, still pending";
    dcr_write(hw::uic::kEr, hw::uic::kClock);
    EXPECT_EQ(dcr_read(hw::uic::kMsr), hw::uic::kClock);
    // Only the written bit goes; frequency stays latched but was never enabled, so kMsr reads 0.
    dcr_write(hw::uic::kSr, hw::uic::kClock);
    EXPECT_EQ(dcr_read(hw::uic::kSr), hw::uic::kFrequency);
    EXPECT_EQ(dcr_read(hw::uic::kMsr), 0u);
}

TEST(Uic, ActiveLevelSourceCannotBeClearedUntilItDrops) {
    sim::Board board;
    dcr_write(hw::uic::kEr, hw::uic::kCan);
    board.set_can_interrupt(true);
    dcr_write(hw::uic::kSr, hw::uic::kCan);
    EXPECT_EQ(dcr_read(hw::uic::kMsr), hw::uic::kCan);
    board.set_can_interrupt(false);
    // Dropping the input comes first, since the same write had no effect while it was high.
    dcr_write(hw::uic::kSr, hw::uic::kCan);
    EXPECT_EQ(dcr_read(hw::uic::kMsr), 0u);
}

TEST(Uic, EdgeTriggeredSourceLatchesOnlyOnTheEdge) {
    sim::Board board;
    dcr_write(hw::uic::kTr, hw::uic::kCan);
    board.set_can_interrupt(true);
    // The input is still high here, so a level-sensitive source would stay set.
    dcr_write(hw::uic::kSr, hw::uic::kCan);
    EXPECT_EQ(dcr_read(hw::uic::kSr), 0u);
}

TEST(DmaStatus, ChannelTwoCompletionRaisesItsSourceUntilCleared) {
    sim::Board board;
    board.dma().complete_channel2();
    EXPECT_EQ(dcr_read(hw::uic::kSr), hw::uic::kDma2);
    dcr_write(hw::dma::kStatus, 0x22200000);
    dcr_write(hw::uic::kSr, hw::uic::kDma2);
    EXPECT_EQ(dcr_read(hw::uic::kSr), 0u);
}

TEST(BoardRegisters, ChipSelectThreeAndFpgaResetAre16Bit) {
    sim::Board board;
    reg_write16(hw::board::kCs3Control, 0x0137);
    EXPECT_EQ(reg_read16(hw::board::kCs3Control), 0x0137);
    reg_write16(hw::board::kFpgaReset, 0);
    // Counts the write itself, so writing 0 registers too.
    EXPECT_EQ(board.fpga_reset().writes(), 1u);
}

}  // namespace
