/*
 * Brings up the sign's display logic and feeds it frames. Configure comes first: it sets up the
 * bus, has the logic loaded and writes the geometry; until that has worked, CopyToDualPort reports
 * success without sending. A frame goes from the caller's image into the output buffer, copied or
 * re-ordered, and on to DMA channel 0 as one transfer or a chain. The register and layout blocks
 * go over channel 1 from a byte-swapped copy. The link header is changed in memory first, then
 * written to both banks, which are swapped afterwards.
 */
#include "display/display_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "hw/board.h"
#include "hw/byteorder.h"
#include "hw/display_link.h"
#include "hw/display_logic.h"
#include "hw/dma.h"
#include "hw/ebc.h"
#include "hw/fpga_image.h"
#include "hw/regs.h"
#include "platform/dma_channel1.h"
#include "platform/monitor.h"
#include "platform/processor.h"
#include "xml/config_layout.h"

namespace dl = hw::display_logic;
namespace dk = hw::display_link;
namespace dma = hw::dma;

namespace {

constexpr const char* kDefaultLogic = "QB20110.RBF";
constexpr const char* kColourLogic = "QB20145";
constexpr const char* kBoardTypeLogic = "QB20062.RBF-003";
constexpr unsigned short kGammaUnset = 220;
constexpr unsigned short kCalibrationFrame = 529;
constexpr unsigned char kIntensityOffset = 75;
constexpr int kWatchdogOff = 0, kWatchdogOn = 255;

// The header as the display link expects it; only the frame type (word 5)
// and the dimming (word 8) change.
constexpr uint16_t kHeaderInit[CDisplayDriver::kHeaderWords] = {20,     1,  0, 0, 0, 1, 0, 0x41BB, 0x3333, 50000, 0,
                                                                0x1FFE, 74, 0, 0, 0, 0, 0, 0,      0,      0};

// Row groups of a re-ordering memory-map code.
struct Groups {
    int size = 0, count = 0;
    bool evensFirst = false;
};

Groups GroupsOf(unsigned code, int rows) {
    // An odd number of groups up to the limit becomes the next even one. With code 3, 33 rows make
    // (33 + 15) / 16 = 3 groups, raised to 4, so 64 rows go out.
    auto raised = [](int n, int limit) { return (n % 2 && n <= limit) ? n + 1 : n; };
    switch (code) {
        case 1: return {8, raised((rows + 7) / 8, 15), false};
        case 2: return {4, (rows + 3) / 4, false};
        case 3: return {16, raised((rows + 15) / 16, 7), false};
        case 4: return {24, raised(rows / 24, 7), false};
        case 5: return {7, raised(rows / 7, 15), true};
        default: return {};
    }
}

bool Reorders(unsigned code) { return code >= 1 && code <= 5; }
bool SendsNothing(unsigned code) { return code >= 6 && code <= 8; }

// For each row within a group and each column, the byte of that column in
// every group's row; groups past the image's last row carry zero. Walked
// source row by source row, so that reads run along memory and the writes of
// one row within a group stay in a block of columns x groups bytes.
void Reorder(uint8_t* out, const uint8_t* image, int rows, int columns, const Groups& g) {
    // A row is cols bytes, one per pixel. With 8 rows in 2 groups of 4, the output opens with
    // column 0 of rows 0 and 4, then column 1 of rows 0 and 4.
    const std::size_t n = std::size_t(g.count), cols = std::size_t(columns);
    // With evensFirst the odd groups follow the even ones: for 5 groups evens is 3, and groups 0
    // to 4 go to slots 0, 3, 1, 4, 2.
    const int evens = (g.count + 1) / 2;
    for (int r0 = 0; r0 < g.size; r0++) {
        uint8_t* block = out + std::size_t(r0) * cols * n;
        for (int k = 0; k < g.count; k++) {
            // Where group k goes among the groups of one column.
            std::size_t slot = g.evensFirst ? std::size_t(k % 2 ? evens + k / 2 : k / 2) : std::size_t(k);
            uint8_t* q = block + slot;
            int row = g.size * k + r0;
            if (row < rows) {
                const uint8_t* p = image + std::size_t(row) * cols;
                for (std::size_t c = 0; c < cols; c++) q[c * n] = p[c];
            } else {
                for (std::size_t c = 0; c < cols; c++) q[c * n] = 0;
            }
        }
    }
}

// Capped at 16, so that loops over the faces stay inside the two mask bytes and the 16 dimming
// bytes whatever the configuration says.
uint16_t FaceCount(const unsigned char* layout) {
    return std::min<uint16_t>(bo::get_be16(layout + layout::kSignFaceCount), CDisplayDriver::kMaxFaces);
}

void Swap16Pairs(uint8_t* p, std::size_t from, std::size_t to) {
    // The upper bound is inclusive: 24 to 39 swaps eight pairs, and a lone last byte stays as it
    // is.
    for (std::size_t i = from; i + 1 <= to; i += 2) std::swap(p[i], p[i + 1]);
}

// The header the logic loader's images open with, and their size.
bool LogicFileUsable(const char* name) {
    namespace fi = hw::fpga_image;
    // Room for one byte more than an image, so that a longer file need not pass for one of the
    // right size. Running out of memory counts as unusable.
    std::unique_ptr<unsigned char[]> image(new (std::nothrow) unsigned char[fi::kImageBytes + 1]);
    if (!image) return false;
    int n = mon_tfsopen(name, long(fi::kImageBytes + 1), image.get());
    if (n != int(fi::kImageBytes) || std::memcmp(image.get(), fi::kMagic, fi::kMagicBytes) != 0) return false;
    const char* carried = reinterpret_cast<const char*>(image.get() + fi::kOffName);
    // strnlen gives kNameBytes when the field has no terminator, and such an image is refused.
    // Otherwise the name inside must equal the file name exactly.
    std::size_t len = strnlen(carried, fi::kNameBytes);
    return len < fi::kNameBytes && std::strlen(name) == len && std::memcmp(carried, name, len) == 0;
}

}  // namespace

