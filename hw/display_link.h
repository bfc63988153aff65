// The FPGA's display link on external bus bank 6: 32-bit registers.
#pragma once

#include <cstdint>

namespace hw::display_link {

constexpr uint32_t kBase = 0xF0500000;

constexpr uint32_t kTranslationData = kBase + 0x00;  // translation data port
constexpr uint32_t kLinkControl = kBase + 0x04;
constexpr uint32_t kTranslationCount = kBase + 0x08;  // translation words loaded
constexpr uint32_t kGammaData = kBase + 0x0C;         // gamma data port
constexpr uint32_t kControl = kBase + 0x10;           // write: control shadow; read: presence
constexpr uint32_t kDiagFifo = kBase + 0x14;          // write: diagnostic transmit FIFO; read: receive FIFO (pops)
constexpr uint32_t kDiagReplyLength = kBase + 0x18;   // expected reply length
constexpr uint32_t kDiagControl = kBase + 0x1C;       // write: diagnostic control; read: status
constexpr uint32_t kInterleaveA = kBase + 0x20;
constexpr uint32_t kInterleaveB = kBase + 0x24;
constexpr uint32_t kInterleaveC = kBase + 0x28;
constexpr uint32_t kOutputStart0 = kBase + 0x2C;
constexpr uint32_t kOutputStart1 = kBase + 0x30;
constexpr uint32_t kOutputEnd0 = kBase + 0x3C;
constexpr uint32_t kOutputEnd1 = kBase + 0x40;
constexpr uint32_t kHeaderData = kBase + 0x4C;  // header data port
constexpr uint32_t kHeaderControl = kBase + 0x50;
constexpr uint32_t kBootFifo = kBase + 0x54;     // boot-load FIFO
constexpr uint32_t kBootControl = kBase + 0x58;  // boot-load control
// Colour correction: five registers from here to kColourCorrectionLast hold
// nine coefficients, two a register, high half first.
constexpr uint32_t kColourCorrection = kBase + 0x5C;
constexpr uint32_t kColourCorrectionLast = kBase + 0x6C;

// Link control.
constexpr uint32_t kLinkGammaLoadStart = 10;
constexpr uint32_t kLinkTranslationLoadStart = 17;
constexpr uint32_t kLinkLoadEnd = 18;

// Control shadow (write) and presence (read).
constexpr uint32_t kControlPseudoRandomOff = 0x1;
constexpr uint32_t kControlGammaOff = 0x2;
constexpr unsigned kPresenceShift = 24;    // top byte
constexpr uint32_t kPresenceValue = 0x5A;  // the link is there

// Diagnostic control: bits 15-8 port mask, bits 7-0 mode.
constexpr unsigned kDiagPortShift = 8;
constexpr uint32_t kDiagPortMask = 0xFF;  // after the shift
constexpr uint32_t kDiagModeMask = 0xFF;
constexpr uint32_t kDiagIdle = 0, kDiagTransmit = 1, kDiagReceive = 2, kDiagResetFifo = 4;
// Diagnostic FIFO: a write pushes one 17-bit link word; bit 16 makes it a
// control word (control character above, code below). A read pops one
// 16-bit reply word.
constexpr uint32_t kDiagWordMask = 0x1FFFF;
constexpr uint32_t kDiagWordControl = 0x10000;
// Diagnostic status.
constexpr uint32_t kDiagCrcError = 0x02;
constexpr uint32_t kDiagHealth = 0x78;
constexpr uint32_t kDiagRxEmpty = 0x80;

// The codes a module controller takes before and after its configuration
// writes (factory values; the firmware keeps them as settings).
constexpr uint32_t kNodeUnlockCode = 0x00005AA5;
constexpr uint32_t kNodeLockCode = 0x0000A55A;
// Configuration items of a module controller's writes, and the record
// kind and parameter of its configuration read-back.
constexpr uint32_t kNodeOutputConfig = 158;
constexpr uint32_t kNodePixelConfig = 159;
constexpr uint32_t kNodeVerifyParam = 27;

// Output start and end: enable flag in the top byte, a 24-bit output-memory
// address below.
constexpr uint32_t kOutputEnable = 0x01000000;
constexpr uint32_t kOutputAddressMask = 0x00FFFFFF;

// Header control: the high half selects the bank (1 << bank); the low half
// is the operation.
constexpr unsigned kHeaderBankShift = 16;
constexpr uint32_t kHeaderStart = 1, kHeaderEnd = 2, kHeaderBankSwap = 4;

// Boot-load control.
constexpr uint32_t kBootPassStart = 1, kBootPassEnd = 3, kBootDone = 0;
// Words of one boot-load pass, image then fill; also the output end of both
// ports while a boot load runs.
constexpr uint32_t kBootPassWords = 0x3FFFE;
constexpr uint32_t kBootFill = 0xFFFFFFFF;
constexpr int kBootPasses = 10;

}  // namespace hw::display_link
