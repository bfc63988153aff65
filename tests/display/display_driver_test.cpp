// The display output driver against the board's display models: logic
// loading and geometry, the register and layout block, brightness and the
// link header, memory maps and frame transfers, and DMA faults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/display_driver.h"
#include "fpga_model.h"
#include "hw/byteorder.h"
#include "hw/display_link.h"
#include "hw/display_logic.h"
#include "hw/dma.h"
#include "platform/dma_channel1.h"
#include "sim_board.h"
#include "sim_kernel.h"
#include "support/monitor_fixture.h"
#include "support/scenario.h"
#include "xml/config_layout.h"

namespace dl = hw::display_logic;
namespace dk = hw::display_link;

namespace {

// The driver takes its hooks as plain function pointers, which cannot carry a test's state, so the
// log and the load count are globals that SetUp clears.
std::vector<std::pair<unsigned char, std::string>> g_log;
int g_loads = 0;

// Reports success and counts the call, so a test can tell a refusal before loading from a failure
// of the load itself.
int LoadLogic(const char*) {
    g_loads++;
    return 1;
}
int FailLogic(const char*) { return 0; }
void Log(unsigned char type, const char* text) { g_log.emplace_back(type, text); }

// The tests hand the driver a configuration record held here, run it, let simulated time pass and
// then look at the board's models. Several also look at the record, since the driver writes
// dimming and face bits back into it.
class Driver : public montest::Monitor {
protected:
    void SetUp() override {
        montest::Monitor::SetUp();
        g_log.clear();
        g_loads = 0;
        driver_.SetHooks({&LoadLogic, &Log});
        // This revision appears as the 04 at the end of the version string, as in
        // QB20145.RBF-3.04.
        board_.display_logic().set_revision(4);
        // Register block, then the layout block: two faces.
        record_.assign(layout::kRegisterBlockSize + layout::kSignBlockSize, 0);
        // The record's 16-bit fields are big-endian whatever the machine running the test, hence
        // the helper.
        bo::put_be16(sign() + layout::kSignFaceCount, 2);
        bo::put_be16(sign() + layout::kSignColourDepth, 24);
        sign()[layout::kSignFaceBitsLow] = 0x03;
    }
    // The driver is given this address alone and also sends the register block that lies just
    // before it, so both blocks must stay in one buffer in this order.
    uint8_t* sign() { return record_.data() + layout::kRegisterBlockSize; }
    // Assigning the buffer can move it, so the driver gets the new address with each call. The 11
    // and 22 are the values that reach the two configure registers, and the default gamma of 220
    // counts as no gamma given.
    bool configure(int rows, int columns, unsigned char depth, unsigned short gamma = 220) {
        output_.assign(CDisplayDriver::OutputBufferSize(rows, columns, depth), 0);
        return driver_.Configure(output_.data(), rows, columns, depth, gamma, 0, 0, sign(), 11, 22, output_.size());
    }
    // Transfers run on in simulated time after the driver's call returns. Frame memory, block
    // contents and transfer counts are to be read after this, not straight after the call.
    void settle() { sim::charge(200'000'000); }
    const uint8_t* frame() { return board_.frame_memory().data(); }
    uint32_t logic_writes_to(uint32_t addr) {
        uint32_t n = 0;
        for (auto& w : board_.display_logic().writes()) n += w.first == addr;
        return n;
    }