CDisplayDriver::CDisplayDriver() {
    std::snprintf(m_logicName, sizeof m_logicName, "%s", kDefaultLogic);
    for (auto& h : m_header) std::memcpy(h, kHeaderInit, sizeof h);
}

std::size_t CDisplayDriver::OutputBufferSize(int rows, int columns, unsigned char depth) {
    if (rows <= 0 || columns <= 0) return 0;
    std::size_t bpp = depth / 8 + (depth % 8 ? 1 : 0);
    std::size_t r = std::size_t(rows), c = std::size_t(columns);
    // The re-ordering codes pad at most 31 rows (code 3: one more group of 16
    // past a rounded-up count).
    std::size_t one = std::max(r * c * bpp, (r + 31) * c);
    // For 32 rows, 128 columns and depth 8 a plain frame is 4096 bytes and a padded one 63 * 128 =
    // 8064, so the result is 2 * 8064 + 4 = 16132. The last 4 bytes let CopyToDualPort round up to
    // whole words.
    return kMaxOutputs * one + 4;
}

void CDisplayDriver::Log(const char* text) {
    if (m_hooks.log)
        m_hooks.log(kLogLogic, text);
    else
        mon_printf("%s\r\n", text);
}

void CDisplayDriver::Timeout(const char* what) {
    if (m_dmaTimeouts++ == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "DMA timeout %s", what);
        Log(text);
    }
}

