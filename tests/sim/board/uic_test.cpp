#include <gtest/gtest.h>

#include "hw/regs.h"
#include "sim_board.h"

namespace {

TEST(Uic, LatchesMasksAndClearsByWritingOnes) {
    sim::Board board;
    board.pulse_frequency_input();
    board.set_clock_input(true);
    board.set_clock_input(false);
    EXPECT_EQ(dcr_read(0xC0), sim::UIC_FREQ | sim::UIC_CLOCK);
    EXPECT_EQ(dcr_read(0xC6), 0u) << "masked while disabled, still pending";
    dcr_write(0xC2, sim::UIC_CLOCK);
    EXPECT_EQ(dcr_read(0xC6), sim::UIC_CLOCK);
    dcr_write(0xC0, sim::UIC_CLOCK);
    EXPECT_EQ(dcr_read(0xC0), sim::UIC_FREQ);
    EXPECT_EQ(dcr_read(0xC6), 0u);
}

TEST(Uic, ActiveLevelSourceCannotBeClearedUntilItDrops) {
    sim::Board board;
    dcr_write(0xC2, sim::UIC_CAN);
    board.set_can_interrupt(true);
    dcr_write(0xC0, sim::UIC_CAN);
    EXPECT_EQ(dcr_read(0xC6), sim::UIC_CAN);
    board.set_can_interrupt(false);
    dcr_write(0xC0, sim::UIC_CAN);
    EXPECT_EQ(dcr_read(0xC6), 0u);
}

TEST(Uic, EdgeTriggeredSourceLatchesOnlyOnTheEdge) {
    sim::Board board;
    dcr_write(0xC5, sim::UIC_CAN);
    board.set_can_interrupt(true);
    dcr_write(0xC0, sim::UIC_CAN);
    EXPECT_EQ(dcr_read(0xC0), 0u);
}

TEST(DmaStatus, ChannelTwoCompletionRaisesItsSourceUntilCleared) {
    sim::Board board;
    board.dma().complete_channel2();
    EXPECT_EQ(dcr_read(0xC0), sim::UIC_DMA2);
    dcr_write(0x120, 0x22200000);
    dcr_write(0xC0, sim::UIC_DMA2);
    EXPECT_EQ(dcr_read(0xC0), 0u);
}

TEST(BoardRegisters, ChipSelectThreeAndFpgaResetAre16Bit) {
    sim::Board board;
    reg_write16(0xF0200000, 0x0137);
    EXPECT_EQ(reg_read16(0xF0200000), 0x0137);
    reg_write16(0xF0200020, 0);
    EXPECT_EQ(board.fpga_reset().writes(), 1u);
}

}  // namespace
