/*
 * Exercises an Ethernet driver from both ends: commands go in from above, while frames and errors
 * come from a simulated controller below. A test queues a frame with command or eth_.receive, lets
 * eth_.transmit carry out the sending where needed, and then calls the interrupt handler by hand,
 * so the order of these calls matters. Results are read from the controller's registers, the
 * descriptors, the driver's record and the list of packets delivered upwards. Many tests also take
 * the pool's free count first and compare it afterwards, which shows up a packet that was not
 * given back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "hw/emac.h"
#include "hw/mal.h"
#include "hw/regs.h"
#include "hw/uic.h"
#include "support/enet_fixture.h"

namespace {

using enettest::Driver;
using recording_ip::received;

// One driver record is walked through its states in order, so each block depends on the state the
// block before it left behind.
TEST_F(Driver, CommandsByState) {
    // Before set-up: nothing can be enabled.
    EXPECT_EQ(command(NX_LINK_ENABLE), NX_NOT_SUCCESSFUL);
    nx_set_packet_pool_address(area_);
    ASSERT_EQ(command(NX_LINK_INITIALIZE), NX_SUCCESS);
    EXPECT_EQ(nx_ppc405_record.state, kEnetInitialised);
    // Taken after set-up, so that packets the set-up itself holds are not mistaken for lost ones.
    const ULONG free_before = pool()->nx_packet_pool_available;

    // Initialised (5): the send-type commands answer "not enabled" and give
    // their packet back; so do the multicast commands and disable.
    for (UINT cmd : {NX_LINK_PACKET_SEND, NX_LINK_PACKET_BROADCAST, NX_LINK_ARP_SEND, NX_LINK_ARP_RESPONSE_SEND,
                     NX_LINK_RARP_SEND}) {
        EXPECT_EQ(command(cmd, packet(40, 1)), NX_NOT_ENABLED) << cmd;
        EXPECT_EQ(pool()->nx_packet_pool_available, free_before) << cmd;
    }
    for (UINT cmd : {NX_LINK_MULTICAST_JOIN, NX_LINK_MULTICAST_LEAVE, NX_LINK_DISABLE})
        EXPECT_EQ(command(cmd), NX_NOT_ENABLED) << cmd;
    // 7 is neither of the two answers, so the 0 expected below can only come from the driver
    // writing it.
    ULONG link = 7;
    EXPECT_EQ(command(NX_LINK_GET_STATUS, nullptr, &link), NX_SUCCESS);
    EXPECT_EQ(link, 0u);
    for (UINT cmd : {11u, 12u, 13u, 14u, 15u, 16u, 50u, 99u}) {
        // Starts at 7 again: an unhandled command must still write 0 to the return value, not
        // leave it alone.
        ULONG ret = 7;
        EXPECT_EQ(command(cmd, nullptr, &ret), NX_UNHANDLED_COMMAND) << cmd;
        EXPECT_EQ(ret, 0u) << cmd;
    }
    EXPECT_EQ(command(NX_LINK_INITIALIZE), NX_SUCCESS) << "a second set-up does nothing";

    // Enabled (6): the six sources on, the link up.
    EXPECT_EQ(command(NX_LINK_ENABLE), NX_SUCCESS);
    EXPECT_EQ(nx_ppc405_record.state, kEnetEnabled);
    EXPECT_EQ(ip_.nx_ip_driver_link_up, 1u);
    // Comparing with the mask itself asks for all of its bits; a plain non-zero test would pass
    // with a single source on.
    EXPECT_EQ(dcr_read(hw::uic::kEr) & hw::uic::kEthernet, hw::uic::kEthernet);
    EXPECT_EQ(dcr_read(hw::mal::kIntEnable), hw::mal::kIntEnableAll);
    EXPECT_EQ(eth_.emac(0x18), hw::emac::kIntEnableAll);
    EXPECT_EQ(dcr_read(hw::uic::kTr) & hw::uic::kTrEthernetSetup, hw::uic::kTrEthernetSetup);
    // Enabling twice is accepted and must leave the link reported as up.
    EXPECT_EQ(command(NX_LINK_ENABLE), NX_SUCCESS);
    EXPECT_EQ(command(NX_LINK_GET_STATUS, nullptr, &link), NX_SUCCESS);
    EXPECT_EQ(link, 1u);

    // Disabled again: back to 5, sources off, both directions stopped.
    EXPECT_EQ(command(NX_LINK_DISABLE), NX_SUCCESS);
    EXPECT_EQ(nx_ppc405_record.state, kEnetInitialised);
    EXPECT_EQ(ip_.nx_ip_driver_link_up, 0u);
    EXPECT_EQ(dcr_read(hw::uic::kEr) & hw::uic::kEthernet, 0u);
    EXPECT_EQ(eth_.emac(0) & hw::emac::kMode0TxRxEnable, 0u);
    EXPECT_EQ(dcr_read(hw::mal::kIntEnable), 0u);
}

// The fault is set before the set-up runs, because the set-up is where the reset is waited for. A
// later enable must be refused too, since the state stays at "no hardware".
TEST_F(Driver, ControllerStuckInResetLeavesTheNetworkDown) {
    eth_.set_reset_stuck(true);
    nx_set_packet_pool_address(area_);
    EXPECT_EQ(command(NX_LINK_INITIALIZE), NX_NOT_SUCCESSFUL);
    EXPECT_EQ(nx_ppc405_record.state, kEnetNoHardware);
    EXPECT_EQ(enet_link_state().gbyEnetEnabled, kEnetAbsent);
    EXPECT_TRUE(eth_.phy().writes().empty()) << "the PHY is not touched";
    EXPECT_EQ(command(NX_LINK_ENABLE), NX_NOT_SUCCESSFUL);
    // The poll's answer 2 stands for absent hardware; with a link seen up it answers 1. The read
    // count that follows proves the answer came without asking the PHY.
    EXPECT_EQ(nx_poll_phy(), 2) << "the poll leaves absent hardware alone";
    EXPECT_EQ(eth_.phy().status_reads(), 0u);
}

// Unlike a stuck controller, this failure comes when the pool already exists, so the set-up has to
// undo that step as well and ends in a different state.
TEST_F(Driver, MalStuckInResetFailsTheSetUp) {
    eth_.set_mal_reset_stuck(true);
    nx_set_packet_pool_address(area_);
    EXPECT_EQ(command(NX_LINK_INITIALIZE), NX_NOT_SUCCESSFUL);
    EXPECT_EQ(nx_ppc405_record.state, kEnetSetupFailed);
    EXPECT_EQ(nx_ppc405_record.pool, nullptr) << "the pool is deleted again";
    EXPECT_EQ(command(NX_LINK_ENABLE), NX_NOT_SUCCESSFUL);
}

TEST_F(Driver, SetUpProgramsAddressRingsAndModes) {
    bring_up();
    // The address 00:10:20:0A:0B:0C is split over two registers: the first two bytes make 0x0010
    // here, the other four make 0x200A0B0C in the next. The IP instance below holds the same
    // split.
    EXPECT_EQ(eth_.emac(0x1C), 0x0010u);
    EXPECT_EQ(eth_.emac(0x20), 0x200A0B0Cu);
    EXPECT_EQ(ip_.nx_ip_arp_physical_address_msw, 0x0010u);
    EXPECT_EQ(ip_.nx_ip_arp_physical_address_lsw, 0x200A0B0Cu);
    // The limit counts the 14-byte Ethernet header: 1,518 leaves 1,504 bytes for the packet
    // itself, the bound the oversize test relies on.
    EXPECT_EQ(ip_.nx_ip_driver_mtu, 1518u);
    EXPECT_EQ(ip_.nx_ip_driver_mapping_needed, 1u);
    EXPECT_EQ(eth_.emac(0x00), hw::emac::kMode0TxRxEnable);
    EXPECT_EQ(eth_.emac(0x04), hw::emac::kMode1Full100) << "100 Mb/s full duplex negotiated";
    EXPECT_EQ(enet_link_state().speed, kEnetSpeed100);
    EXPECT_EQ(enet_link_state().duplex, kEnetFull);
    EXPECT_EQ(eth_.emac(0x10), hw::emac::kRxModeSetup);
    EXPECT_EQ(eth_.emac(0x58), 8u);
    EXPECT_EQ(eth_.emac(0x60), 0x18000000u);
    EXPECT_EQ(eth_.emac(0x64), 0x0F002000u);
    EXPECT_EQ(eth_.chip_control(), hw::emac::kChipControlEthernet);
    EXPECT_EQ(dcr_read(hw::mal::kConfig) & hw::mal::kConfigSetup, hw::mal::kConfigSetup);
    EXPECT_EQ(dcr_read(hw::mal::kRxBufferSize0), 0x60u);
    EXPECT_EQ(eth_.mal_active(true), hw::mal::kChannel0);
    EXPECT_EQ(eth_.mal_active(false), hw::mal::kChannel0);
    EXPECT_EQ(eth_.phy().stored(0x10) & 0x0030, 0x0020);
    // The register holds a bus address, so it is turned into a host pointer before it can be
    // compared with the driver's own ring.
    EXPECT_EQ(bus_pointer(dcr_read(hw::mal::kRxTable0), 8), nx_ppc405_record.rxDescriptors);
    for (unsigned i = 0; i < kEnetRxDescriptors; i++) {
        // Slot 39 is the last of the forty. Its word differs by 0x4000, the wrap bit, which sends
        // the controller back to slot 0.
        EXPECT_EQ(rx_control(i), i == 39 ? 0xC400 : 0x8400) << i;
        // Frames are received 2 bytes into the packet: 2 + 14 bytes of Ethernet header make 16, so
        // the IP header keeps the 4-byte alignment of the packet's start.
        EXPECT_EQ(static_cast<uint8_t*>(bus_pointer(rx_buffer(i), 1)),
                  nx_ppc405_record.rxPackets[i]->nx_packet_data_start + 2)
            << i;
    }
    // Wrap alone, without the ready bit, means the transmit side is idle. The controller comes
    // back to this same descriptor after each frame.
    EXPECT_EQ(tx_control(), hw::mal::kDescWrap);
    // Whole packets only: the division drops any remainder of the area smaller than 1,540 bytes.
    EXPECT_EQ(pool()->nx_packet_pool_total, kEnetPoolBytes / 1540);
}

// The speed is set before the set-up, which is when the PHY's offer is written.
TEST_F(Driver, OldBoardOffersNeither100NorFullDuplex) {
    nx_set_speed(100, 20, true);
    nx_set_packet_pool_address(area_);
    ASSERT_EQ(command(NX_LINK_INITIALIZE), NX_SUCCESS);
    // PHY register 4 is the standard advertisement word: 0x0020 offers 10 Mb/s half duplex and
    // 0x0001 is the 802.3 selector. The bits for 10 Mb/s full duplex (0x0040) and 100 Mb/s
    // (0x0080, 0x0100) stay clear.
    EXPECT_EQ(eth_.phy().stored(4), 0x0021);
    EXPECT_EQ(eth_.emac(0x04), hw::emac::kMode1Speed10);
}

// True only when the program is found and also starts; being installed is not enough.
bool tshark_runs() { return std::system("tshark -v >/dev/null 2>&1") == 0; }

// Returns what the command prints. Its exit status is dropped, so a command that failed shows only
// as missing or empty output.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

// Only one frame can be with the controller at a time. The second packet waits in the queue until
// the handler for the first one's end moves it into the descriptor.
TEST_F(Driver, SecondSendWaitsForTheFirstsTransmitEnd) {
    bring_up();
    const ULONG free_before = pool()->nx_packet_pool_available;
    NX_PACKET* first = packet(46, 0xA1);
    NX_PACKET* second = packet(100, 0xB2);
    EXPECT_EQ(command(NX_LINK_PACKET_SEND, first), NX_SUCCESS);
    EXPECT_EQ(tx_control(), 0xD700) << "ready, wrap, last, check sequence, padding, interrupt";
    // The length field counts the header: 46 + 14 = 60.
    EXPECT_EQ(bo::get_be16(nx_ppc405_record.txDescriptors, 2), 60);
    EXPECT_TRUE(eth_.transmit_started());
    EXPECT_EQ(command(NX_LINK_PACKET_BROADCAST, second), NX_SUCCESS);
    EXPECT_EQ(nx_ppc405_record.queue, second);

    // One frame goes out although two were sent down, because the second has not reached the
    // descriptor yet.
    EXPECT_EQ(eth_.transmit(), 1u);
    EXPECT_NE(dcr_read(hw::uic::kSr) & hw::uic::kMalTxEob, 0u);
    nx_enet_TxInt();
    EXPECT_EQ(nx_ppc405_record.queue, nullptr);
    // Still busy: the same handler call that released the first packet has started the second.
    // Only the next one finds the queue empty and clears the flag.
    EXPECT_EQ(nx_ppc405_record.txBusy, 1u);
    EXPECT_EQ(eth_.transmit(), 1u);
    nx_enet_TxInt();
    EXPECT_EQ(nx_ppc405_record.txBusy, 0u);
    EXPECT_EQ(pool()->nx_packet_pool_available, free_before) << "both packets back in the pool";

    ASSERT_EQ(eth_.sent().size(), 2u);
    const auto& a = eth_.sent()[0];
    const auto& b = eth_.sent()[1];
    // Six bytes of destination, six of the board's own address, then type 0x0800 for IP; the
    // packet's bytes begin at offset 14.
    EXPECT_EQ(
        std::vector<uint8_t>(a.begin(), a.begin() + 14),
        (std::vector<uint8_t>{0x00, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x10, 0x20, 0x0A, 0x0B, 0x0C, 0x08, 0x00}));
    EXPECT_EQ(a.size(), 60u);
    EXPECT_EQ(a[14], 0xA1);
    EXPECT_EQ(b.size(), 114u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 6), std::vector<uint8_t>(6, 0xFF));
    EXPECT_EQ(b[14], 0xB2);

    // A writable array, since mkstemp replaces the X's in place. It also creates the file, so the
    // descriptor can be closed and the path reused for the capture.
    char path[] = "/tmp/signfw-enet-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(eth_.write_pcap(path));
    // Placed last because a skip leaves the test at once; by now the checks on descriptors, pool
    // and frame bytes have run.
    if (!tshark_runs()) {
        std::remove(path);
        GTEST_SKIP() << "tshark cannot run here: the capture's reading by tshark is not checked";
    }
    std::string out = run(std::string("tshark -r ") + path + " -T fields -e eth.src -e eth.type 2>/dev/null");
    // Removed before the comparison, so a failed expectation leaves no file behind.
    std::remove(path);
    EXPECT_EQ(out, "00:10:20:0a:0b:0c\t0x0800\n00:10:20:0a:0b:0c\t0x0800\n");
}

TEST_F(Driver, SendTypesAndOversizedFrames) {
    bring_up();
    struct Case {
        UINT cmd;
        uint8_t dest0;
        uint16_t type;
    } cases[] = {
        {NX_LINK_ARP_SEND, 0xFF, 0x0806}, {NX_LINK_ARP_RESPONSE_SEND, 0x00, 0x0806}, {NX_LINK_RARP_SEND, 0xFF, 0x8035}};
    // Each frame is finished before the next is sent, so none waits in the queue and the sent list
    // keeps the order of the cases.
    for (const Case& c : cases) {
        ASSERT_EQ(command(c.cmd, packet(28, 0)), NX_SUCCESS);
        eth_.transmit();
        nx_enet_TxInt();
    }
    ASSERT_EQ(eth_.sent().size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(eth_.sent()[i][0], cases[i].dest0) << i;
        // The type follows the two 6-byte addresses, at offset 12.
        EXPECT_EQ(bo::get_be16(eth_.sent()[i].data() + 12), cases[i].type) << i;
    }
    const ULONG free_before = pool()->nx_packet_pool_available;
    // 1,505 + 14 is one byte over the limit. The driver gives the packet back even though it
    // refuses it, so the caller must not release it again.
    EXPECT_EQ(command(NX_LINK_PACKET_SEND, packet(1505, 0)), NX_NOT_SUCCESSFUL) << "1,519 bytes with the header";
    EXPECT_EQ(pool()->nx_packet_pool_available, free_before);
    EXPECT_EQ(command(NX_LINK_PACKET_SEND, packet(1504, 0)), NX_SUCCESS) << "1,518 bytes";
    eth_.transmit();
    EXPECT_EQ(eth_.sent().back().size(), 1518u);
}

TEST_F(Driver, BadReceivedFramesAreDroppedAndTheirBuffersReused) {
    bring_up();
    const ULONG free_before = pool()->nx_packet_pool_available;
    // The builder takes the frame's length and then the IP length. With 14 bytes of header, 33
    // leaves 19, less than the 20 of the shortest IP header, and 60 leaves 46, one less than the
    // 47 the packet claims.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint16_t errors;
    } cases[] = {
        {"error bit", enettest::ip_frame(60, 28), 0x0010},
        {"length 0", {}, 0},
        {"length 1,519", enettest::ip_frame(1519, 1505), 0},
        {"shorter than a header", enettest::ip_frame(13, 0), 0},
        {"IP shorter than its header", enettest::ip_frame(33, 19), 0},
        {"IP longer than received", enettest::ip_frame(60, 47), 0},
    };
    unsigned i = 0;
    for (const Case& c : cases) {
        // A dropped frame still uses up its turn: the ring moves on one slot per case, so the case
        // number is also the slot number.
        const uint32_t buffer = rx_buffer(i);
        ASSERT_TRUE(eth_.receive(c.bytes, c.errors)) << c.what;
        receive_interrupt();
        EXPECT_TRUE(received().empty()) << c.what;
        EXPECT_EQ(rx_control(i), 0x8400) << c.what << ": empty again";
        EXPECT_EQ(rx_buffer(i), buffer) << c.what << ": same buffer";
        EXPECT_EQ(pool()->nx_packet_pool_available, free_before) << c.what;
        i++;
    }
    ASSERT_TRUE(eth_.receive(enettest::ip_frame(60, 28)));
    receive_interrupt();
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].entry, 'I');
    // Unchanged although a packet was delivered: the slot took a fresh one from the pool and the
    // delivered one has come back.
    EXPECT_EQ(pool()->nx_packet_pool_available, free_before);
    EXPECT_NE(rx_buffer(i), 0u);
    // After six bad frames the good one sat in slot 6, so the next to be read is slot 7.
    EXPECT_EQ(nx_ppc405_record.rxIndex, i + 1);
}

TEST_F(Driver, ReceivedFramesByType) {
    bring_up();
    static const uint8_t bc[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    auto ip = enettest::ip_frame(60, 28);
    ASSERT_TRUE(eth_.receive(ip));
    ASSERT_TRUE(eth_.receive(enettest::frame(bc, 0x0806, 60)));
    ASSERT_TRUE(eth_.receive(enettest::frame(bc, 0x8035, 60)));
    ASSERT_TRUE(eth_.receive(enettest::frame(bc, 0x86DD, 80)));
    ASSERT_TRUE(eth_.receive(enettest::ip_frame(1518, 1504)));
    const ULONG free_before = pool()->nx_packet_pool_available;
    // Five frames are waiting and the handler is run once, so it has to go on until it meets a
    // slot that is still empty.
    receive_interrupt();
    ASSERT_EQ(received().size(), 4u) << "IPv6 is given back, not delivered";
    EXPECT_EQ(received()[0].entry, 'I');
    // A 60-byte frame carries 46 bytes after its header, but the IP length says 28, so 18 are cut
    // off.
    EXPECT_EQ(received()[0].bytes, std::vector<uint8_t>(ip.begin() + 14, ip.begin() + 14 + 28))
        << "the filler of a short frame is cut";
    EXPECT_EQ(received()[1].entry, 'A');
    EXPECT_EQ(received()[1].bytes.size(), 46u) << "ARP is not cut";
    EXPECT_EQ(received()[2].entry, 'R');
    EXPECT_EQ(received()[3].bytes.size(), 1504u);
    EXPECT_EQ(pool()->nx_packet_pool_available, free_before);
    EXPECT_EQ(nx_ppc405_record.rxIndex, 5u);
}

TEST_F(Driver, EmptyPoolDropsAndReArms) {
    bring_up();
    // Keeps hold of each packet left in the pool, so the handler finds no replacement for the
    // buffer it would deliver. It must then drop the frame and keep the slot's old buffer, or the
    // slot would be left without one.
    std::vector<NX_PACKET*> held;
    NX_PACKET* p = nullptr;
    while (nx_packet_allocate(pool(), &p, 0, NX_NO_WAIT) == NX_SUCCESS) held.push_back(p);
    const uint32_t buffer = rx_buffer(0);
    ASSERT_TRUE(eth_.receive(enettest::ip_frame(60, 28)));
    receive_interrupt();
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(rx_control(0), 0x8400);
    EXPECT_EQ(rx_buffer(0), buffer);
    for (NX_PACKET* h : held) nx_packet_release(h);
    // With the packets returned, reception resumes without any new set-up.
    ASSERT_TRUE(eth_.receive(enettest::ip_frame(60, 28)));
    receive_interrupt();
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(Driver, RingWrapsAfterFortyFrames) {
    bring_up();
    for (unsigned n = 0; n < 45; n++) {
        ASSERT_TRUE(eth_.receive(enettest::ip_frame(60, 28))) << n;
        receive_interrupt();
    }
    EXPECT_EQ(received().size(), 45u);
    // 45 frames over 40 slots end at slot 5.
    EXPECT_EQ(nx_ppc405_record.rxIndex, 5u);
    // Re-arming the last slot must keep its wrap bit, or the controller would run on past the end
    // of the ring.
    EXPECT_EQ(rx_control(39), 0xC400);
}

TEST_F(Driver, MulticastJoinAndLeave) {
    bring_up();
    EXPECT_EQ(command(NX_LINK_MULTICAST_JOIN), NX_SUCCESS);
    // One join sets all 16 bits in each of the four filter words, not just a bit for one group;
    // leaving sets them back to 0.
    for (uint32_t off = 0x30; off <= 0x3C; off += 4) EXPECT_EQ(eth_.emac(off), 0xFFFFu) << off;
    EXPECT_EQ(eth_.emac(0x10), hw::emac::kRxModeSetup | hw::emac::kRxModeMulticast);
    EXPECT_EQ(eth_.emac(0x00), hw::emac::kMode0TxRxEnable) << "reception running again";
    EXPECT_EQ(dcr_read(hw::uic::kEr) & hw::uic::kEthernet, hw::uic::kEthernet) << "sources unmasked again";
    EXPECT_EQ(command(NX_LINK_MULTICAST_LEAVE), NX_SUCCESS);
    for (uint32_t off = 0x30; off <= 0x3C; off += 4) EXPECT_EQ(eth_.emac(off), 0u) << off;
    EXPECT_EQ(eth_.emac(0x10), hw::emac::kRxModeSetup);
    EXPECT_EQ(eth_.emac(0x00), hw::emac::kMode0TxRxEnable);
}

TEST_F(Driver, MalErrorsSetUpOnlyWhatTheyHit) {
    bring_up();
    const ULONG free_before = pool()->nx_packet_pool_available;

    // A receive channel error: the ring again (its packets given back and
    // taken anew), the channel running again; the transmit side untouched.
    ASSERT_TRUE(eth_.receive(enettest::ip_frame(60, 28)));
    eth_.system_error(hw::mal::kErrorReceiveChannel | 0x00040000);
    // The error has stopped the receive channel, so finding it active after the handler proves
    // that the handler restarted it.
    EXPECT_EQ(eth_.mal_active(true), 0u);
    nx_enet_SerrInt();
    EXPECT_EQ(dcr_read(hw::mal::kErrorStatus), 0u);
    EXPECT_EQ(eth_.mal_active(true), hw::mal::kChannel0);
    EXPECT_EQ(rx_control(0), 0x8400);
    // The rebuilt ring begins at slot 0 again, and the frame that was waiting in it is gone.
    EXPECT_EQ(nx_ppc405_record.rxIndex, 0u);
    EXPECT_EQ(pool()->nx_packet_pool_available, free_before);
    // The one reset is from the set-up; repairing a single channel must not add another.
    EXPECT_EQ(eth_.mal_resets(), 1u);

    // A transmit channel error with a frame in flight: the descriptor again
    // (that frame is lost), and the one waiting behind it goes out.
    ASSERT_EQ(command(NX_LINK_PACKET_SEND, packet(40, 0xA1)), NX_SUCCESS);
    // The first packet holds the descriptor, so this one is queued and should survive the error.
    ASSERT_EQ(command(NX_LINK_PACKET_SEND, packet(40, 0xB2)), NX_SUCCESS);
    eth_.system_error(0x00080000);
    nx_enet_SerrInt();
    EXPECT_EQ(eth_.mal_active(false), hw::mal::kChannel0);
    EXPECT_EQ(nx_ppc405_record.queue, nullptr);
    ASSERT_EQ(eth_.transmit(), 1u);
    // The first payload byte tells the packets apart: 0xB2 is the one that waited, 0xA1 the one
    // lost in flight.
    EXPECT_EQ(eth_.sent().back()[14], 0xB2);
    nx_enet_TxInt();
    EXPECT_EQ(tx_control() & hw::mal::kDescReady, 0);
    EXPECT_EQ(nx_ppc405_record.txBusy, 0u);
    EXPECT_EQ(pool()->nx_packet_pool_available, free_before);

    // Anything that needs the whole controller: set up again, sources on.
    eth_.system_error(0x00010000);
    nx_enet_SerrInt();
    // The second reset shows that this error took the full path, unlike the two before it.
    EXPECT_EQ(eth_.mal_resets(), 2u);
    EXPECT_EQ(eth_.mal_active(true), hw::mal::kChannel0);
    EXPECT_EQ(dcr_read(hw::uic::kEr) & hw::uic::kEthernet, hw::uic::kEthernet);
    EXPECT_EQ(pool()->nx_packet_pool_available, free_before);
    ASSERT_TRUE(eth_.receive(enettest::ip_frame(60, 28)));
    receive_interrupt();
    EXPECT_EQ(received().size(), 1u);

    // An error status without its valid bit is only acknowledged.
    nx_enet_SerrInt();
    EXPECT_EQ(eth_.mal_resets(), 2u);
}

// Receive and transmit have a handler each. Either one has to clear its own error register and
// start its channel again; the frame received at the end shows that the ring still works after
// both.
TEST_F(Driver, DescriptorErrorsRebuildTheirSide) {
    bring_up();
    const ULONG free_before = pool()->nx_packet_pool_available;
    ASSERT_TRUE(eth_.receive(enettest::ip_frame(60, 28)));
    eth_.descriptor_error(true);
    nx_enet_rxdeInt();
    EXPECT_EQ(dcr_read(hw::mal::kRxDescError), 0u);
    EXPECT_EQ(eth_.mal_active(true), hw::mal::kChannel0);
    EXPECT_EQ(rx_control(0), 0x8400);
    EXPECT_EQ(pool()->nx_packet_pool_available, free_before);
    eth_.descriptor_error(false);
    nx_enet_txdeInt();
    EXPECT_EQ(dcr_read(hw::mal::kTxDescError), 0u);
    EXPECT_EQ(eth_.mal_active(false), hw::mal::kChannel0);
    ASSERT_TRUE(eth_.receive(enettest::ip_frame(60, 28)));
    receive_interrupt();
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(Driver, ControllerStatusAndSoftReset) {
    bring_up();
    eth_.raise_emac_status(0x00080000);
    EXPECT_NE(dcr_read(hw::uic::kSr) & hw::uic::kEmac, 0u);
    nx_enet_EmacErr();
    // The handler must clear the status it was called for.
    EXPECT_EQ(eth_.emac(0x14), 0u);

    nx_enet_reset();
    EXPECT_EQ(eth_.emac_resets(), 0u) << "not before the link was seen up";
    // The poll answers 1 once it sees the link up, and only then does the same reset call take
    // effect.
    EXPECT_EQ(nx_poll_phy(), 1);
    nx_enet_reset();
    EXPECT_EQ(eth_.emac_resets(), 1u);
    // The soft reset has to end with the address, the modes and both directions as the set-up left
    // them.
    EXPECT_EQ(eth_.emac(0x1C), 0x0010u);
    EXPECT_EQ(eth_.emac(0x20), 0x200A0B0Cu);
    EXPECT_EQ(eth_.emac(0x04), hw::emac::kMode1Full100);
    EXPECT_EQ(eth_.emac(0x10), hw::emac::kRxModeSetup);
    EXPECT_EQ(eth_.emac(0x00), hw::emac::kMode0TxRxEnable);
}

}  // namespace