// Hooks and module name have to be set before, because the loader hook is called with m_logicName.
// The link's bus is set up before the logic is loaded, and the logic's registers are used after
// that. The output and layout pointers are kept, so both blocks must stay in place afterwards.
bool CDisplayDriver::Configure(unsigned char* output, int rows, int columns, unsigned char depth, unsigned short gamma,
                               int, int, unsigned char* layout, unsigned long a, unsigned long b,
                               std::size_t outputSize) {
    // Replaces m_type as a whole, so it must run before the depth adds 0x10 below. It happens once
    // for each SetModuleID that asks for it.
    if (m_typeFromBoard) {
        m_type = (reg_read16(hw::board::kModuleType) >> hw::board::kModuleTypeShift) & hw::board::kModuleTypeMask;
        m_typeFromBoard = false;
    }
    m_depth = depth;
    m_layout = layout;
    m_bytesPerPixel = uint8_t(depth / 8 + (depth % 8 ? 1 : 0));
    if (depth >= 1 && depth <= 3) m_type |= 0x10;
    std::size_t frame = rows > 0 && columns > 0 ? std::size_t(rows) * std::size_t(columns) * m_bytesPerPixel : 0;
    if (frame > kMaxFrameBytes) {
        char text[96];
        std::snprintf(text, sizeof text, "Frame of %zu bytes exceeds the %zu a transfer carries", frame,
                      kMaxFrameBytes);
        Log(text);
        return false;
    }
    m_output = output;
    m_outputSize = output ? (outputSize ? outputSize : OutputBufferSize(rows, columns, depth)) : 0;
    if (m_output) std::memset(m_output, 0, m_outputSize);
    m_writePos = m_byteCount = 0;
    // The buffer was just cleared, so an unchanged frame must not be taken as still lying in it.
    m_sent = Sent{};

    mon_pioclr(hw::board::kPioPort, hw::board::kPioDisplayTransfer);
    // The address register selects what the next write to the data register sets, so each address
    // and its data must stay together and in this order.
    mon_setdcr(hw::ebc::kConfigAddress, hw::ebc::kBank6Config);
    mon_setdcr(hw::ebc::kConfigData, hw::ebc::kBank6ConfigDisplayLink);
    mon_setdcr(hw::ebc::kConfigAddress, hw::ebc::kBank6Access);
    mon_setdcr(hw::ebc::kConfigData, hw::ebc::kBank6AccessDisplayLink);

    // A revision appended by an earlier configuration is not part of the
    // file's name.
    if (char* dash = std::strchr(m_logicName, '-')) *dash = '\0';
    // A file that is present must be a proper image under its own name; one that is not found is
    // left to the loader hook.
    if (mon_tfsstat(m_logicName) && !LogicFileUsable(m_logicName)) {
        char text[kNameField + 40];
        std::snprintf(text, sizeof text, "%s is no logic image: not programmed", m_logicName);
        Log(text);
        return false;
    }
    if (!m_hooks.getLogic || !m_hooks.getLogic(m_logicName)) {
        Log(m_logicName);
        return false;
    }
    m_logicLoaded = 1;
    reg_write16(dl::kRows, uint16_t(rows));
    reg_write16(dl::kColumns, uint16_t(columns));
    reg_write16(dl::kConfigureX, uint16_t(a));
    reg_write16(dl::kConfigureY, uint16_t(b));
    reg_write16(dl::kControl, uint16_t(m_type << dl::kControlTypeShift | reg_read8(dl::kMemoryMapByte)));
    // Not applied to the layout block, which keeps its own face gammas and is sent by
    // ConfigureKVOR further down.
    SetGamma(gamma, false);

    std::size_t len = std::strlen(m_logicName);
    std::snprintf(m_logicName + len, sizeof m_logicName - len, "-3.%02u",
                  unsigned(reg_read16(dl::kRevision) & dl::kRevisionLogicMask));
    // Just the start of the name is compared, so the revision added above does no harm. Gamma is
    // in hundredths: 250 is sent as 2.5.
    if (std::strncmp(m_logicName, kColourLogic, std::strlen(kColourLogic)) == 0) {
        UseArvane4ColorCorrection(m_link);
        if (gamma != kGammaUnset) Diagnostics().SendGammaTable(float(gamma) / 100.0f, 0);
    }
    ConfigureKVOR();
    Diagnostics().ModifyIntensityOffset(kIntensityOffset, 0);
    return true;
}