    sim::Board board_;
    CDisplayDriver driver_;
    std::vector<uint8_t> record_, output_;
};

TEST_F(Driver, ConfigureLoadsTheLogicAndProgramsTheGeometry) {
    board_.display_logic().set_memory_maps(0x01);
    // The part after the dash is the module type, here 2. Once configured, the driver reports the
    // file name with the logic's revision in its place.
    driver_.SetModuleID("QB20145.RBF-002");
    ASSERT_TRUE(configure(48, 96, 24));
    EXPECT_EQ(g_loads, 1);
    EXPECT_STREQ(driver_.GetDisplayDriverVersion(), "QB20145.RBF-3.04");
    EXPECT_EQ(driver_.GetType(), 2u);
    sim::DisplayLogic& logic = board_.display_logic();
    EXPECT_EQ(logic.reg(dl::kRows), 48);
    EXPECT_EQ(logic.reg(dl::kColumns), 96);
    EXPECT_EQ(logic.reg(dl::kConfigureX), 11);
    EXPECT_EQ(logic.reg(dl::kConfigureY), 22);
    // Type 2 is in the high byte, so with code 1 the register reads 0x0201.
    EXPECT_EQ(logic.reg(dl::kControl), 0x0201) << "module type, then the single output's code";
    EXPECT_EQ(logic.reg(dl::kGamma), 220);
    EXPECT_TRUE(driver_.Arvane4_ID_Enable()) << "bank 6 set up for the link";
    EXPECT_TRUE(sim::monitor::pio_bits(0) & (1u << 18)) << "set by the block transfer";
    settle();
    ASSERT_EQ(logic.blocks(), 1u);
    EXPECT_EQ(logic.block().size(), 4096u) << "1,024 words on channel 1";
}

TEST_F(Driver, TheBlockGoesWithDimmingGammaAndRowHeightsByteSwapped) {
    // Each byte gets its own value, so a pair that was not swapped, or was swapped twice, shows up
    // at once.
    for (int i = 0; i < 16; i++) {
        sign()[24 + i] = uint8_t(i);
        sign()[42 + i] = uint8_t(0x40 + i);
        sign()[114 + 24 + i] = uint8_t(0x80 + i);             // DD 0's MLC row heights
        // The DD entries start at offset 114 and are 104 bytes apart. Entry 15 is the last that
        // gets swapped, so it and entry 16 below mark the limit from both sides.
        sign()[114 + 15 * 104 + 24 + i] = uint8_t(0xC0 + i);  // DD 15's
    }
    sign()[114 + 16 * 104 + 24] = 0x11;  // DD 16: not swapped
    sign()[114 + 16 * 104 + 25] = 0x22;
    record_[0] = 0x5A;  // the register block goes unchanged
    record_[1] = 0xA5;
    ASSERT_TRUE(configure(16, 16, 24));
    settle();
    const std::vector<uint8_t>& b = board_.display_logic().block();
    ASSERT_EQ(b.size(), 4096u);
    const uint8_t* s = b.data() + layout::kRegisterBlockSize;
    EXPECT_EQ(b[0], 0x5A);
    EXPECT_EQ(b[1], 0xA5);
    for (int i = 0; i < 16; i++) {
        SCOPED_TRACE(i);
        // i ^ 1 pairs neighbours: byte 0 is found at 1, byte 1 at 0, byte 14 at 15. That is a swap
        // inside each 16-bit word.
        EXPECT_EQ(s[24 + (i ^ 1)], i);
        EXPECT_EQ(s[42 + (i ^ 1)], 0x40 + i);
        EXPECT_EQ(s[114 + 24 + (i ^ 1)], 0x80 + i);
        EXPECT_EQ(s[114 + 15 * 104 + 24 + (i ^ 1)], 0xC0 + i);
    }
    EXPECT_EQ(s[114 + 16 * 104 + 24], 0x11);
    // Had the swap been done in place, this byte would now be 1; it is done on the copy that is
    // sent.
    EXPECT_EQ(sign()[24], 0) << "the configuration itself is left as it was";
}

TEST_F(Driver, BrightnessWritesControlHeaderAndLayoutOnceForAValue) {
    ASSERT_TRUE(configure(16, 16, 2));  // depth below 4: section bit 0x1000 in the control
    settle();
    // Dropping the writes made while configuring lets the test demand exactly one write for the
    // brightness change.
    board_.display_logic().clear_writes();
    sim::DisplayLink& link = board_.display_link();
    driver_.SetBrightness(50);
    const auto& w = board_.display_logic().writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].first, dl::kControl);
    EXPECT_EQ(w[0].second, 0x1000 | 50);
    // Both banks carry the new header, with a single swap between them, so the link shows the same
    // brightness whichever bank is in use.
    for (unsigned bank = 0; bank < 2; bank++) {
        SCOPED_TRACE(bank);
        EXPECT_EQ(link.bursts(bank), 1u);
        ASSERT_EQ(link.header(bank).size(), 21u);
        // 50 percent of 255 is 127.5, cut to 127 or 0x7F, and the header word holds that byte
        // twice.
        EXPECT_EQ(link.header(bank)[8], 0x7F7F);
        EXPECT_EQ(link.header(bank)[0], 20);
        EXPECT_EQ(link.header(bank)[7], 0x41BB);
    }
    EXPECT_EQ(link.swaps(), 1u);
    EXPECT_EQ(sign()[24], 127);
    EXPECT_EQ(sign()[25], 127);
    // Byte 26 would be the third face's dimming; the face count of 2 keeps it untouched.
    EXPECT_EQ(sign()[26], 0) << "two faces";
    unsigned linkWrites = link.writes();
    // A repeated value must cost no bus traffic, neither to the logic nor to the link.
    driver_.SetBrightness(50);
    EXPECT_EQ(board_.display_logic().writes().size(), 1u);
    EXPECT_EQ(link.writes(), linkWrites);
    // The value is limited to 100, so the control's low byte reads 100 and the dimming reaches
    // 0xFF.
    driver_.SetBrightness(200);  // above 100: full
    EXPECT_EQ(board_.display_logic().reg(dl::kControl) & 0xFF, 100);
    EXPECT_EQ(link.header(0)[8], 0xFFFF);
}

