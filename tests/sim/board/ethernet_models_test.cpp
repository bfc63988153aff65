/*
 * Checks the simulated Ethernet controller through the same register and DCR accesses a driver
 * makes, with frames and faults injected from the side. A Board supplies the registers, and Rings
 * then writes descriptors and buffers in its own memory and hands their bus addresses to the
 * model, so it must be built after the Board. Frames go in with receive() and out with transmit(),
 * and the results are read back from the descriptors, the end-of-buffer status and the interrupt
 * controller. Several model bits change when they are read, so the number and order of reads are
 * part of what is tested.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "hw/byteorder.h"
#include "hw/emac.h"
#include "hw/mal.h"
#include "hw/phy.h"
#include "hw/regs.h"
#include "hw/uic.h"
#include "sim_board.h"

namespace {

using namespace hw;

// Polls the station management register and leaves in reads how many reads it took, counting the
// one that showed completion. With three busy reads set, the third read has the bit and reads is
// 3. The limit of 100 ends the loop when the bit never comes. The register value is returned
// whole, with the PHY data in its upper 16 bits.
uint32_t sta_until_complete(int* reads) {
    uint32_t v = 0;
    for (*reads = 1; !((v = reg_read32(emac::kStaControl)) & phy::kStaComplete) && *reads < 100; ++*reads) {
    }
    return v;
}

TEST(EthernetModel, StationManagementReadsAndWritesThePhy) {
    sim::Board board;
    sim::Ethernet& eth = board.ethernet();
    eth.set_sta_busy_reads(3);
    EXPECT_TRUE(reg_read32(emac::kStaControl) & phy::kStaComplete) << "idle";
    // A write command carries its data in the upper half of the same word that names the PHY
    // register and the operation.
    reg_write32(emac::kStaControl, 0xBEEF0000 | phy::kVendor | phy::kStaWrite);
    int reads = 0;
    sta_until_complete(&reads);
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(eth.phy().stored(phy::kVendor), 0xBEEF);
    reg_write32(emac::kStaControl, phy::kVendor | phy::kStaRead);
    EXPECT_EQ(sta_until_complete(&reads) >> 16, 0xBEEFu);
    // Another PHY address answers nothing.
    reg_write32(emac::kStaControl, phy::kVendor | (phy::kStaRead & ~0x03E0u) | 0x40);
    // The command above clears the five address bits under 0x03E0 and puts 0x40 there, which is
    // address 2. The command still completes, but the data reads as all ones.
    EXPECT_EQ(sta_until_complete(&reads) >> 16, 0xFFFFu);

    eth.set_sta_error(true);
    reg_write32(emac::kStaControl, phy::kStatus | phy::kStaRead);
    EXPECT_TRUE(sta_until_complete(&reads) & phy::kStaPhyError);
    // A negative count keeps the complete bit away for good, so the helper stops at its limit.
    eth.set_sta_busy_reads(-1);
    reg_write32(emac::kStaControl, phy::kStatus | phy::kStaRead);
    sta_until_complete(&reads);
    EXPECT_EQ(reads, 100) << "never completes";
}

TEST(EthernetModel, PhyNegotiatesAfterItsReadsAndResetClearsItself) {
    sim::Phy p;
    p.set_negotiation_reads(2);
    EXPECT_FALSE(p.read(phy::kStatus) & phy::kStatusNegotiationComplete);
    p.write(phy::kControl, phy::kControlAutoNegotiate | phy::kControlRestartNegotiation);
    // Reading the status is what moves the negotiation on. With a count of 2, this first read
    // after the restart is still unfinished and the next one is complete, so an extra status read
    // here would break the test.
    EXPECT_FALSE(p.read(phy::kStatus) & phy::kStatusNegotiationComplete);
    EXPECT_TRUE(p.read(phy::kStatus) & phy::kStatusNegotiationComplete);
    EXPECT_EQ(p.stored(phy::kControl), phy::kControlAutoNegotiate) << "restart clears itself";
    p.set_link(false);
    EXPECT_FALSE(p.read(phy::kStatus) & phy::kStatusLink);
    p.write(phy::kControl, phy::kControlReset);
    // The first read after a reset still shows the bit and the second finds it gone, so a driver
    // that polls sees the reset in progress.
    EXPECT_TRUE(p.read(phy::kControl) & phy::kControlReset);
    EXPECT_FALSE(p.read(phy::kControl) & phy::kControlReset);
}

TEST(EthernetModel, MalResetAndControllerResetBits) {
    sim::Board board;
    dcr_write(mal::kConfig, mal::kConfigReset);
    // The loop has no limit of its own, so the stuck reset may only be switched on after it.
    int reads = 1;
    while (dcr_read(mal::kConfig) & mal::kConfigReset) reads++;
    EXPECT_GT(reads, 1);
    board.ethernet().set_mal_reset_stuck(true);
    EXPECT_TRUE(dcr_read(mal::kConfig) & mal::kConfigReset);
    // The two resets are separate: a stuck MAL reset leaves the EMAC's soft reset bit clear.
    EXPECT_FALSE(reg_read32(emac::kMode0) & emac::kMode0SoftReset);
    board.ethernet().set_reset_stuck(true);
    EXPECT_TRUE(reg_read32(emac::kMode0) & emac::kMode0SoftReset);
    EXPECT_EQ(reg_read32(emac::kMode0) & (emac::kMode0RxIdle | emac::kMode0TxIdle),
              emac::kMode0RxIdle | emac::kMode0TxIdle)
        << "both directions stopped while disabled";
}

// One transmit and two receive descriptors of 8 bytes, big-endian: status at offset 0, length at
// 2, buffer address at 4. The model works on this memory directly, so the object has to stay in
// place while frames move.
struct Rings {
    alignas(8) uint8_t tx[8] = {};
    alignas(8) uint8_t rx[2 * 8] = {};
    uint8_t tx_buf[64] = {};
    uint8_t rx_buf[2][1536] = {};
    Rings() {
        bo::put_be32(tx, 4, bus_address(tx_buf, sizeof tx_buf));
        for (int i = 0; i < 2; i++) {
            bo::put_be32(rx + 8 * i, 4, bus_address(rx_buf[i], sizeof rx_buf[i]));
            // Only the second descriptor gets the wrap bit, which sends the controller back to the
            // first after it.
            bo::put_be16(rx + 8 * i, 0, uint16_t(mal::kDescReady | mal::kDescInterrupt | (i ? mal::kDescWrap : 0)));
        }
        dcr_write(mal::kTxTable0, bus_address(tx, sizeof tx));
        dcr_write(mal::kRxTable0, bus_address(rx, sizeof rx));
        dcr_write(mal::kRxBufferSize0, mal::kRxBufferSize);
        dcr_write(mal::kTxActivate, mal::kChannel0);
        dcr_write(mal::kRxActivate, mal::kChannel0);
        reg_write32(emac::kMode0, emac::kMode0TxRxEnable);
    }
};

TEST(EthernetModel, ReceivesIntoTheRingWithErrorsAndLosesWhenFull) {
    sim::Board board;
    sim::Ethernet& eth = board.ethernet();
    Rings r;
    EXPECT_TRUE(eth.receive(std::vector<uint8_t>(60, 0x11)));
    EXPECT_TRUE(eth.receive(std::vector<uint8_t>(70, 0x22), 0x0004));
    // Neither descriptor has been given back, so the third frame has nowhere to go and is counted
    // as lost.
    EXPECT_FALSE(eth.receive(std::vector<uint8_t>(60, 0x33))) << "ring full";
    EXPECT_EQ(eth.lost(), 1u);
    // The controller clears the ready bit and adds the last bit; interrupt and wrap stay as the
    // ring set them. For the second frame the injected error 0x0004 is added too.
    EXPECT_EQ(bo::get_be16(r.rx, 0), mal::kDescInterrupt | mal::kDescLast);
    EXPECT_EQ(bo::get_be16(r.rx, 2), 60);
    EXPECT_EQ(bo::get_be16(r.rx + 8, 0), mal::kDescWrap | mal::kDescInterrupt | mal::kDescLast | 0x0004);
    EXPECT_EQ(r.rx_buf[1][69], 0x22);
    EXPECT_EQ(dcr_read(mal::kRxEobStatus), mal::kChannel0);
    EXPECT_TRUE(dcr_read(uic::kSr) & uic::kMalRxEob);
    // Back to the first after the wrap.
    bo::put_be16(r.rx, 0, mal::kDescReady);
    EXPECT_TRUE(eth.receive(std::vector<uint8_t>(64, 0x44)));
    EXPECT_EQ(r.rx_buf[0][0], 0x44);
    // Reception off: lost.
    reg_write32(emac::kMode0, emac::kMode0TxEnable);
    EXPECT_FALSE(eth.receive(std::vector<uint8_t>(60, 0)));
}

TEST(EthernetModel, TransmitsPaddedFramesIntoThePcapCapture) {
    sim::Board board;
    sim::Ethernet& eth = board.ethernet();
    Rings r;
    for (int i = 0; i < 20; i++) r.tx_buf[i] = uint8_t(i);
    bo::put_be16(r.tx, 2, 20);
    // Length first, then the status word, whose top bit 0x8000 marks the descriptor ready: 0xD700
    // becomes 0x5700 once the frame is sent.
    bo::put_be16(r.tx, 0, 0xD700);
    EXPECT_EQ(eth.transmit(), 0u) << "not started";
    reg_write32(emac::kTxMode0, emac::kTxMode0Start);
    EXPECT_EQ(eth.transmit(), 1u);
    EXPECT_EQ(bo::get_be16(r.tx, 0), 0x5700) << "ready bit cleared";
    ASSERT_EQ(eth.sent().size(), 1u);
    EXPECT_EQ(eth.sent()[0].size(), 60u) << "padded";
    EXPECT_EQ(eth.sent()[0][19], 19);
    EXPECT_TRUE(dcr_read(uic::kSr) & uic::kMalTxEob);
    // Writing the channel's bit clears it.
    dcr_write(mal::kTxEobStatus, mal::kChannel0);
    EXPECT_EQ(dcr_read(mal::kTxEobStatus), 0u);

    char path[] = "/tmp/signfw-pcap-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(eth.write_pcap(path));
    // The buffer is larger than the 100 bytes expected, so a file with too much in it fails the
    // size check instead of being cut to fit.
    std::vector<uint8_t> bytes(200);
    FILE* f = std::fopen(path, "rb");
    ASSERT_TRUE(f);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    std::remove(path);
    ASSERT_EQ(bytes.size(), 24u + 16u + 60u);
    EXPECT_EQ(bo::get_le32(bytes.data()), 0xA1B2C3D4u);
    EXPECT_EQ(bo::get_le32(bytes.data() + 20), 1u) << "Ethernet link type";
    // The record header follows the 24-byte file header, and its third word, 8 bytes in, is the
    // captured length.
    EXPECT_EQ(bo::get_le32(bytes.data() + 24 + 8), 60u);
}

TEST(EthernetModel, ErrorInjectionRaisesTheSources) {
    sim::Board board;
    sim::Ethernet& eth = board.ethernet();
    Rings r;
    eth.system_error(mal::kErrorReceiveChannel | 0x00020000);
    EXPECT_EQ(dcr_read(mal::kErrorStatus), mal::kErrorValid | mal::kErrorReceiveChannel | 0x00020000);
    // The argument picks the direction, true for receive. An error on the receive channel stops
    // that side alone, and transmit runs on until its own descriptor error below.
    EXPECT_EQ(eth.mal_active(true), 0u);
    EXPECT_EQ(eth.mal_active(false), mal::kChannel0);
    EXPECT_TRUE(dcr_read(uic::kSr) & uic::kMalSerr);
    eth.descriptor_error(false);
    EXPECT_EQ(eth.mal_active(false), 0u);
    EXPECT_TRUE(dcr_read(uic::kSr) & uic::kMalTxDe);
    reg_write32(emac::kIntEnable, emac::kIntEnableAll);
    eth.raise_emac_status(0x00010000);
    EXPECT_TRUE(dcr_read(uic::kSr) & uic::kEmac);
    // The status bit is cleared by writing it back.
    reg_write32(emac::kIntStatus, 0x00010000);
    EXPECT_EQ(reg_read32(emac::kIntStatus), 0u);
}

}  // namespace
