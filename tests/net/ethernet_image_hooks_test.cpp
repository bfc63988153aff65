// The driver linked as the image links it: with the do-nothing interrupt
// entries beside it, the board's dispatcher, taken by the kernel at the
// external vector, still enters the driver's own handlers, and the driver's
// frames go to the controller's wire and back.
#include <gtest/gtest.h>

#include "hw/mal.h"
#include "hw/processor.h"
#include "hw/regs.h"
#include "hw/uic.h"
#include "platform/interrupts.h"
#include "support/enet_fixture.h"
#include "support/test_wire.h"

// The card's driver is not on this board.
void sd_card_rx_isr(void*) {}

namespace {

using enettest::Driver;
using recording_ip::received;

TEST_F(Driver, TheDispatcherEntersTheDriversHandlersOverTheWeakEntries) {
    wiretest::TestWire wire;
    ppc_set_vector(VEC_EXTERNAL, external);
    ppc_mtmsr(ppc_mfmsr() | MSR_EE);
    ASSERT_TRUE(eth_.attach_wire(&wire));
    bring_up();
    const ULONG free_before = pool()->nx_packet_pool_available;

    // Receive end: the wire's frame reaches the IP instance, the interrupt
    // taken by the kernel.
    wire.arrive(enettest::ip_frame(60, 28));
    sim::run_ticks(1);
    ASSERT_EQ(received().size(), 1u) << "nx_enet_RxInt is the driver's";

    // Transmit end: the second frame waits for the first's end, which only
    // the driver's nx_enet_TxInt starts.
    ASSERT_EQ(command(NX_LINK_PACKET_SEND, packet(40, 1)), NX_SUCCESS);
    ASSERT_EQ(command(NX_LINK_PACKET_SEND, packet(40, 2)), NX_SUCCESS);
    // Raised by the test's own register writes, outside the kernel's
    // threads: the test is the dispatcher.
    external();
    ASSERT_EQ(wire.sent_.size(), 2u);
    EXPECT_EQ(wire.sent_[1][14], 2);
    EXPECT_EQ(nx_ppc405_record.txBusy, 0u);

    // Descriptor error: the driver's nx_enet_rxdeInt sets the ring up again.
    eth_.descriptor_error(true);
    external();
    EXPECT_EQ(eth_.mal_active(true), hw::mal::kChannel0);
    EXPECT_EQ(dcr_read(hw::uic::kSr) & hw::uic::kEthernet, 0u);
    EXPECT_EQ(pool()->nx_packet_pool_available, free_before);
    eth_.detach_wire();
}

}  // namespace