// Sends the register and layout blocks over channel 1. The 16-bit fields are swapped in m_kvor, so
// the configuration's own block keeps its byte order and the call can be repeated. Without a
// layout nothing is sent; the result is 0 either way.
int CDisplayDriver::ConfigureKVOR() {
    if (!m_layout) return 0;
    mon_enawatchdog(kWatchdogOff);
    // The register block lies right before the layout block in the record.
    std::memcpy(m_kvor, m_layout - layout::kRegisterBlockSize, kKvorBytes);
    uint8_t* sign = m_kvor + layout::kRegisterBlockSize;
    // These bytes include the dimming SetBrightness stores, one per face, so faces 0 and 1 trade
    // places in what is sent, as do 2 and 3.
    Swap16Pairs(sign, 24, 39);
    Swap16Pairs(sign, layout::kSignFaceGamma, 57);
    for (int d = 0; d < kMaxFaces; d++) {
        std::size_t entry = layout::kSignDdEntries + std::size_t(d) * layout::kSignDdEntrySize;
        Swap16Pairs(sign, entry + layout::kDdRowHeights, entry + layout::kDdColWidths - 1);
    }
    {
        // The SD card's writes use the channel too: the block goes whole.
        CDmaChannel1Lock lock;
        DMA_Xfer(m_kvor, int(kKvorBytes / 4), 1, 1);
        // DMA_Xfer returns with the transfer still running. The lock must not be given up, nor
        // m_kvor filled again, before the channel is done.
        if (!WaitTerminalCount(1)) Timeout("channel 1");
    }
    mon_enawatchdog(kWatchdogOn);
    return 0;
}

void CDisplayDriver::SetKvorDisplayMode(unsigned char mode, unsigned char face) {
    if (!m_layout) return;
    uint8_t& low = m_layout[layout::kSignFaceBitsLow];
    uint8_t& high = m_layout[layout::kSignFaceBitsHigh];
    if (mode == 1) {
        if (face < 8)
            low &= uint8_t(1u << face);
        else
            high &= face < kMaxFaces ? uint8_t(1u << (face - 8)) : 0;
    } else {
        // Turns on the bit of each face the layout counts: 10 faces set all of low and bits 0 and
        // 1 of high.
        for (int f = 0; f < FaceCount(m_layout); f++) {
            if (f < 8)
                low |= uint8_t(1u << f);
            else
                high |= uint8_t(1u << (f - 8));
        }
    }
    m_layout[14] = mode;
    ConfigureKVOR();
}

void CDisplayDriver::Set_Display_Mode(unsigned short mode, unsigned char face) {
    if (mode == 0) {
        SetKvorDisplayMode(0, 0);
        Set_Arvane4_Frame_Type(1);
        Set_2x14_Frame_Type(0);
        Set_2x14_Face_Enable(0);
    } else if (mode == 1) {
        SetKvorDisplayMode(1, face);
        Set_Arvane4_Frame_Type(kCalibrationFrame);
        Set_2x14_Frame_Type(255);
        // The mask has 16 bits, so faces 16 to 31 give 0; the test against 32 keeps the shift
        // within its type.
        Set_2x14_Face_Enable(face < 32 ? uint16_t(1u << face) : 0);
    }
}

// The register takes hundredths and the layout tenths: 220 is stored as 22 for all 16 faces.
// Without apply, just the register is written.
void CDisplayDriver::SetGamma(unsigned short gamma, bool apply) {
    reg_write16(dl::kGamma, gamma);
    if (!apply || !m_layout) return;
    for (int f = 0; f < kMaxFaces; f++) m_layout[layout::kSignFaceGamma + std::size_t(f)] = uint8_t(gamma / 10);
    ConfigureKVOR();
}

void CDisplayDriver::SetBrightness(unsigned char percent) {
    percent = std::min<unsigned char>(percent, 100);
    if (percent == m_lastBrightness) return;
    reg_write16(dl::kControl, uint16_t((reg_read16(dl::kMemoryMap) & 0xFF00) | percent));
    uint8_t dimming = uint8_t(unsigned(percent) * 255 / 100);
    Set_Arvane4_Dimming(dimming);
    // Kept for the next ConfigureKVOR, which is not called here; the link header has already gone
    // out.
    if (m_layout)
        for (int f = 0; f < FaceCount(m_layout); f++) m_layout[24 + f] = dimming;
    m_lastBrightness = percent;
}

// Must agree with what Reorder writes, since CopyToDualPort checks the buffer against it. Code 1
// with 24 rows of 64 columns has 3 groups raised to 4, so 8 * 4 * 64 = 2048 bytes rather than
// 1536.
std::size_t CDisplayDriver::MappedBytes(unsigned code, int rows, int columns) const {
    if (SendsNothing(code)) return 0;
    if (Reorders(code)) {
        Groups g = GroupsOf(code, rows);
        return std::size_t(g.size) * std::size_t(g.count) * std::size_t(columns);
    }
    return std::size_t(rows) * std::size_t(columns) * m_bytesPerPixel;
}