TEST_F(Driver, FaceCountBeyondSixteenTouchesSixteenFaces) {
    // The record has room for 16 faces, in dimming bytes 24 to 39. An unlimited count of 40 would
    // run over the fields behind them, which the marker at byte 40 would show.
    bo::put_be16(sign() + layout::kSignFaceCount, 40);
    sign()[24 + 16] = 0xEE;  // first byte past the per-face dimming
    ASSERT_TRUE(configure(16, 16, 24));
    driver_.SetBrightness(100);
    EXPECT_EQ(sign()[24 + 15], 255);
    EXPECT_EQ(sign()[24 + 16], 0xEE);
    // Mode 0 turns every face on: sixteen faces fill both the low and the high byte of the face
    // bits.
    driver_.SetKvorDisplayMode(0, 0);
    EXPECT_EQ(sign()[layout::kSignFaceBitsLow], 0xFF);
    EXPECT_EQ(sign()[layout::kSignFaceBitsHigh], 0xFF);
}

TEST_F(Driver, DisplayModeSwitchesFaceBitsFrameTypesAndGamma) {
    // Ten faces take eight bits in the low byte and two in the high one, hence 0xFF and 0x03.
    bo::put_be16(sign() + layout::kSignFaceCount, 10);
    sign()[layout::kSignFaceBitsLow] = 0xFF;
    sign()[layout::kSignFaceBitsHigh] = 0x03;
    ASSERT_TRUE(configure(16, 16, 24));
    // Done before the mode changes, to show that switching gamma off and on leaves the other
    // control bit as it was.
    driver_.Disable_Arvane4_Psuedo_Random();
    driver_.Set_Display_Mode(1, 9);
    EXPECT_EQ(sign()[layout::kSignFaceBitsLow], 0xFF) << "the other byte is left alone";
    // Face 9 is bit 1 of the high byte, so 0x03 becomes 0x02 and face 8 goes dark.
    EXPECT_EQ(sign()[layout::kSignFaceBitsHigh], 0x02);
    EXPECT_EQ(sign()[14], 1);
    EXPECT_EQ(board_.display_link().header(0)[5], 529);
    EXPECT_EQ(board_.display_link().reg(dk::kControl), dk::kControlGammaOff | dk::kControlPseudoRandomOff);
    EXPECT_EQ(board_.display_logic().reg(dl::kTestFrameType), 255);
    EXPECT_EQ(board_.display_logic().reg(dl::kTestFaceEnable), 1u << 9);
    // Going back to mode 0 must undo what the test mode set: the face bits, the frame type in the
    // link header, gamma and the test face register.
    driver_.Set_Display_Mode(0, 0);
    EXPECT_EQ(sign()[layout::kSignFaceBitsHigh], 0x03);
    EXPECT_EQ(sign()[14], 0);
    EXPECT_EQ(board_.display_link().header(1)[5], 1);
    EXPECT_EQ(board_.display_link().reg(dk::kControl), dk::kControlPseudoRandomOff) << "gamma back on";
    EXPECT_EQ(board_.display_logic().reg(dl::kTestFaceEnable), 0);
}

