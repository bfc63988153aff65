// The video input's set-up against the board's IIC devices: the register
// lists the devices see, the EDID EEPROM written only where it differs, and
// the verification lines when it cannot be written.
#include "diagnostics/drivers/video_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "hw/iic.h"
#include "sim_board.h"
#include "sim_kernel.h"
#include "support/monitor_fixture.h"

namespace iic = hw::iic;
using Writes = std::vector<std::pair<uint8_t, uint8_t>>;

namespace {

// Expected EEPROM contents: the first 127 bytes of byEDID, then a last byte that brings the sum of
// the 128 to 0 modulo 256. Whatever byEDID holds at index 127 is replaced.
std::vector<uint8_t> block_with_checksum() {
    std::vector<uint8_t> b(byEDID, byEDID + 128);
    uint8_t sum = 0;
    for (int i = 0; i < 127; i++) sum = uint8_t(sum + b[i]);
    // The cast wraps the negative result into a byte: a sum of 0xF0 gives 0x10, and 0xF0 + 0x10 =
    // 0x100, whose low byte is 0.
    b[127] = uint8_t(0 - sum);
    return b;
}

// Counts occurrences, not lines, so a text found twice on one line counts twice. The search
// resumes one character after the last match, and `what` must not be empty.
int count_lines(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class VideoInput : public montest::Monitor {
protected:
    // The simulated board is a member, so it already exists when i2c_init runs here.
    void SetUp() override {
        montest::Monitor::SetUp();
        i2c_init();
    }
    sim::Board board_;
};

TEST_F(VideoInput, InitDviWritesTheReceiverAndClockGeneratorLists) {
    Init_DVI();
    const uint8_t dvi[39] = {0x00, 0x69, 0xD0, 0xA4, 0x80, 0x80, 0x80, 0x21, 0x80, 0x80, 0x80, 0x80, 0x80,
                             0x80, 0x48, 0xF8, 0x30, 0xFE, 0xE1, 0x20, 0x11, 0x00, 0x80, 0x00, 0x00, 0x00,
                             0x41, 0x10, 0x29, 0x00, 0xFF, 0x84, 0x40, 0x64, 0x00, 0x2A, 0x00, 0xF0, 0xFF};
    Writes want;
    // The index in the table is the register number, so the comparison checks the order of the
    // writes as well as their values.
    for (uint8_t r = 0; r < 39; r++) want.emplace_back(r, dvi[r]);
    EXPECT_EQ(board_.dvi_receiver().writes(), want);
    // Register 9 is skipped: the list goes from 8 straight to 10, and a write to 9 would fail the
    // comparison.
    EXPECT_EQ(board_.clock_generator().writes(), (Writes{{0, 0x01},
                                                         {1, 0x33},
                                                         {2, 0x18},
                                                         {3, 0x03},
                                                         {4, 0x00},
                                                         {5, 0x01},
                                                         {6, 0x02},
                                                         {7, 0x00},
                                                         {8, 0x5A},
                                                         {10, 0x00},
                                                         {11, 0x00},
                                                         {12, 0x00}}));
}

TEST_F(VideoInput, ClockModesAndTheDecoderStandard) {
    struct Case {
        int mode;
        uint8_t r2;
    } cases[] = {{0, 0x11}, {1, 0x20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Both logs are emptied for each mode; otherwise the second pass would compare against the
        // writes of the first as well.
        board_.clock_generator().reset();
        board_.video_decoder().reset();
        Set_ICS_VGA(c.mode);
        // Only register 2 depends on the mode. Register 6 is written twice, 0x00 in sequence and
        // 0x02 at the very end, which a check of final register values would miss.
        EXPECT_EQ(board_.clock_generator().writes(), (Writes{{0, 0x40},
                                                             {1, 0x14},
                                                             {2, c.r2},
                                                             {3, 0x00},
                                                             {4, 0x00},
                                                             {5, 0x01},
                                                             {6, 0x00},
                                                             {7, 0x99},
                                                             {8, 0x5A},
                                                             {6, 0x02}}));
        EXPECT_EQ(board_.video_decoder().writes(), (Writes{{0xC4, 0x00}}));
    }
    for (unsigned pal : {0u, 1u}) {
        board_.video_decoder().reset();
        Set_NTSC_PAL(pal);
        // The selection goes unchanged into 0xB8, between a first write of 0xA0 and a last write
        // of 0x20 to the same register, 0xBA.
        EXPECT_EQ(board_.video_decoder().writes(),
                  (Writes{{0xBA, 0xA0}, {0xB8, uint8_t(pal)}, {0xC6, 0x83}, {0xC4, 0x01}, {0xBA, 0x20}}));
    }
}

// A refused byte is a failure the caller sees apart from the data.
TEST_F(VideoInput, ReadsAndWritesReportARefusedByte) {
    uint8_t v = 0;
    board_.dvi_receiver().set_reg(5, 0x42);
    EXPECT_EQ(i2c_read_byte(iic::kDviReceiver, 5, v), 0);
    EXPECT_EQ(v, 0x42);
    // The refusal is tried at three positions within the read transfer. It applies once, so the
    // read that follows succeeds without any reset.
    for (unsigned after : {0u, 1u, 2u}) {
        SCOPED_TRACE(after);
        board_.dvi_receiver().refuse_byte(after);
        EXPECT_EQ(i2c_read_byte(iic::kDviReceiver, 5, v), 1);
        // v still held 0x42 from the previous read, so this shows that a failed read overwrites
        // it. As 0xFF can also be real data, callers must go by the return value.
        EXPECT_EQ(v, 0xFF);
        EXPECT_EQ(i2c_read_byte(iic::kDviReceiver, 5, v), 0) << "the next transfer starts clean";
        EXPECT_EQ(v, 0x42);
    }
    board_.dvi_receiver().refuse_byte(2);
    EXPECT_EQ(i2c_write_byte(iic::kDviReceiver, 6, 0x11), 1);
    EXPECT_EQ(i2c_write_byte(iic::kDviReceiver, 6, 0x11), 0);
    EXPECT_EQ(board_.dvi_receiver().reg(6), 0x11);
}

// A blank EEPROM takes the 120 bytes of 0-126 that are not 0xFF, then the
// checksum; once it holds the block nothing is written again.
TEST_F(VideoInput, ABlankEepromIsWrittenOnceAndThenOnlyRead) {
    sim::EdidEeprom& e = board_.edid_eeprom();
    uint64_t t0 = sim::now_ns();
    init_EDID();
    // Seven of the first 127 bytes are 0xFF and already match a blank device: 127 - 7 = 120, plus
    // the checksum.
    EXPECT_EQ(e.bytes_written(), 121u);
    EXPECT_EQ(e.contents(), block_with_checksum());
    EXPECT_EQ(count_lines(console_, "EDID ERROR"), 0) << console_;
    // 500,000 ns x 30 is 15 ms per written byte, about 1.8 s of simulated time for the 121 bytes.
    EXPECT_GE(sim::now_ns() - t0, 121 * 500000ull * 30) << "each write waits out the EEPROM's write time";

    // The restart keeps the EEPROM's contents but starts its write count again from 0, so the
    // count below belongs to the second init_EDID alone.
    board_.restart();
    i2c_init();
    init_EDID();
    EXPECT_EQ(e.bytes_written(), 0u);
    EXPECT_EQ(e.contents(), block_with_checksum());
}

TEST_F(VideoInput, AnOlderBlockGetsTheChangedByteAndTheChecksum) {
    std::vector<uint8_t> old = block_with_checksum();
    old[0x71] = 'X';  // another name
    // Lowering the checksum by as much as the byte was raised keeps the old block valid in itself.
    // It therefore differs from the wanted one at exactly two addresses, 0x71 and 127.
    old[127] = uint8_t(old[127] - ('X' - byEDID[0x71]));
    board_.edid_eeprom().load(old.data(), old.size());
    init_EDID();
    EXPECT_EQ(board_.edid_eeprom().bytes_written(), 2u);
    EXPECT_EQ(board_.edid_eeprom().contents(), block_with_checksum());
}

// Nothing takes: one line per differing address, and the set-up returns.
TEST_F(VideoInput, AProtectedOrMissingEepromGivesOneLinePerDifference) {
    board_.edid_eeprom().set_write_protected(true);
    init_EDID();
    EXPECT_EQ(board_.edid_eeprom().bytes_written(), 0u);
    // 120 bytes and the checksum (0xFF x 127 sums to 0x81: 0x7F expected).
    EXPECT_EQ(count_lines(console_, "EDID ERROR"), 121);
    // The fields are address, wanted value and value read, in hex.
    EXPECT_NE(console_.find("EDID ERROR 00 00 ff\r\n"), std::string::npos);
    EXPECT_NE(console_.find("EDID ERROR 7f 7f ff\r\n"), std::string::npos);
    EXPECT_EQ(console_.find("EDID ERROR 01 "), std::string::npos) << "0xFF bytes match";

    console_.clear();
    // With nothing attached at the address, even the seven addresses that want 0xFF are reported:
    // 121 + 7 = 128. A failed read is thus not mistaken for a matching 0xFF.
    board_.iic_bus().attach(iic::device_address(iic::kEdidEeprom), nullptr);
    init_EDID();
    EXPECT_EQ(count_lines(console_, "EDID ERROR"), 128) << "every read fails";
}

// The board's EEPROM kept in a host file: made blank when missing, written
// through, and write-protected when the file is read-only.
TEST_F(VideoInput, TheEepromFileHoldsWhatWasWritten) {
    std::string path = dir_ + "/edid.bin";
    sim::EdidEeprom& e = board_.edid_eeprom();
    ASSERT_TRUE(e.back_with_file(path));
    EXPECT_FALSE(e.write_protected());
    {
        std::ifstream f(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, std::vector<uint8_t>(128, 0xFF));
    }
    init_EDID();
    {
        // The file is read while the EEPROM is still backed by it, so the bytes must have reached
        // it during init_EDID.
        std::ifstream f(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, block_with_checksum());
    }
    std::vector<uint8_t> blank(128, 0xFF);
    {
        // The inner block closes the stream, which flushes the blank bytes to the file before it
        // is attached again.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(blank.data()), 128);
    }
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // Attaching again picks up the new contents and the read-only mode, so the permissions have to
    // be changed first.
    ASSERT_TRUE(e.back_with_file(path));
    EXPECT_TRUE(e.write_protected());
    console_.clear();
    init_EDID();
    EXPECT_EQ(count_lines(console_, "EDID ERROR"), 121);
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The refused writes must not have reached the file either.
    EXPECT_EQ(bytes, blank);
}

}  // namespace