// Puts one frame in the output buffer and starts its transfer when it is complete. Output 0 is a
// frame on its own; output 2 is placed behind output 1, so that both can go out together. A false
// result means the frame was not sent.
bool CDisplayDriver::CopyToDualPort(unsigned char* image, int rows, int columns, int output, bool unchanged) {
    if (!m_logicLoaded) return true;
    if (!m_output || !image) return false;
    if (rows <= 0 || columns <= 0) return false;
    if (output != 2) m_writePos = 0;
    unsigned code = GetMemoryMap(output);
    std::size_t bytes = MappedBytes(code, rows, columns);
    // The record is taken and emptied first, so that a dropped frame or one for another output
    // leaves none behind.
    const Sent sent = m_sent;
    m_sent = Sent{};
    // The buffer never takes more than it holds, nor a frame more than a
    // transfer carries: such a frame is dropped, not cut.
    std::size_t end = m_writePos + bytes;
    if ((end + 3) / 4 * 4 > m_outputSize || end > kMaxFrameBytes) {
        if (!m_overflowLogged) {
            m_overflowLogged = true;
            Log("Frame larger than the output buffer: not sent");
        }
        m_writePos = m_byteCount = 0;
        return false;
    }
    uint8_t* out = m_output + m_writePos;
    // The code is compared too: if the logic now asks for another order, the same image has to be
    // laid out afresh.
    const bool held = unchanged && output == 0 && sent.image == image && sent.rows == rows && sent.columns == columns &&
                      sent.code == code;
    if (!held) {  // else the buffer holds this frame already
        if (Reorders(code))
            Reorder(out, image, rows, columns, GroupsOf(code, rows));
        else if (bytes)
            std::memcpy(out, image, bytes);
    }
    if (output == 0) m_sent = Sent{image, rows, columns, code};
    m_writePos = end;
    m_byteCount += bytes;

    // With two sections output 1 waits in the buffer and output 2 sends both; with one section
    // output 1 goes at once.
    bool send = output == 0 || output >= kMaxOutputs || output == m_sections;
    if (!send) return true;
    uint32_t words = uint32_t((m_byteCount + 3) / 4);
    if (words <= kBlockWords)
        DMA_Xfer(m_output, int(words), 0, 2);
    else
        SendChain(words);
    m_byteCount = 0;
    return true;
}

// Splits a long frame into linked descriptors that the channel works through by itself. 150000
// words make 3 blocks, two of 65535 and a last one of 18930, which carries no link and so ends the
// chain.
void CDisplayDriver::SendChain(uint32_t words) {
    constexpr std::size_t kDescBytes = dma::kSgWords * 4;
    int blocks = int((words + kBlockWords - 1) / kBlockWords);
    for (int i = 0; i < blocks; i++) {
        uint8_t* d = m_descriptors + std::size_t(i) * kDescBytes;
        bool last = i == blocks - 1;
        uint32_t n = last ? words - kBlockWords * uint32_t(i) : kBlockWords;
        uint8_t* source = m_output + std::size_t(i) * kBlockWords * 4;
        bo::put_be32(d + 4 * dma::kSgControl, dma::kSgChainControl);
        bo::put_be32(d + 4 * dma::kSgSource, bus_address(source, std::size_t(n) * 4));
        bo::put_be32(d + 4 * dma::kSgDestination, 0);
        bo::put_be32(d + 4 * dma::kSgCount, (last ? 0 : dma::kSgLink) | n);
        bo::put_be32(d + 4 * dma::kSgNext, last ? 0 : bus_address(d + kDescBytes, kDescBytes));
    }
    bool idle = false;
    for (uint32_t i = 0; i < kPollLimit && !idle; i++) idle = (mon_getdcr(dma::kStatus) & dma::kCh0Busy) == 0;
    if (!idle) Timeout("channel 0 chain");
    reset_logic();
    mon_setdcr(dma::kStatus, dma::kCh0ClearAll);
    // Frame and descriptors may still sit in the data cache while DMA reads memory, so the flush
    // comes after the last write and before the start.
    cache_flush();
    mon_setdcr(dma::kCh0SgDescriptor, bus_address(m_descriptors, std::size_t(blocks) * kDescBytes));
    mon_setdcr(dma::kSgCommand, dma::kSgCh0Mask);
    mon_setdcr(dma::kSgCommand, dma::kSgCh0Mask | dma::kSgCh0Start);
    m_started[0] = true;
}

