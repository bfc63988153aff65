// The SD host, card and DMA models as the register bus sees them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "hw/dma.h"
#include "hw/regs.h"
#include "hw/sd_host.h"
#include "hw/uic.h"
#include "sim_board.h"
#include "sim_kernel.h"
#include "sim_sd.h"

namespace {

namespace sd = hw::sd_host;

class SdModel : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/signfw-sdm-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        path_ = tmpl;
        // 4 MB card; sector n holds n in its first word.
        ASSERT_EQ(ftruncate(fd, 4 << 20), 0);
        for (uint32_t s = 0; s < 64; ++s) {
            uint8_t b[4] = {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)};
            ASSERT_EQ(pwrite(fd, b, 4, off_t(s) * 512), 4);
        }
        close(fd);
        slot_ = std::make_unique<sim::SdSlot>(path_, board_.dma());
    }
    void TearDown() override {
        slot_.reset();
        unlink(path_.c_str());
    }
    // A command as the driver sends it: word, then argument word.
    uint32_t cmd(unsigned index, uint32_t arg) {
        reg_write32(sd::kCommand, 0x10000 | (0x40 + index) << 8 | arg >> 24);
        reg_write32(sd::kArgument, (arg & 0xFFFFFF) << 8);
        return reg_read32(sd::kStatus);
    }
    void select() {
        slot_->card.set_acmd41_busy(0);
        slot_->card.reset();
        cmd(0, 0);
        cmd(55, 0);
        ASSERT_TRUE(cmd(41, 0x0FF00000) & 0x800);
        ASSERT_TRUE(reg_read32(sd::kResponse1) & 0x80) << "ready";
        cmd(2, 0);
        ASSERT_TRUE(cmd(3, 0) & 0x800);
        rca_ = uint16_t((reg_read32(sd::kResponse1) & 0xFF) << 8 | reg_read32(sd::kResponse0) >> 24);
        ASSERT_TRUE(cmd(7, uint32_t(rca_) << 16) & 0x800);
    }
    std::string path_;
    sim::Board board_;
    std::unique_ptr<sim::SdSlot> slot_;
    uint16_t rca_ = 0;
};

TEST_F(SdModel, ResponsesFollowTheHostLayout) {
    select();
    EXPECT_EQ(rca_, slot_->card.rca());
    EXPECT_TRUE(cmd(13, uint32_t(rca_) << 16) & 0x800);
    EXPECT_TRUE(reg_read32(sd::kResponse0) & 0x10000) << "ready for data";
    EXPECT_FALSE(cmd(13, 0x12340000) & 0x800) << "another address: no answer";
    EXPECT_EQ(cmd(9, uint32_t(rca_) << 16) & 0x800, 0u) << "CSD only in stand-by";
    uint32_t p = reg_read32(sd::kPresence);
    EXPECT_EQ(p & 3, 3u);
    EXPECT_EQ(p >> 24, 9u);
}

TEST_F(SdModel, QueuedRunsStreamIntoTheFifoAndChannelTwoEmptiesIt) {
    select();
    dcr_write(hw::uic::kEr, 0x01000000);  // UIC: DMA 2 enabled
    dcr_write(hw::uic::kPr, 0x01000000);
    reg_write32(sd::kQueueCount, 3);
    reg_write32(sd::kQueueFirst, 10);
    reg_write32(sd::kQueueCount, 2);
    reg_write32(sd::kQueueFirst, 40);
    sim::charge(10 * sim::SdHost::kSectorNs);
    ASSERT_EQ(reg_read32(sd::kRxFill), 5u * 128);
    std::vector<uint8_t> buf(5 * 512);
    reg_write32(sd::kRxDmaEnable, 0xFFFFFFFF);
    dcr_write(hw::dma::kCh2Destination, bus_address(buf.data(), buf.size()));
    dcr_write(hw::dma::kCh2Count, 5 * 128);
    dcr_write(hw::dma::kCh2Control, 0xEA8023E0);
    EXPECT_EQ(dcr_read(hw::dma::kStatus) & 0x20000000, 0u);
    sim::charge(5 * 128 * sim::SdDma::kWordNs + 1);
    EXPECT_TRUE(dcr_read(hw::dma::kStatus) & 0x20000000) << "terminal count";
    EXPECT_TRUE(dcr_read(hw::uic::kSr) & 0x01000000) << "UIC source";
    const uint32_t want[] = {10, 11, 12, 40, 41};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(buf[size_t(i) * 512 + 3], want[i]);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(reg_read32(sd::kStatus) & 0x4000);
        EXPECT_EQ(reg_read32(sd::kRxCrc) & 1, 1u);
    }
    EXPECT_FALSE(reg_read32(sd::kStatus) & 0x4000);
    dcr_write(hw::dma::kStatus, 0x20000000);
    EXPECT_EQ(dcr_read(hw::dma::kStatus) & 0x20000000, 0u);
}