// Twenty rows are filled up to 32, four groups of eight, so two columns of one byte make 64 bytes,
// or 16 DMA words.
TEST_F(Driver, MemoryMapOneReordersRowGroupsWithPadding) {
    board_.display_logic().set_memory_maps(1);
    ASSERT_TRUE(configure(20, 2, 8));
    // Pixels run from 1 to 40, which leaves 0 to mean padding. The first four bytes expected come
    // from rows 0, 8, 16 and 24 of column 0: 1, 17, 33 and 0.
    std::vector<uint8_t> image(40);
    for (int r = 0; r < 20; r++)
        for (int c = 0; c < 2; c++) image[size_t(r * 2 + c)] = uint8_t(r * 2 + c + 1);
    ASSERT_TRUE(driver_.CopyToDualPort(image.data(), 20, 2, 0));
    settle();
    // For r0 = 0-7, column 0 and 1, groups 0-3: row 8k + r0; rows 20-31 zero.
    std::vector<uint8_t> want;
    for (int r0 = 0; r0 < 8; r0++)
        for (int c = 0; c < 2; c++)
            for (int k = 0; k < 4; k++) {
                int row = 8 * k + r0;
                want.push_back(row < 20 ? uint8_t(row * 2 + c + 1) : 0);
            }
    ASSERT_EQ(want.size(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(frame(), frame() + 64), want);
    EXPECT_EQ(board_.display_dma().last_blocks(), (std::vector<uint32_t>{16}));
}

TEST_F(Driver, EachMemoryMapCodeSendsItsSize) {
    // Sizes differ because a map may pad the frame, as code 3 does with 64 bytes for 40, or send
    // less of it, as code 5 does with 28. Code 4 sends nothing and still succeeds.
    struct Case {
        uint8_t code;
        uint32_t bytes;  // 20 rows, 2 columns, one byte a pixel
    } cases[] = {{0, 40}, {2, 40}, {3, 64}, {4, 0}, {5, 28}, {9, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        board_.display_logic().set_memory_maps(c.code);
        ASSERT_TRUE(configure(20, 2, 8));
        std::vector<uint8_t> image(40, 1);
        // When nothing is sent, the last block list would still be that of the case before, so the
        // transfer count is compared instead.
        unsigned before = board_.display_dma().transfers(0);
        ASSERT_TRUE(driver_.CopyToDualPort(image.data(), 20, 2, 0));
        settle();
        if (c.bytes == 0) {
            EXPECT_EQ(board_.display_dma().transfers(0), before) << "nothing to send";
            continue;
        }
        // The channel counts 32-bit words, rounded up: 40 bytes give 10, 64 give 16 and 28 give 7.
        EXPECT_EQ(board_.display_dma().last_blocks(), (std::vector<uint32_t>{(c.bytes + 3) / 4}));
    }
}

// The first output's frame is kept in the buffer until the second arrives, then both go as one
// transfer of 32 bytes, or 8 words, with the second frame starting at byte 16.
TEST_F(Driver, TwoOutputsSendTogetherOnTheSecondAndOneSectionAtOnce) {
    board_.display_logic().set_memory_maps(0x00);
    ASSERT_TRUE(configure(4, 4, 8));
    std::vector<uint8_t> a(16, 0xAA), b(16, 0xBB);
    sim::DisplayDma& dma = board_.display_dma();
    unsigned before = dma.transfers(0);
    ASSERT_TRUE(driver_.CopyToDualPort(a.data(), 4, 4, 1));
    settle();
    EXPECT_EQ(dma.transfers(0), before) << "output 1 of two waits for output 2";
    ASSERT_TRUE(driver_.CopyToDualPort(b.data(), 4, 4, 2));
    settle();
    EXPECT_EQ(dma.transfers(0), before + 1);
    EXPECT_EQ(dma.last_blocks(), (std::vector<uint32_t>{8}));
    EXPECT_EQ(frame()[0], 0xAA);
    EXPECT_EQ(frame()[16], 0xBB);
    // With one section there is no second frame to wait for, so output 1 goes at once: 16 bytes, 4
    // words.
    driver_.SetOutputSections(1);
    ASSERT_TRUE(driver_.CopyToDualPort(b.data(), 4, 4, 1));
    settle();
    EXPECT_EQ(dma.transfers(0), before + 2) << "a single section sends its own frame";
    EXPECT_EQ(dma.last_blocks(), (std::vector<uint32_t>{4}));
}

TEST_F(Driver, ALargeFrameGoesAsADescriptorChainWhole) {
    // 500 x 800 x 3 = 1,200,000 bytes = 300,000 words.
    ASSERT_TRUE(configure(500, 800, 24));
    std::vector<uint8_t> image(1200000);
    uint32_t x = 1;
    // A long pseudo-random pattern, so that blocks sent in the wrong order or from a wrong offset
    // cannot match by chance. The unsigned product wraps, which is well defined.
    for (uint8_t& v : image) v = uint8_t((x = x * 1103515245 + 12345) >> 16);
    ASSERT_TRUE(driver_.CopyToDualPort(image.data(), 500, 800, 0));
    settle();
    // A block carries at most 65,535 words. Four full blocks are 262,140 words, which leaves
    // 37,860 of the 300,000.
    EXPECT_EQ(board_.display_dma().last_blocks(), (std::vector<uint32_t>{65535, 65535, 65535, 65535, 37860}));
    EXPECT_EQ(std::memcmp(frame(), image.data(), image.size()), 0);
    EXPECT_EQ(driver_.DmaTimeouts(), 0u);
    // The next frame waits for the chain to end, then goes again.
    image[0] ^= 0xFF;
    ASSERT_TRUE(driver_.CopyToDualPort(image.data(), 500, 800, 0));
    settle();
    EXPECT_EQ(frame()[0], image[0]);
}

TEST_F(Driver, FramesTheChainCannotCarryOrTheBufferCannotHoldAreRefused) {
    // Ten blocks of 65,535 words hold 2,621,400 bytes. The size is checked before the logic is
    // loaded, so the load count stays 0.
    EXPECT_FALSE(configure(1000, 1000, 24)) << "3,000,000 bytes: more than ten blocks";
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].first, CDisplayDriver::kLogLogic);
    EXPECT_EQ(g_loads, 0);
    g_log.clear();
    ASSERT_TRUE(configure(8, 8, 8));
    // 4,096 bytes against a buffer sized for an 8 by 8 frame of one byte a pixel.
    std::vector<uint8_t> big(64 * 64, 1);
    unsigned before = board_.display_dma().transfers(0);
    EXPECT_FALSE(driver_.CopyToDualPort(big.data(), 64, 64, 0)) << "larger than the buffer";
    // The same refusal again: the result is still false, but the log must not fill up at the frame
    // rate.
    EXPECT_FALSE(driver_.CopyToDualPort(big.data(), 64, 64, 0));
    EXPECT_EQ(g_log.size(), 1u) << "logged once";
    settle();
    EXPECT_EQ(board_.display_dma().transfers(0), before);
    EXPECT_TRUE(driver_.CopyToDualPort(big.data(), 8, 8, 0)) << "frames that fit still go";
    // Before the logic is loaded, nothing is sent and nothing fails.
    CDisplayDriver fresh;
    // A driver that was not configured drops the frame and reports success, so callers need not
    // ask first whether the logic is up.
    EXPECT_TRUE(fresh.CopyToDualPort(big.data(), 8, 8, 0));
    EXPECT_FALSE(driver_.CopyToDualPort(nullptr, 8, 8, 0));
}