bool CDisplayDriver::WaitTerminalCount(unsigned channel) {
    uint32_t bit = dma::terminal_count(channel);
    for (uint32_t i = 0; i < kPollLimit; i++)
        if (mon_getdcr(dma::kStatus) & bit) return true;
    return false;
}

// Waits for the channel's previous transfer, then starts this one and returns while it runs. The
// source must therefore stay in place after the call.
void CDisplayDriver::DMA_Xfer(unsigned char* source, int words, unsigned char channel, unsigned char mode) {
    if (channel > 2 || words <= 0) return;
    // A channel this driver never started has no transfer to wait for.
    if (channel > 1 || m_started[channel]) {
        // Channel 2 has no entry in m_started, so it is waited for each time.
        if (!WaitTerminalCount(channel)) Timeout(channel == 0 ? "channel 0" : "channel 1");
    }
    if (channel == 0) reset_logic();
    // If the old terminal count stayed set, the next wait would end at once.
    mon_setdcr(dma::kStatus, dma::terminal_count(channel));
    cache_flush();
    uint32_t regs = dma::channel(channel);
    mon_setdcr(regs + dma::kSource, bus_address(source, std::size_t(words) * 4));
    mon_setdcr(regs + dma::kCount, uint32_t(words));
    mon_setdcr(dma::kStatus, dma::clear_all(channel));
    mon_setdcr(regs + dma::kControl, dma::xfer_control(mode));
    if (channel < 2) m_started[channel] = true;
    mon_pioset(hw::board::kPioPort, hw::board::kPioDisplayTransfer);
}

// A single bit picks the bank, 1 for bank 0 and 2 for bank 1. The 21 words all go to the same data
// register, so their order alone tells them apart, between the start and end marks.
void CDisplayDriver::Write_Arvane4_Header(unsigned char bank) {
    bank &= 1;
    m_headerControl = (1u << bank) << dk::kHeaderBankShift | dk::kHeaderStart;
    reg_write32(dk::kHeaderControl, m_headerControl);
    for (uint16_t w : m_header[bank]) reg_write32(dk::kHeaderData, w);
    m_headerControl = (m_headerControl & 0xFFFF0000) | dk::kHeaderEnd;
    reg_write32(dk::kHeaderControl, m_headerControl);
}

void CDisplayDriver::Bankswap_Arvane4_Header() {
    m_headerControl = (m_headerControl & 0xFFFF0000) | dk::kHeaderBankSwap;
    reg_write32(dk::kHeaderControl, m_headerControl);
    m_headerControl = 0;
    reg_write32(dk::kHeaderControl, 0);
}

// Both banks are filled before the swap, so with equal copies it does not matter which one is
// shown. Changes to m_header reach the link this way.
void CDisplayDriver::Syncronize_Arvane4_Dual_Port() {
    Write_Arvane4_Header(0);
    Write_Arvane4_Header(1);
    Bankswap_Arvane4_Header();
}

void CDisplayDriver::Set_Arvane4_Frame_Type(unsigned short type) {
    m_header[0][kFrameTypeWord] = m_header[1][kFrameTypeWord] = type;
    if (type == kCalibrationFrame)
        Disable_Gamma();
    else
        Enable_Gamma();
    Syncronize_Arvane4_Dual_Port();
}

void CDisplayDriver::Set_Arvane4_Dimming(unsigned char dimming) {
    // Times 257 puts the byte in both halves of the word: 51 becomes 0x3333, the value the header
    // starts with.
    m_header[0][kDimmingWord] = m_header[1][kDimmingWord] = uint16_t(dimming * 257u);
    Syncronize_Arvane4_Dual_Port();
}

void CDisplayDriver::Disable_Gamma() {
    // m_linkControl holds the switches as last written, so the other one keeps its setting;
    // reading the register back gives the presence field as well.
    m_linkControl |= dk::kControlGammaOff;
    reg_write32(dk::kControl, m_linkControl);
}

