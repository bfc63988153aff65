// The driver's handlers as the interrupt dispatcher calls them: every
// source the models raise ends in its handler and is acknowledged.
#include <gtest/gtest.h>

#include "hw/mal.h"
#include "hw/regs.h"
#include "hw/uic.h"
#include "platform/interrupts.h"
#include "support/enet_fixture.h"

// The dispatcher's other drivers are not on this board (the serial ones
// come from the no-serial hooks).
void clock_interrupt() {}
TX_EVENT_FLAGS_GROUP* peripheral_event_flags() { return nullptr; }
void console_write_string(const char*) {}
void sd_card_rx_isr(void*) {}
DisplayFitFields display_fit_fields() { return {}; }

namespace {

using enettest::Driver;
using recording_ip::received;

TEST_F(Driver, DispatcherDeliversFramesAndTransmitEnds) {
    bring_up();
    const ULONG free_before = pool()->nx_packet_pool_available;
    ASSERT_TRUE(eth_.receive(enettest::ip_frame(60, 28)));
    ASSERT_TRUE(eth_.receive(enettest::ip_frame(80, 40)));
    bPacketReceived = 0;
    external();
    EXPECT_EQ(received().size(), 2u);
    EXPECT_EQ(bPacketReceived, 1);
    EXPECT_EQ(dcr_read(hw::uic::kSr) & hw::uic::kEthernet, 0u) << "acknowledged";

    ASSERT_EQ(command(NX_LINK_PACKET_SEND, packet(40, 1)), NX_SUCCESS);
    ASSERT_EQ(command(NX_LINK_PACKET_SEND, packet(40, 2)), NX_SUCCESS);
    EXPECT_EQ(eth_.transmit(), 1u);
    external();
    EXPECT_EQ(eth_.transmit(), 1u) << "the queued frame was started by the transmit end";
    external();
    EXPECT_EQ(nx_ppc405_record.txBusy, 0u);
    EXPECT_EQ(pool()->nx_packet_pool_available, free_before);

    // Errors reach their handlers too.
    eth_.descriptor_error(true);
    eth_.system_error(0x00080000);
    external();
    EXPECT_EQ(eth_.mal_active(true), hw::mal::kChannel0);
    EXPECT_EQ(eth_.mal_active(false), hw::mal::kChannel0);
    EXPECT_EQ(dcr_read(hw::uic::kSr) & hw::uic::kEthernet, 0u);
    EXPECT_EQ(pool()->nx_packet_pool_available, free_before);
}

// The driver's own dispatcher of its six sources does what the board's does
// for them.
TEST_F(Driver, TheDriversOwnDispatcherHandlesItsSixSources) {
    bring_up();
    const ULONG free_before = pool()->nx_packet_pool_available;
    ASSERT_TRUE(eth_.receive(enettest::ip_frame(60, 28)));
    ASSERT_TRUE(eth_.receive(enettest::ip_frame(80, 40)));
    nx_ppc405_ISR();
    EXPECT_EQ(received().size(), 2u);
    EXPECT_EQ(dcr_read(hw::uic::kSr) & hw::uic::kEthernet, 0u) << "acknowledged";
    ASSERT_EQ(command(NX_LINK_PACKET_SEND, packet(40, 1)), NX_SUCCESS);
    ASSERT_EQ(command(NX_LINK_PACKET_SEND, packet(40, 2)), NX_SUCCESS);
    EXPECT_EQ(eth_.transmit(), 1u);
    nx_ppc405_ISR();
    EXPECT_EQ(eth_.transmit(), 1u) << "the queued frame was started by the transmit end";
    nx_ppc405_ISR();
    EXPECT_EQ(nx_ppc405_record.txBusy, 0u);
    eth_.descriptor_error(true);
    eth_.system_error(0x00080000);
    nx_ppc405_ISR();
    EXPECT_EQ(dcr_read(hw::uic::kSr) & hw::uic::kEthernet, 0u);
    EXPECT_EQ(pool()->nx_packet_pool_available, free_before);
}

TEST_F(Driver, ReceiveStallCheckResetsTheControllerOnlyAfterASilentPeriod) {
    bring_up();
    ASSERT_EQ(nx_poll_phy(), 1);
    ASSERT_TRUE(eth_.receive(enettest::ip_frame(60, 28)));
    external();
    CheckMacRX(0);
    EXPECT_EQ(eth_.emac_resets(), 0u) << "a frame came in";
    CheckMacRX(0);
    EXPECT_EQ(eth_.emac_resets(), 1u);
}

}  // namespace