TEST_F(Driver, LogicThatDoesNotLoadLeavesTheDriverUnconfigured) {
    driver_.SetHooks({&FailLogic, &Log});
    EXPECT_FALSE(configure(8, 8, 24));
    EXPECT_FALSE(driver_.LogicLoaded());
    // No module was set in this test, so the name logged is the driver's own default file.
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0], (std::pair<unsigned char, std::string>{3, "QB20110.RBF"}));
}

TEST_F(Driver, AFlashLogicFileIsCheckedBeforeItIsProgrammed) {
    // A usable file needs both the full length and a header naming the same file. The second case
    // has the right name but not the length, the third the length but another name, and the last
    // the length alone.
    struct Case {
        std::vector<uint8_t> image;
        bool usable;
    } cases[] = {
        {sim::fpga::make_image(4, "QB20145.RBF", 444027), true},
        {sim::fpga::make_image(4, "QB20145.RBF", 1000), false},    // short
        {sim::fpga::make_image(4, "QB20110.RBF", 444027), false},  // another file's image
        {std::vector<uint8_t>(444027, 0x5A), false},               // no header
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usable);
        g_log.clear();
        g_loads = 0;
        ASSERT_EQ(mon_tfsadd("QB20145.RBF", nullptr, nullptr, c.image.data(), int(c.image.size())), 0);
        // A new driver for each image, so no state from the case before can decide the result.
        CDisplayDriver d;
        d.SetHooks({&LoadLogic, &Log});
        d.SetModuleID("QB20145.RBF-000");
        std::vector<uint8_t> out(CDisplayDriver::OutputBufferSize(8, 8, 24));
        EXPECT_EQ(d.Configure(out.data(), 8, 8, 24, 220, 0, 0, sign(), 0, 0, out.size()), c.usable);
        // A refused image must not reach the load hook at all; one log entry takes its place.
        EXPECT_EQ(g_loads, c.usable ? 1 : 0);
        EXPECT_EQ(g_log.size(), c.usable ? 0u : 1u);
    }
}

