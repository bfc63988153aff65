// The card model over its image file: a write-protected card, and what the
// board says about an image that is not a whole card.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "hw/byteorder.h"
#include "hw/fat_layout.h"
#include "hw/regs.h"
#include "hw/sd_host.h"
#include "sim_board.h"
#include "sim_sd.h"

namespace {

namespace sd = hw::sd_host;

// A file of `bytes` whose first sector is a partition table naming one
// partition of `partition_end` sectors' end (none when 0).
std::string make_image(uint64_t bytes, uint32_t partition_end) {
    char tmpl[] = "/tmp/signfw-sdi-XXXXXX";
    int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(0, ftruncate(fd, off_t(bytes)));
    if (partition_end != 0) {
        uint8_t mbr[512] = {};
        uint8_t* e = mbr + hw::fat::kPartitionTable;
        e[hw::fat::kPartType] = hw::fat::kPartTypeFat16;
        bo::put_le32(e, hw::fat::kPartFirstSector, 63);
        bo::put_le32(e, hw::fat::kPartSectors, partition_end - 63);
        mbr[hw::fat::kSignatureOffset] = hw::fat::kSignature0;
        mbr[hw::fat::kSignatureOffset + 1] = hw::fat::kSignature1;
        EXPECT_EQ(512, pwrite(fd, mbr, 512, 0));
    }
    close(fd);
    return tmpl;
}

// Makes `path` unwritable for this process, root included (the immutable
// attribute where the file system has it); false when that cannot be done.
bool make_unwritable(const std::string& path) {
    chmod(path.c_str(), 0444);
    if (access(path.c_str(), W_OK) != 0) return true;
    std::string cmd = "chattr +i " + path + " 2>/dev/null";
    return std::system(cmd.c_str()) == 0 && access(path.c_str(), W_OK) != 0;
}
void make_writable(const std::string& path) {
    std::string cmd = "chattr -i " + path + " 2>/dev/null";
    (void)!std::system(cmd.c_str());  // fails where the attribute was never set
    chmod(path.c_str(), 0644);
}

TEST(SdCardImage, NoticeNamesWhatIsOdd) {
    const uint32_t kCard = 2048;  // sectors its partition table names
    struct Case {
        const char* what;
        uint64_t bytes;
        uint32_t partition_end;
        const char* expected;  // the notice, with the image's name first
    } cases[] = {
        {"whole card", uint64_t(kCard) * 512, kCard, ""},
        {"no partition table", 100 * 512, 0, ""},
        {"truncated", 1000 * 512, kCard,
         " is truncated: it holds 1000 sectors of the 2048 its partition table names; the card is 1000 sectors"},
        {"part sector", uint64_t(kCard) * 512 + 100, kCard,
         " ends in a part sector (100 bytes), which the card leaves out"},
    };
    for (const Case& c : cases) {
        std::string path = make_image(c.bytes, c.partition_end);
        std::string name = path.substr(path.rfind('/') + 1);
        EXPECT_EQ(*c.expected ? name + c.expected : "", sim::card_image_notice(path)) << c.what;
        unlink(path.c_str());
    }
    EXPECT_EQ("", sim::card_image_notice("/tmp/signfw-sdi-absent")) << "no image: nothing to say";
}

class ProtectedCard : public ::testing::Test {
protected:
    void TearDown() override {
        slot_.reset();
        make_writable(path_);
        unlink(path_.c_str());
    }
    void insert() { slot_ = std::make_unique<sim::SdSlot>(path_, board_.dma()); }
    uint32_t cmd(unsigned index, uint32_t arg) {
        reg_write32(sd::kCommand, 0x10000 | (0x40 + index) << 8 | arg >> 24);
        reg_write32(sd::kArgument, (arg & 0xFFFFFF) << 8);
        return reg_read32(sd::kStatus);
    }
    // Identification to the transfer state; returns the CSD's word with
    // bits 31-0 (write protection is bit 12).
    uint32_t select() {
        slot_->card.set_acmd41_busy(0);
        cmd(0, 0);
        cmd(55, 0);
        cmd(41, 0x0FF00000);
        cmd(2, 0);
        cmd(3, 0);
        uint16_t rca = uint16_t((reg_read32(sd::kResponse1) & 0xFF) << 8 | reg_read32(sd::kResponse0) >> 24);
        cmd(9, uint32_t(rca) << 16);
        uint32_t csd_low = reg_read32(sd::kResponse0);
        EXPECT_TRUE(cmd(7, uint32_t(rca) << 16) & sd::kStatusResponseGood);
        return csd_low;
    }
    // Writes one block of 0xAB at sector 20: the response's card status
    // (R1) and whether the block's CRC status said good.
    std::pair<uint32_t, bool> write_block() {
        reg_write32(sd::kTxLength, 128);
        EXPECT_TRUE(cmd(25, 20 * 512) & sd::kStatusResponseGood);
        uint32_t r1 = reg_read32(sd::kResponse0) >> 8 | reg_read32(sd::kResponse1) << 24;
        for (uint32_t w = 0; w < 128; ++w) reg_write32(sd::kTxData, 0xABABABAB);
        EXPECT_TRUE(reg_read32(sd::kStatus) & sd::kStatusWriteCrc);
        return {r1, (reg_read32(sd::kTxCrc) & sd::kCrcGood) != 0};
    }
    uint8_t image_byte(uint64_t at) {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(std::streamoff(at));
        return uint8_t(in.get());
    }
    std::string path_ = make_image(4096 * 512, 4096);
    sim::Board board_;
    std::unique_ptr<sim::SdSlot> slot_;
};

constexpr uint32_t kWpViolation = 1u << 26;

TEST_F(ProtectedCard, WritableImageTakesWrites) {
    insert();
    EXPECT_EQ(0u, select() & (1u << 12));
    auto [r1, good] = write_block();
    EXPECT_EQ(0u, r1 & kWpViolation);
    EXPECT_TRUE(good);
    EXPECT_EQ(0xAB, image_byte(20 * 512));
    EXPECT_FALSE(slot_->card.write_protected());
}

TEST_F(ProtectedCard, ReadOnlyImageIsAProtectedCardThatStoresNothing) {
    if (!make_unwritable(path_)) GTEST_SKIP() << "cannot make a file unwritable here";
    insert();
    EXPECT_NE(0u, select() & (1u << 12)) << "the CSD's temporary write protection";
    EXPECT_TRUE(slot_->card.write_protected());
    auto [r1, good] = write_block();
    EXPECT_NE(0u, r1 & kWpViolation);
    EXPECT_FALSE(good);
    EXPECT_EQ(0x00, image_byte(20 * 512));
    EXPECT_EQ(0u, slot_->card.block_writes);
    // The card still answers in the transfer state: reads go on.
    EXPECT_TRUE(cmd(13, uint32_t(slot_->card.rca()) << 16) & sd::kStatusResponseGood);
    EXPECT_NE(std::string::npos, sim::card_image_notice(path_).find("cannot be written: the card is write-protected"));
}

TEST_F(ProtectedCard, TheTabProtectsAWritableImage) {
    insert();
    select();
    slot_->card.set_write_protected(true);
    auto [r1, good] = write_block();
    EXPECT_NE(0u, r1 & kWpViolation);
    EXPECT_FALSE(good);
    EXPECT_EQ(0x00, image_byte(20 * 512));
}

}  // namespace