TEST_F(SdModel, ChannelZeroScatterGatherIsLeftAlone) {
    dcr_write(hw::dma::kSgCommand, 0x80008000);  // channel 0's chain started by its owner
    dcr_write(hw::dma::kSgCommand, 0);           // the SD driver's write: no mask bits
    EXPECT_EQ(dcr_read(hw::dma::kSgCommand), 0x80000000u);
    dcr_write(hw::dma::kSgCommand, 0x00004000);  // channel 1 stopped, masked
    EXPECT_EQ(dcr_read(hw::dma::kSgCommand), 0x80000000u);
}

TEST_F(SdModel, WrittenBlocksReachTheImage) {
    select();
    reg_write32(sd::kTxLength, 256);  // two blocks
    EXPECT_TRUE(cmd(25, 20 * 512) & 0x800) << "write command response captured";
    for (uint32_t w = 0; w < 256; ++w) reg_write32(sd::kTxData, 0xAB000000 | w);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(reg_read32(sd::kStatus) & 0x2000);
        EXPECT_EQ(reg_read32(sd::kTxCrc) & 1, 1u);
    }
    std::ifstream in(path_, std::ios::binary);
    in.seekg(21 * 512);
    uint8_t b[4];
    in.read(reinterpret_cast<char*>(b), 4);
    EXPECT_EQ(b[0], 0xAB);
    EXPECT_EQ(b[3], 128);
    EXPECT_EQ(slot_->card.written_sectors, (std::vector<uint32_t>{20, 21}));
}

// A card in service for days writes millions of blocks: what it notes of
// them for tests keeps the latest, in order, not all of them.
TEST_F(SdModel, TheRecordOfWrittenBlocksKeepsOnlyTheLatest) {
    select();
    uint8_t block[512] = {};
    const uint32_t total = uint32_t(sim::kRecordCap) + 10;
    for (uint32_t i = 0; i < total; ++i) ASSERT_EQ(slot_->card.write_blocks((i % 64) * 512, block, 1), 1u) << i;
    const auto& w = slot_->card.written_sectors;
    EXPECT_LE(w.size(), sim::kRecordCap);
    EXPECT_GE(w.size(), sim::kRecordCap / 2);
    for (size_t k = 0; k < w.size(); ++k)
        ASSERT_EQ(w[w.size() - 1 - k], (total - 1 - k) % 64) << "the latest, in order: " << k;
    EXPECT_EQ(slot_->card.block_writes, total) << "the count still counts all";
}

// The transmit side takes DMA chunks of any length and register words mixed,
// cuts them into blocks in order and ignores what comes after the transfer.
TEST_F(SdModel, TransmitChunksOfAnyLengthFormBlocksInOrder) {
    select();
    std::vector<uint8_t> words(400 * 4);
    for (uint32_t w = 0; w < 400; ++w) {
        uint32_t v = 0xCD000000 | w;
        for (int b = 0; b < 4; ++b) words[w * 4 + b] = uint8_t(v >> (24 - 8 * b));
    }
    reg_write32(sd::kTxLength, 256);  // two blocks
    EXPECT_TRUE(cmd(25, 30 * 512) & 0x800);
    slot_->host.push_tx_bytes(words.data(), 100 * 4);
    reg_write32(sd::kTxData, 0xCD000000 | 100);
    slot_->host.push_tx_bytes(words.data() + 101 * 4, 299 * 4);  // 155 words end the transfer
    EXPECT_EQ(slot_->card.written_sectors, (std::vector<uint32_t>{30, 31}));
    std::ifstream in(path_, std::ios::binary);
    std::vector<uint8_t> got(1024 + 4);
    in.seekg(30 * 512);
    in.read(reinterpret_cast<char*>(got.data()), std::streamsize(got.size()));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1024, words.begin()));
    EXPECT_EQ(got[1027], 32) << "sector 32 untouched";
    reg_write32(sd::kTxData, 0xEEEEEEEE);  // after the transfer: dropped
    EXPECT_EQ(slot_->card.block_writes, 2u);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(reg_read32(sd::kTxCrc) & 1, 1u);

    // Three blocks in one chunk, the first struck by a CRC fault: the other
    // two still land at their own sectors.
    slot_->card.faults.write_crc_failures = 1;
    reg_write32(sd::kTxLength, 384);
    EXPECT_TRUE(cmd(25, 40 * 512) & 0x800);
    slot_->host.push_tx_bytes(words.data(), 384 * 4);
    EXPECT_EQ(slot_->card.written_sectors, (std::vector<uint32_t>{30, 31, 41, 42}));
    const uint32_t want_crc[] = {0, 1, 1};
    for (uint32_t c : want_crc) EXPECT_EQ(reg_read32(sd::kTxCrc) & 1, c);
    EXPECT_EQ(reg_read32(sd::kStatus) & 0x2000, 0u) << "no more statuses";
}

}  // namespace