TEST_F(Driver, ModuleIdRefreshRateAndMemoryMapQueries) {
    // Longer than the driver's name buffer: the name is cut to 104 characters, and the five of the
    // revision bring it to 109. The type is still read from the suffix of the uncut name.
    std::string longName(120, 'Q');
    driver_.SetModuleID((longName + "-1").c_str());
    ASSERT_TRUE(configure(8, 8, 24));
    std::string name = driver_.GetDisplayDriverVersion();
    EXPECT_EQ(name, std::string(104, 'Q') + "-3.04") << "room left for the revision";
    EXPECT_EQ(driver_.GetType(), 1u);

    struct Rate {
        uint8_t code;
        int hz;
    } rates[] = {{30, 30}, {40, 30}, {50, 30}, {60, 60}, {110, 60}, {45, 120}, {120, 120}, {0, 120}};
    // 30, 40 and 50 give 30 Hz, 60 and 110 give 60 Hz. 45 lies between two known codes and still
    // gives 120, as 0 does, so the codes are matched exactly and not as ranges.
    for (const Rate& r : rates) {
        board_.display_logic().set_refresh_code(r.code);
        EXPECT_EQ(driver_.GetRefreshRate(), r.hz) << int(r.code);
    }
    // One byte holds two maps: the low digit 3 for output 1, the high digit 5 for output 2. Asking
    // for 0 returns the whole byte.
    board_.display_logic().set_memory_maps(0x53);
    EXPECT_EQ(driver_.GetMemoryMap(1), 3u);
    EXPECT_EQ(driver_.GetMemoryMap(2), 5u);
    EXPECT_EQ(driver_.GetMemoryMap(0), 0x53u);
}

TEST_F(Driver, TheBoardLogicTakesItsModuleTypeFromTheBoard) {
    // The type sits from bit 9 upwards in the board's register. For this logic file it wins over
    // the name's suffix, so the result is 6 and not 3.
    board_.module_type().set(uint16_t(6u << 9));
    driver_.SetModuleID("QB20062.RBF-003");
    EXPECT_STREQ(driver_.GetDisplayDriverVersion(), "QB20062.RBF");
    ASSERT_TRUE(configure(8, 8, 24));
    EXPECT_EQ(driver_.GetType(), 6u);
}