void CDisplayDriver::Enable_Gamma() {
    m_linkControl &= ~dk::kControlGammaOff;
    reg_write32(dk::kControl, m_linkControl);
}

void CDisplayDriver::Disable_Arvane4_Psuedo_Random() {
    m_linkControl |= dk::kControlPseudoRandomOff;
    reg_write32(dk::kControl, m_linkControl);
}

void CDisplayDriver::Enable_Arvane4_Psuedo_Random() {
    m_linkControl &= ~dk::kControlPseudoRandomOff;
    reg_write32(dk::kControl, m_linkControl);
}

bool CDisplayDriver::Arvane4_ID_Enable() {
    return (reg_read32(dk::kControl) >> dk::kPresenceShift) == dk::kPresenceValue;
}

void CDisplayDriver::GetArvane4ConfigStatus() {
    uint32_t v = reg_read32(dk::kControl);
    bo::put_be32(m_linkStatus, v);
    mon_printf("SAI Config Reg: %08x\n\r", unsigned(v));
}

void CDisplayDriver::UseArvane4ColorCorrection(const unsigned char* link) {
    if (!link) return;
    // Nine values fill five registers, two in each; the tenth stays zero as the low half of the
    // last one.
    uint16_t k[10] = {};
    for (int i = 0; i < 9; i++) k[i] = bo::get_be16(link + layout::kLinkColourMatrix + 2 * std::size_t(i));
    for (int r = 0; r < 5; r++)
        reg_write32(dk::kColourCorrection + 4 * uint32_t(r), uint32_t(k[2 * r]) << 16 | k[2 * r + 1]);
}

void CDisplayDriver::Interleave_Init(unsigned int a, unsigned int b, unsigned int c) {
    reg_write32(dk::kInterleaveA, a);
    reg_write32(dk::kInterleaveB, b);
    reg_write32(dk::kInterleaveC, c);
}

void CDisplayDriver::Set_2x14_Frame_Type(unsigned short type) { reg_write16(dl::kTestFrameType, type); }

void CDisplayDriver::Set_2x14_Face_Enable(unsigned short faces) { reg_write16(dl::kTestFaceEnable, faces); }

uint32_t CDisplayDriver::GetMemoryMap(int output) const {
    if (!m_logicLoaded) return m_memoryMap;
    uint16_t codes = reg_read16(dl::kMemoryMap);
    if (output == 1) return codes & dl::kMemoryMapOutput1;
    if (output == 2) return (codes & dl::kMemoryMapOutput2) >> dl::kMemoryMapOutput2Shift;
    return reg_read8(dl::kMemoryMapByte);
}

// Groups the logic's refresh field into three rates: 40 counts as 30, 70 as 60, and a value not
// listed as 120.
int CDisplayDriver::GetRefreshRate() const {
    unsigned r = (reg_read16(dl::kRevision) & dl::kRevisionRefreshMask) >> dl::kRevisionRefreshShift;
    switch (r) {
        case 30:
        case 40:
        case 50: return 30;
        case 60:
        case 70:
        case 80:
        case 90:
        case 100:
        case 110: return 60;
        default: return 120;
    }
}

bool CDisplayDriver::IsDviSignalPresent() const { return (reg_read16(dl::kData) & dl::kDataDviSignal) != 0; }

// "QB20110.RBF-005" gives the name "QB20110.RBF" and sets the bits of 5 in the module type. Null
// leaves everything as it was.
void CDisplayDriver::SetModuleID(const char* name) {
    if (!name) return;
    const char* dash = std::strchr(name, '-');
    std::size_t n = dash ? std::size_t(dash - name) : std::strlen(name);
    if (n > std::size_t(kNameMax)) n = kNameMax;
    std::memcpy(m_logicName, name, n);
    m_logicName[n] = '\0';
    // That logic's module type is the board's: read when the logic is
    // configured, where the board is there to be read.
    m_typeFromBoard = std::strcmp(name, kBoardTypeLogic) == 0;
    if (dash) m_type |= uint32_t(std::strtoul(dash + 1, nullptr, 10));
}
