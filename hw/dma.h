// The processor's DMA controller: channel registers and the shared status
// and scatter-gather command registers (device control registers, 32 bits),
// and the control words the drivers program.
#pragma once

#include <cstdint>

namespace hw::dma {

// Channel n's registers form a block of DCRs starting at
// kChannel0 + n * kChannelStride; within it:
constexpr uint32_t kChannel0 = 0x100, kChannelStride = 8;
constexpr uint32_t kControl = 0, kCount = 1, kDestination = 2, kSource = 3, kSgDescriptor = 4;

// DCR numbers.
constexpr uint32_t kCh0Control = 0x100;
constexpr uint32_t kCh0Count = 0x101;
constexpr uint32_t kCh0Source = 0x103;
constexpr uint32_t kCh0SgDescriptor = 0x104;  // scatter-gather descriptor address
constexpr uint32_t kCh1Control = 0x108;
constexpr uint32_t kCh1Count = 0x109;
constexpr uint32_t kCh1Source = 0x10B;
constexpr uint32_t kCh2Control = 0x110;
constexpr uint32_t kCh2Count = 0x111;
constexpr uint32_t kCh2Destination = 0x112;
constexpr uint32_t kCh2Source = 0x113;
constexpr uint32_t kStatus = 0x120;     // write 1 to clear
constexpr uint32_t kSgCommand = 0x123;  // scatter-gather command

constexpr uint32_t channel(unsigned n) { return kChannel0 + n * kChannelStride; }
static_assert(kCh0SgDescriptor == channel(0) + kSgDescriptor && kCh1Source == channel(1) + kSource);
static_assert(kCh2Destination == channel(2) + kDestination && kCh2Source == channel(2) + kSource);

// Control register: bit 31 enables (starts) the channel.
constexpr uint32_t kControlEnable = 0x80000000;

// Status bits.
constexpr uint32_t kCh0TerminalCount = 0x80000000;
constexpr uint32_t kCh1TerminalCount = 0x40000000;
constexpr uint32_t kCh2TerminalCount = 0x20000000;
constexpr uint32_t kCh2EndOfTransfer = 0x02000000;
constexpr uint32_t kCh2Error = 0x00200000;
constexpr uint32_t kCh0Busy = 0x00000080;
// Every status bit of one channel, written to clear them all.
constexpr uint32_t kCh0ClearAll = 0x88888880;
constexpr uint32_t kCh1ClearAll = 0x44444440;
constexpr uint32_t kCh2ClearAll = 0x22222220;
// Channel 2's completion bits as the interrupt dispatcher acknowledges them.
constexpr uint32_t kCh2Ack = 0x22200000;
static_assert((kCh2Ack & ~kCh2ClearAll) == 0 && (kCh2Ack & kCh2TerminalCount) && (kCh2Ack & kCh2Error));

// Scatter-gather command: bits 31-28 start channels 0-3; bits 15-12 are
// their write masks (a channel whose mask bit is clear keeps its state).
constexpr uint32_t kSgCh0Start = 0x80000000;
constexpr uint32_t kSgCh0Mask = 0x00008000;

// Control words.
constexpr uint32_t kSdReceiveControl = 0xEA8023E0;   // channel 2: SD host receive FIFO to memory
constexpr uint32_t kSdTransmitControl = 0x8B8803E0;  // channel 1: memory to SD host transmit FIFO
// Memory-to-device transfers: this word with the transfer mode in bits 7-6.
constexpr uint32_t kXferControl = 0x8B880320;
constexpr unsigned kXferModeShift = 6;
constexpr uint32_t xfer_control(unsigned mode) { return kXferControl | uint32_t(mode) << kXferModeShift; }
static_assert(xfer_control(1) == 0x8B880360 && xfer_control(2) == 0x8B8803A0);

// A channel's terminal-count bit and all of its status bits, by number.
constexpr uint32_t terminal_count(unsigned n) { return kCh0TerminalCount >> n; }
constexpr uint32_t clear_all(unsigned n) { return kCh0ClearAll >> n; }
static_assert(terminal_count(2) == kCh2TerminalCount && clear_all(1) == kCh1ClearAll);

// A channel's count register holds at most this many words.
constexpr uint32_t kMaxCount = 0xFFFF;

// Scatter-gather descriptor (channel 0, chained frame output): five
// big-endian words in memory, 4-byte aligned.
constexpr uint32_t kSgWords = 5;
constexpr uint32_t kSgControl = 0, kSgSource = 1, kSgDestination = 2, kSgCount = 3, kSgNext = 4;
// Count word: the low half is the block's word count; the link bit says
// that the descriptor at kSgNext follows.
constexpr uint32_t kSgCountMask = 0x0000FFFF;
constexpr uint32_t kSgLink = 0x80000000;
constexpr uint32_t kSgChainControl = 0x8B8803A0;
static_assert(kSgChainControl == xfer_control(2));

}  // namespace hw::dma