TEST_F(Driver, LinkSwitchesColourCorrectionAndInterleave) {
    ASSERT_TRUE(configure(8, 8, 24));
    std::vector<uint8_t> link(layout::kLinkBlockSize, 0);
    // Nine big-endian values are packed two to a register, the earlier one in the upper half:
    // values 0 and 1 give 0x10001001. The ninth has no partner and leaves the lower half of the
    // last register 0.
    for (int i = 0; i < 9; i++) bo::put_be16(link.data() + 2 * i, uint16_t(0x1000 + i));
    driver_.UseArvane4ColorCorrection(link.data());
    sim::DisplayLink& l = board_.display_link();
    EXPECT_EQ(l.reg(dk::kColourCorrection), 0x10001001u);
    EXPECT_EQ(l.reg(dk::kColourCorrection + 12), 0x10061007u);
    EXPECT_EQ(l.reg(dk::kColourCorrectionLast), 0x10080000u);
    driver_.Interleave_Init(1, 2, 3);
    EXPECT_EQ(l.reg(dk::kInterleaveA), 1u);
    EXPECT_EQ(l.reg(dk::kInterleaveC), 3u);
    // Gamma and pseudo-random have separate bits in one control register. Turning gamma back on
    // after both were disabled must clear its own bit alone.
    driver_.Disable_Gamma();
    driver_.Disable_Arvane4_Psuedo_Random();
    driver_.Enable_Gamma();
    EXPECT_EQ(l.reg(dk::kControl), dk::kControlPseudoRandomOff);
    // Called first because it fills the status words that LinkStatus then returns.
    driver_.GetArvane4ConfigStatus();
    EXPECT_EQ(driver_.LinkStatus()[0], dk::kPresenceValue);
    l.set_present(false);
    EXPECT_FALSE(driver_.Arvane4_ID_Enable());
}

// The display link's diagnostics sit above the driver: it hands them the
// gamma table and the module intensity offset through the outlets installed,
// the gamma only for the colour logic and a gamma given.
TEST_F(Driver, ConfigureHandsTheGammaAndIntensityOffsetToTheDiagnostics) {
    // Writes each call down as text, so the order and the arguments can be compared in one go.
    struct Recording : CDiagnosticsOutlets {
        std::vector<std::string> calls;
        void SendGammaTable(float gamma, uint8_t verbosity) override {
            // 1.8 has no exact float form, so the half added before the cut makes sure it becomes
            // 180 and not 179.
            calls.push_back("gamma " + std::to_string(int(gamma * 100.0f + 0.5f)) + " " + std::to_string(verbosity));
        }
        void ModifyIntensityOffset(uint8_t percent, uint8_t verbosity) override {
            calls.push_back("offset " + std::to_string(percent) + " " + std::to_string(verbosity));
        }
    };
    // The offset is sent in each case, also where the gamma is held back, and it comes after the
    // gamma where both are sent.
    const struct {
        const char* module;
        unsigned short gamma;
        std::vector<std::string> calls;
    } cases[] = {
        {"QB20145.RBF-002", 180, {"gamma 180 0", "offset 75 0"}},
        {"QB20145.RBF-002", 220, {"offset 75 0"}},  // no gamma given
        {"QB20110.RBF-002", 180, {"offset 75 0"}},  // not the colour logic
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.module) + " gamma " + std::to_string(c.gamma));
        Recording diagnostics;
        CDisplayDriver d;
        d.SetHooks({&LoadLogic, &Log});
        d.SetDiagnostics(&diagnostics);
        d.SetModuleID(c.module);
        std::vector<uint8_t> out(CDisplayDriver::OutputBufferSize(8, 8, 24), 0);
        ASSERT_TRUE(d.Configure(out.data(), 8, 8, 24, c.gamma, 0, 0, sign(), 0, 0, out.size()));
        EXPECT_EQ(diagnostics.calls, c.calls);
        EXPECT_EQ(&d.Diagnostics(), &diagnostics);
        // Null is allowed here. The driver must configure as before while the old receiver hears
        // nothing more, so the recorded calls stay the same.
        d.SetDiagnostics(nullptr);  // back to none: nothing is sent
        ASSERT_TRUE(d.Configure(out.data(), 8, 8, 24, c.gamma, 0, 0, sign(), 0, 0, out.size()));
        EXPECT_EQ(diagnostics.calls, c.calls);
        // Lets the transfers started in this case end before the next one sets up a driver of its
        // own.
        settle();
    }
}

