// The display hardware models: display logic registers, display link on bus
// bank 6, DMA channels 0 and 1 into frame memory and the display logic, and
// the face the board makes of the frame memory; the display link's
// diagnostic FIFO with a node double plugged in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hw/byteorder.h"
#include "hw/display_link.h"
#include "hw/display_logic.h"
#include "hw/dma.h"
#include "hw/ebc.h"
#include "hw/regs.h"
#include "sim_board.h"
#include "sim_face.h"
#include "sim_kernel.h"

namespace dl = hw::display_logic;
namespace dk = hw::display_link;
namespace dma = hw::dma;

namespace {

// Each test gets a fresh board and drives it through the register and device-control functions, as
// the firmware would. Transfers and replies finish in simulated time, so a test must let time pass
// before it looks at their results.
class DisplayModels : public ::testing::Test {
protected:
    void bank6() {
        // The bus controller's settings are reached indirectly: the address register selects one
        // and the data register writes it. Each pair must stay together and in this order, or a
        // value lands in another setting.
        dcr_write(hw::ebc::kConfigAddress, hw::ebc::kBank6Config);
        dcr_write(hw::ebc::kConfigData, hw::ebc::kBank6ConfigDisplayLink);
        dcr_write(hw::ebc::kConfigAddress, hw::ebc::kBank6Access);
        dcr_write(hw::ebc::kConfigData, hw::ebc::kBank6AccessDisplayLink);
    }
    // Lets pending device events run.
    void settle() { sim::charge(100'000'000); }
    sim::Board board_;
};

TEST_F(DisplayModels, LogicRegistersShowTheInputsAndTheControlHighByte) {
    sim::DisplayLogic& logic = board_.display_logic();
    logic.set_memory_maps(0x21);
    logic.set_revision(4);
    logic.set_refresh_code(110);
    reg_write16(dl::kControl, 0x1203);
    // Control was written as 0x1203. Its high byte 0x12 reads back above the map codes 0x21,
    // giving 0x1221.
    EXPECT_EQ(reg_read16(dl::kMemoryMap), 0x1221) << "control's high byte above the codes";
    EXPECT_EQ(reg_read8(dl::kMemoryMapByte), 0x21);
    // The mask leaves out bits 7-4, about which the test says nothing; the refresh code fills the
    // high byte and the revision the low four bits.
    EXPECT_EQ(reg_read16(dl::kRevision) & 0xFF0F, (110 << 8) | 4);
    reg_write16(dl::kRows, 480);
    // The odd address is the low byte of the big-endian register, so 0x80 makes the whole register
    // 0x0080.
    reg_write8(dl::kColumns + 1, 0x80);  // a byte lane of a 16-bit register
    EXPECT_EQ(logic.reg(dl::kRows), 480);
    EXPECT_EQ(logic.reg(dl::kColumns), 0x0080);
    ASSERT_EQ(logic.writes().size(), 3u);
    // The byte write is recorded under the address of its 16-bit register, not under kColumns + 1.
    // Reads leave no entry, so the three are control, rows and columns.
    EXPECT_EQ(logic.writes()[2].first, dl::kColumns);
    EXPECT_FALSE(reg_read16(dl::kData) & dl::kDataDviSignal);
    logic.set_dvi_signal(true);
    EXPECT_TRUE(reg_read16(dl::kData) & dl::kDataDviSignal);
}

TEST_F(DisplayModels, LinkAnswersOnlyOnceBankSixIsSetUp) {
    sim::DisplayLink& link = board_.display_link();
    // With the bank not configured, reads give all ones and writes vanish without being counted.
    EXPECT_EQ(reg_read32(dk::kControl), 0xFFFFFFFFu) << "nothing on the bus";
    reg_write32(dk::kInterleaveA, 7);
    EXPECT_EQ(link.writes(), 0u);
    bank6();
    EXPECT_EQ(reg_read32(dk::kControl) >> 24, dk::kPresenceValue);
    reg_write32(dk::kControl, dk::kControlGammaOff);
    // The top byte keeps reporting presence whatever is written; the control bits written appear
    // below it.
    EXPECT_EQ(reg_read32(dk::kControl), dk::kPresenceValue << 24 | dk::kControlGammaOff);
    link.set_present(false);
    EXPECT_EQ(reg_read32(dk::kControl) >> 24, 0u);
}

TEST_F(DisplayModels, LinkCapturesEachBanksHeaderBurstAndSwaps) {
    bank6();
    sim::DisplayLink& link = board_.display_link();
    for (unsigned bank = 0; bank < 2; bank++) {
        // The bank is chosen by a bit, not a number: bank 0 gives 0x10000 and bank 1 gives
        // 0x20000, each joined with the start or end flag.
        reg_write32(dk::kHeaderControl, (1u << bank) << 16 | dk::kHeaderStart);
        for (uint32_t w = 0; w < 3; w++) reg_write32(dk::kHeaderData, 100 * bank + w);
        reg_write32(dk::kHeaderControl, (1u << bank) << 16 | dk::kHeaderEnd);
    }
    reg_write32(dk::kHeaderData, 999);  // outside a burst: not captured
    reg_write32(dk::kHeaderControl, dk::kHeaderBankSwap);
    // The swap is counted but leaves both captured headers under their own bank numbers, and the
    // stray 999 is in neither.
    EXPECT_EQ(link.header(0), (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_EQ(link.header(1), (std::vector<uint16_t>{100, 101, 102}));
    EXPECT_EQ(link.bursts(0), 1u);
    EXPECT_EQ(link.bursts(1), 1u);
    EXPECT_EQ(link.swaps(), 1u);
}

// A node double on the diagnostic FIFO: keeps each transfer, answers with
// the reply it was given.
class RecordingNode : public sim::DiagNode {
public:
    // Keeps a copy of the transfer for the test to examine. The same reply is given each time
    // until the test changes it.
    sim::DiagReply exchange(const sim::DiagTransfer& t) override {
        transfers.push_back(t);
        return reply;
    }
    std::vector<sim::DiagTransfer> transfers;
    sim::DiagReply reply;
};

// Sends `words` on `port` as the packet layer does: transmit mode, the
// words, the reply length, receive mode.
void send_diag(unsigned port, const std::vector<uint32_t>& words, uint32_t reply_length) {
    // Ports are a bit mask: port 1 gives 1 << 1 = 2, the value the node later sees in ports.
    uint32_t ports = (1u << port) << dk::kDiagPortShift;
    reg_write32(dk::kDiagControl, ports | dk::kDiagTransmit);
    for (uint32_t w : words) reg_write32(dk::kDiagFifo, w);
    reg_write32(dk::kDiagReplyLength, reply_length);
    // When this function returns the node already has the transfer; only the reply takes simulated
    // time to arrive.
    reg_write32(dk::kDiagControl, ports | dk::kDiagReceive);
}

std::vector<uint16_t> drain_diag() {
    std::vector<uint16_t> got;
    // The cap of 1,000 words makes a FIFO that never reports empty fail a comparison instead of
    // hanging the test.
    while (!(reg_read32(dk::kDiagControl) & dk::kDiagRxEmpty) && got.size() < 1000)
        got.push_back(uint16_t(reg_read32(dk::kDiagFifo)));
    return got;
}

TEST_F(DisplayModels, DiagnosticFifoWithoutANodeStaysEmpty) {
    bank6();
    send_diag(0, {0x1FB01, 1, 2, 0x1FD02}, 5);
    settle();
    // Compared as a whole, so this also shows that no error bit is set; reading the empty FIFO
    // then gives 0.
    EXPECT_EQ(reg_read32(dk::kDiagControl), dk::kDiagRxEmpty);
    EXPECT_EQ(reg_read32(dk::kDiagFifo), 0u);
}

TEST_F(DisplayModels, DiagnosticFifoHandsEachTransferToTheNodeAndQueuesItsReply) {
    bank6();
    RecordingNode node;
    board_.display_link().set_diag_node(&node);
    // Seven words, although the transfer asks for five. The model queues the node's answer as
    // given and does not cut it to the requested length.
    node.reply.words = {0x00BC, 2, 7, 0, 1, 1, 0xBEEF};
    send_diag(1, {0x1FB01, 0xFFFF1234, 0x1FD02}, 5);
    ASSERT_EQ(node.transfers.size(), 1u);
    EXPECT_EQ(node.transfers[0].ports, 2u);
    EXPECT_EQ(node.transfers[0].reply_words, 5u);
    // A link word keeps 17 bits: 0xFFFF1234 & 0x1FFFF = 0x11234.
    EXPECT_EQ(node.transfers[0].words, (std::vector<uint32_t>{0x1FB01, 0x11234, 0x1FD02})) << "17-bit link words";
    EXPECT_TRUE(reg_read32(dk::kDiagControl) & dk::kDiagRxEmpty) << "the reply has yet to cross the link";
    settle();
    EXPECT_EQ(reg_read32(dk::kDiagControl), 0u);
    EXPECT_EQ(drain_diag(), node.reply.words);

    send_diag(0, {0x1BC80}, 4);
    ASSERT_EQ(node.transfers.size(), 2u);
    EXPECT_EQ(node.transfers[1].words, (std::vector<uint32_t>{0x1BC80})) << "only what came since";
    EXPECT_EQ(node.transfers[1].ports, 1u);
    // Lets the second reply reach the FIFO first, so that the restart has something to empty.
    settle();
    board_.restart();
    EXPECT_EQ(board_.display_link().diag_rx_words(), 0u) << "a restart empties the FIFO";
    EXPECT_EQ(&board_.display_link().diag_node(), &node) << "the node stays plugged in";
}

TEST_F(DisplayModels, DiagnosticStatusCarriesTheReplysErrorsUntilAFifoReset) {
    bank6();
    RecordingNode node;
    board_.display_link().set_diag_node(&node);
    node.reply.words = {1, 2};
    node.reply.status = dk::kDiagCrcError | 0x08;
    send_diag(0, {0x1FB01}, 4);
    settle();
    // The empty bit is clear as well, because the reply's two words are waiting beside its errors.
    EXPECT_EQ(reg_read32(dk::kDiagControl), dk::kDiagCrcError | 0x08u);
    reg_write32(dk::kDiagControl, dk::kDiagResetFifo);
    reg_write32(dk::kDiagControl, dk::kDiagIdle);
    EXPECT_EQ(reg_read32(dk::kDiagControl), dk::kDiagRxEmpty) << "errors and words gone";

    // A reset also drops a reply still on its way; a late one arrives late.
    node.reply = {{9}, 0, 0};
    send_diag(0, {0x1FB01}, 4);
    // The reset comes before any time has passed, so the reply is still on its way and must not
    // turn up after settle.
    reg_write32(dk::kDiagControl, dk::kDiagResetFifo);
    settle();
    EXPECT_EQ(drain_diag(), std::vector<uint16_t>{});
    node.reply.delay_ns = 30'000'000;
    send_diag(0, {0x1FB01}, 4);
    // 20 ms of the 30 ms delay have gone by, so the FIFO is still empty; settle adds 100 ms and
    // brings the word.
    sim::charge(20'000'000);
    EXPECT_TRUE(reg_read32(dk::kDiagControl) & dk::kDiagRxEmpty);
    settle();
    EXPECT_EQ(drain_diag(), std::vector<uint16_t>{9});
}

TEST_F(DisplayModels, ChannelZeroSingleTransferFillsFrameMemoryThenCounts) {
    std::vector<uint8_t> src(4000);
    // Seven is odd, so the pattern repeats only after 256 bytes, and data moved to a slightly
    // wrong place would not match.
    for (size_t i = 0; i < src.size(); i++) src[i] = uint8_t(i * 7);
    // Source and count are set before control, because the control write starts the transfer. The
    // count is in 32-bit words: 1,000 words for 4,000 bytes.
    dcr_write(dma::kCh0Source, bus_address(src.data(), src.size()));
    dcr_write(dma::kCh0Count, 1000);
    dcr_write(dma::kCh0Control, dma::xfer_control(2));
    EXPECT_FALSE(dcr_read(dma::kStatus) & dma::kCh0TerminalCount) << "not before the words moved";
    settle();
    EXPECT_TRUE(dcr_read(dma::kStatus) & dma::kCh0TerminalCount);
    EXPECT_EQ(std::memcmp(board_.frame_memory().data(), src.data(), src.size()), 0);
    EXPECT_EQ(board_.frame_memory().frames(), 1u);
    // Status bits are cleared by writing ones to them, so the next transfer's completion can be
    // told from this one.
    dcr_write(dma::kStatus, dma::kCh0ClearAll);
    EXPECT_FALSE(dcr_read(dma::kStatus) & dma::kCh0TerminalCount);
}

TEST_F(DisplayModels, ChannelZeroWalksADescriptorChainFromItsRegister) {
    // Three blocks of 1, 2 and 3 words, each from its own place; the second
    // time with a card slot, whose model owns the command register.
    char tmpl[] = "/tmp/signfw-dispsg-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // The card image needs only a size, so an empty file is stretched to 1 MiB. It is closed
    // because the board opens it by its path.
    ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
    close(fd);
    for (bool slot : {false, true}) {
        SCOPED_TRACE(slot);
        if (slot) board_.attach_sd_card(tmpl);
        // Each pass uses other bytes, so frame memory left from the first pass cannot satisfy the
        // second.
        uint8_t fill = slot ? 0x10 : 0xA0;
        std::vector<uint8_t> a(4, uint8_t(fill + 1)), b(8, uint8_t(fill + 2)), c(12, uint8_t(fill + 3));
        alignas(4) uint8_t desc[3][20] = {};
        const std::vector<uint8_t>* blocks[3] = {&a, &b, &c};
        for (int i = 0; i < 3; i++) {
            // A descriptor is five big-endian words: control at 0, source at 4, link flag and
            // count at 12, next descriptor at 16. The word at 8 stays zero. The explicit byte
            // order keeps the layout right on a little-endian host.
            bo::put_be32(desc[i] + 0, dma::kSgChainControl);
            bo::put_be32(desc[i] + 4, bus_address(blocks[i]->data(), blocks[i]->size()));
            // Block i has i + 1 words. The first two descriptors carry the link flag and the
            // address of the next; the last has neither, which ends the chain.
            bo::put_be32(desc[i] + 12, (i < 2 ? dma::kSgLink : 0) | uint32_t(i + 1));
            bo::put_be32(desc[i] + 16, i < 2 ? bus_address(desc[i + 1], 20) : 0);
        }
        dcr_write(dma::kStatus, dma::kCh0ClearAll);
        // The descriptor address must be in place before the start bit is written, as the walk
        // begins from it.
        dcr_write(dma::kCh0SgDescriptor, bus_address(desc, sizeof desc));
        dcr_write(dma::kSgCommand, dma::kSgCh0Mask);
        dcr_write(dma::kSgCommand, dma::kSgCh0Mask | dma::kSgCh0Start);
        EXPECT_TRUE(dcr_read(dma::kStatus) & dma::kCh0Busy);
        settle();
        EXPECT_FALSE(dcr_read(dma::kStatus) & dma::kCh0Busy);
        EXPECT_TRUE(dcr_read(dma::kStatus) & dma::kCh0TerminalCount);
        EXPECT_EQ(board_.display_dma().last_blocks(), (std::vector<uint32_t>{1, 2, 3}));
        std::vector<uint8_t> want;
        // The blocks must lie end to end in frame memory: 4 + 8 + 12 = 24 bytes in chain order.
        for (auto* v : blocks) want.insert(want.end(), v->begin(), v->end());
        EXPECT_EQ(std::memcmp(board_.frame_memory().data(), want.data(), want.size()), 0);
    }
    unlink(tmpl);
}

TEST_F(DisplayModels, ATransferThatNeverCompletesLeavesItsCountClear) {
    std::vector<uint8_t> src(16, 0x55);
    // Affects one transfer only. Round 0 neither reports its count nor changes frame memory; round
    // 1 repeats the same register writes and completes.
    board_.display_dma().set_never_complete(1);
    for (int round = 0; round < 2; round++) {
        dcr_write(dma::kCh0Source, bus_address(src.data(), src.size()));
        dcr_write(dma::kCh0Count, 4);
        dcr_write(dma::kCh0Control, dma::xfer_control(2));
        settle();
        EXPECT_EQ((dcr_read(dma::kStatus) & dma::kCh0TerminalCount) != 0, round == 1) << round;
        EXPECT_EQ(board_.frame_memory().data()[0], round == 1 ? 0x55 : 0) << round;
    }
}

TEST_F(DisplayModels, ChannelOneBringsTheBlockToTheLogicAlsoWithACardSlot) {
    std::vector<uint8_t> block(4096);
    for (size_t i = 0; i < block.size(); i++) block[i] = uint8_t(i);
    char tmpl[] = "/tmp/signfw-dispsd-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
    close(fd);
    for (bool slot : {false, true}) {
        SCOPED_TRACE(slot);
        if (slot) board_.attach_sd_card(tmpl);
        dcr_write(dma::kStatus, dma::kCh1ClearAll);
        dcr_write(dma::kCh1Source, bus_address(block.data(), block.size()));
        // 1,024 words of four bytes are the whole 4,096-byte block.
        dcr_write(dma::kCh1Count, 1024);
        dcr_write(dma::kCh1Control, dma::xfer_control(1));
        settle();
        EXPECT_TRUE(dcr_read(dma::kStatus) & dma::kCh1TerminalCount);
        EXPECT_EQ(board_.display_logic().block(), block);
        // Changes the block between the passes, so the second comparison fails if the logic still
        // holds the first one.
        block[0]++;
    }
    EXPECT_EQ(board_.display_logic().blocks(), 2u);
    unlink(tmpl);
}

// Memory-map codes: how many bytes of frame memory a face takes, and the
// order they undo (the image bytes are their own row*16+column).
TEST(FaceMap, SizesAndOrderOfTheCodes) {
    // Rows are stored in groups, and padding groups count too. Code 1 with 17 rows fills three
    // groups of 8 but takes four, so 4 * 8 * 2 = 64 bytes instead of 34. Codes 6 and 8 have no
    // layout and give 0.
    struct Case {
        unsigned code;
        int rows;
        size_t bytes;  // columns = 2, one byte a pixel (24 bits for code 0)
    } cases[] = {
        {0, 20, 20 * 2 * 3}, {9, 20, 20 * 2 * 3}, {1, 20, 4 * 8 * 2},  {1, 17, 4 * 8 * 2},  {1, 8, 2 * 8 * 2},
        {2, 20, 5 * 4 * 2},  {3, 20, 2 * 16 * 2}, {3, 40, 4 * 16 * 2}, {4, 48, 2 * 24 * 2}, {4, 24, 2 * 24 * 2},
        {5, 21, 4 * 7 * 2},  {6, 20, 0},          {8, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " rows " + std::to_string(c.rows));
        sim::FaceFormat f{c.rows, 2, 24, c.code};
        EXPECT_EQ(sim::face_bytes(f), c.bytes);
    }
    // Code 1, 20 rows, 2 columns: for each row in the group, each column,
    // the groups 0-3 (rows 8k + r0); rows 20-31 are padding.
    std::vector<uint8_t> mem;
    for (int r0 = 0; r0 < 8; r0++)
        for (int c = 0; c < 2; c++)
            for (int k = 0; k < 4; k++) {
                // Group 2 with r0 = 3 is row 19, the last real one; r0 = 4 would be row 20, which
                // is padding.
                int row = 8 * k + r0;
                mem.push_back(row < 20 ? uint8_t(row * 16 + c) : 0);
            }
    std::vector<uint8_t> face = sim::unmap_face(mem.data(), mem.size(), sim::FaceFormat{20, 2, 8, 1});
    // 64 bytes of memory go in, and 20 * 2 = 40 come out with the padding rows removed.
    ASSERT_EQ(face.size(), 40u);
    for (int r = 0; r < 20; r++)
        for (int c = 0; c < 2; c++) EXPECT_EQ(face[size_t(r * 2 + c)], uint8_t(r * 16 + c));
    // Code 5 sends the even groups first.
    mem.clear();
    for (int r0 = 0; r0 < 7; r0++)
        for (int c = 0; c < 2; c++)
            for (int k : {0, 2, 1, 3}) mem.push_back(uint8_t((7 * k + r0) * 4 + c));
    // 28 rows are exactly four groups of 7, so nothing is padding and all 56 bytes belong to the
    // face.
    face = sim::unmap_face(mem.data(), mem.size(), sim::FaceFormat{28, 2, 8, 5});
    ASSERT_EQ(face.size(), 56u);
    for (int r = 0; r < 28; r++) EXPECT_EQ(face[size_t(r * 2 + 1)], uint8_t(r * 4 + 1));
}

TEST(FaceMap, PixelsBecomeRgbByDepth) {
    struct Case {
        // Depth 3 gives each colour one bit: 0x06 has bit 0, red, clear and the other two set, so
        // green and blue are full. Depth 1 has red alone.
        unsigned depth;
        std::vector<uint8_t> pixel;
        uint8_t r, g, b;
    } cases[] = {
        {24, {0x30, 0x20, 0x10}, 0x10, 0x20, 0x30},  // least significant (blue) first
        {15, {0x1F, 0x7C}, 62 * 255 / 63, 0, 255},   // red: bits 14-10 = 31 and bit 15 = 0 make 62 of 63
        {8, {0xF0}, 255, 0, 0},
        {3, {0x06}, 0, 255, 255},
        {1, {0x01}, 255, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        // One pixel under map code 0 keeps the row order out of this test, so only the colour
        // conversion is checked.
        sim::FaceFormat f{1, 1, c.depth, 0};
        std::vector<uint8_t> rgb = sim::face_rgb(c.pixel, f);
        ASSERT_EQ(rgb.size(), 3u);
        EXPECT_EQ(rgb[0], c.r);
        EXPECT_EQ(rgb[1], c.g);
        EXPECT_EQ(rgb[2], c.b);
    }
}

TEST_F(DisplayModels, FaceIsWrittenWhenItChangesAtMostEveryInterval) {
    if (!sim::png_available()) GTEST_SKIP() << "built without libpng";
    char tmpl[] = "/tmp/signfw-face-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string frames = dir + "/frames";
    board_.show_face(dir, frames);
    board_.display_logic().set_memory_maps(0);
    reg_write16(dl::kRows, 2);
    reg_write16(dl::kColumns, 2);
    // Two rows of two pixels at three bytes each are 12 bytes, which the channel moves as 3 words.
    std::vector<uint8_t> src(12, 0x40);
    auto send = [&](uint8_t v) {
        src[0] = v;
        dcr_write(dma::kCh0Source, bus_address(src.data(), src.size()));
        dcr_write(dma::kCh0Count, 3);
        dcr_write(dma::kCh0Control, dma::xfer_control(2));
        // 1 ms is enough for the transfer to finish yet keeps the next sends inside the face's
        // write interval.
        sim::charge(1'000'000);
    };
    sim::FaceWriter& face = board_.face();
    send(1);
    EXPECT_EQ(face.faces_written(), 1u) << face.last_error();
    send(1);  // unchanged
    send(2);  // changed, inside the interval: held back
    EXPECT_EQ(face.faces_written(), 1u);
    // The numbered frames are not held back by the interval: the first face and the changed one
    // are both written, the repeated one is not.
    EXPECT_EQ(face.frames_written(), 2u);
    // No new transfer is needed; the passing of time alone brings out the face that was held back.
    sim::charge(sim::FaceWriter::kMinIntervalNs);
    EXPECT_EQ(face.faces_written(), 2u) << "written when the interval ended";
    EXPECT_EQ(access((dir + "/face.png").c_str(), R_OK), 0);
    EXPECT_EQ(access((frames + "/frame-000002.png").c_str(), R_OK), 0);
    EXPECT_NE(access((dir + "/face.png.tmp").c_str(), F_OK), 0) << "no temporary left";
    std::ifstream png(dir + "/face.png", std::ios::binary);
    char sig[8] = {};
    png.read(sig, 8);
    EXPECT_EQ(std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8), 0);
    // The writer is stopped before its directory is removed.
    board_.face().stop();
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// A face that comes back is written as it was first made, whichever faces
// came between: each write is the PNG of the frame it follows.
TEST_F(DisplayModels, AFaceThatComesBackIsWrittenAsItself) {
    if (!sim::png_available()) GTEST_SKIP() << "built without libpng";
    char tmpl[] = "/tmp/signfw-face-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    board_.show_face(dir);
    board_.display_logic().set_memory_maps(0);
    reg_write16(dl::kRows, 2);
    reg_write16(dl::kColumns, 2);
    std::vector<uint8_t> src(12, 0x40);
    auto read = [&] {
        // Opened anew for each call, so it reads the file now under that name.
        std::ifstream f(dir + "/face.png", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    };
    sim::FaceWriter& face = board_.face();
    unsigned written = 0;
    // Values return both after one other face and after several. The 3, 3 pair is the only direct
    // repeat, so nine transfers give eight writes.
    for (uint8_t v : {1, 2, 3, 1, 2, 1, 3, 3, 2}) {
        SCOPED_TRACE(int(v));
        src[0] = v;
        dcr_write(dma::kCh0Source, bus_address(src.data(), src.size()));
        dcr_write(dma::kCh0Count, 3);
        dcr_write(dma::kCh0Control, dma::xfer_control(2));
        // Waits longer than the interval, so each changed face is on disk before the next
        // transfer.
        sim::charge(sim::FaceWriter::kMinIntervalNs + 1'000'000);
        if (face.faces_written() == written) continue;  // the same face again
        written = face.faces_written();
        // bits 23-16 red, 15-8 green, 7-0 blue, low byte first
        std::vector<uint8_t> rgb = {0x40, 0x40, v, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40};
        // v was sent as the first byte, which is blue, so it stands third in the expected RGB
        // pixel. Comparing whole files catches a picture kept from another face.
        EXPECT_EQ(read(), sim::encode_png(rgb.data(), 2, 2));
    }
    EXPECT_EQ(written, 8u) << face.last_error();
    board_.face().stop();
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