TEST_F(Driver, DmaThatNeverCompletesIsCountedAndLoggedOnce) {
    ASSERT_TRUE(configure(4, 4, 8));
    g_log.clear();
    std::vector<uint8_t> image(16, 3);
    // -1 keeps transfers from completing until the setting is put back to 0 below.
    board_.display_dma().set_never_complete(-1);
    // A frame first waits for the one before it. The second and third calls each run into the
    // limit, hence two timeouts, and still return true, so a stuck channel does not stop the
    // display.
    for (int i = 0; i < 3; i++) ASSERT_TRUE(driver_.CopyToDualPort(image.data(), 4, 4, 0));
    EXPECT_EQ(driver_.DmaTimeouts(), 2u) << "the first transfer had nothing to wait for";
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_NE(g_log[0].second.find("DMA"), std::string::npos);
    board_.display_dma().set_never_complete(0);
    // One stuck transfer must not shut the channel for good: once completion works again, the next
    // frame arrives in memory.
    ASSERT_TRUE(driver_.CopyToDualPort(image.data(), 4, 4, 0));
    settle();
    EXPECT_EQ(frame()[0], 3) << "the channel is used again";
}

}  // namespace

namespace {

// DMA channel 1 is shared with the SD card's transmit path: the register
// block waits while the card's side holds the channel.
class DriverChannelOne : public scenario::Kernel {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/signfw-dd1-XXXXXX";
        // A directory of its own keeps the simulator's files away from other runs; TearDown
        // removes it.
        dir_ = mkdtemp(tmpl);
        sim::set_data_dir(dir_);
        sim::monitor::Settings s;
        s.console = "none";
        s.flash_bytes = 1u << 20;
        // The monitor needs its settings at power-on, and monConnect can succeed only after that.
        sim::monitor::power_on(s);
        ASSERT_EQ(0, monConnect());
    }
    void TearDown() override {
        // The reverse of set-up: the kernel goes first, then the monitor it runs on, and last the
        // files.
        scenario::Kernel::TearDown();
        sim::monitor::power_off();
        std::string cmd = "rm -rf " + dir_;
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup";
    }
    std::string dir_;
};

// The thread bodies below capture nothing, so they reach the test's board and driver through these
// pointers, which are valid while that test runs.
sim::Board* g_board;
CDisplayDriver* g_driver;

TEST_F(DriverChannelOne, TheBlockWaitsForTheCardsTransfer) {
    sim::Board board;
    CDisplayDriver driver;
    g_board = &board;
    g_driver = &driver;
    std::vector<uint8_t> record(layout::kRegisterBlockSize + layout::kSignBlockSize, 0);
    std::vector<uint8_t> out(CDisplayDriver::OutputBufferSize(8, 8, 24));
    driver.SetHooks({&LoadLogic, &Log});
    ASSERT_TRUE(driver.Configure(out.data(), 8, 8, 24, 220, 0, 0, record.data() + layout::kRegisterBlockSize, 0, 0,
                                 out.size()));
    // The first block goes out before the kernel starts and is given time to finish, so the count
    // is a settled 1 when the threads begin.
    sim::charge(1'000'000);
    ASSERT_EQ(board.display_logic().blocks(), 1u);
    boot([] {
        // The mutex has to exist before either thread runs, since both take the channel through
        // it.
        tx_mutex_create(&g_DmaChannel1Mutex, const_cast<CHAR*>("DMA1 Mutex"), TX_NO_INHERIT);
        // In ThreadX a lower number is a higher priority, so the card at 5 runs ahead of the
        // display at 6 and holds the channel first.
        scenario::spawn("card", 5, 5, [] {
            // The lock is held until the end of this body, so it spans the sleep.
            CDmaChannel1Lock lock;
            scenario::T("card holds");
            // Sleeping with the lock held gives the display thread its turn, and it gets as far as
            // waiting for the channel.
            tx_thread_sleep(5);
            // Still 1: the display has asked by now, but its block has not gone out.
            scenario::T("card blocks " + std::to_string(g_board->display_logic().blocks()));
        });
        scenario::spawn("display", 6, 6, [] {
            scenario::T("display asks");
            g_driver->ConfigureKVOR();
            scenario::T("display blocks " + std::to_string(g_board->display_logic().blocks()));
        });
    });
    // Ten ticks outlast the card's sleep of five, which leaves the display time to get the lock
    // and send its block.
    sim::run_ticks(10);
    EXPECT_EQ(scenario::trace(), expect({"card holds", "display asks", "card blocks 1", "display blocks 2"}));
}

}  // namespace
