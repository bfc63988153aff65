// Register map of the FPGA's SD host and the DMA control registers the
// driver programs.
#pragma once

#include <cstdint>

namespace sdreg {
// Registers are 32 bits wide and lie 4 bytes apart, so kStatus is at 0xF030002C. The offsets jump
// from 0x3C to 0x4C.
constexpr uint32_t kBase = 0xF0300000;
constexpr uint32_t kTxLength = kBase + 0x00;
constexpr uint32_t kArgument = kBase + 0x04;
constexpr uint32_t kCommand = kBase + 0x08;
constexpr uint32_t kTestPort = kBase + 0x0C;
constexpr uint32_t kClock = kBase + 0x10;
constexpr uint32_t kTxData = kBase + 0x14;
constexpr uint32_t kTxCrc = kBase + 0x18;
constexpr uint32_t kResponse0 = kBase + 0x1C;  // least significant
constexpr uint32_t kResponse1 = kBase + 0x20;
constexpr uint32_t kResponse2 = kBase + 0x24;
constexpr uint32_t kResponse3 = kBase + 0x28;
constexpr uint32_t kStatus = kBase + 0x2C;
constexpr uint32_t kRxFill = kBase + 0x30;
constexpr uint32_t kRxCrc = kBase + 0x34;
constexpr uint32_t kRxDmaEnable = kBase + 0x38;
constexpr uint32_t kTxFree = kBase + 0x3C;
constexpr uint32_t kPresence = kBase + 0x4C;
constexpr uint32_t kQueueFirst = kBase + 0x50;
constexpr uint32_t kQueueCount = kBase + 0x54;
constexpr uint32_t kQueueRoom = kBase + 0x58;
constexpr uint32_t kTxDma = kBase + 0x5C;

// Each status flag is a single bit and is tested by itself: a status of 0x4800 holds both
// kStatusReadCrc and kStatusResponseGood.
constexpr uint32_t kStatusIdle = 0x100;
constexpr uint32_t kStatusResponseGood = 0x800;
constexpr uint32_t kStatusWriteCrc = 0x2000;
constexpr uint32_t kStatusReadCrc = 0x4000;
constexpr uint32_t kCommandResponse = 0x10000;
constexpr uint32_t kTxDmaStart = 0x40000000;

// DMA controller.
constexpr uint32_t kDcrCh1Control = 0x108;
// Device control register numbers, not memory addresses, so kBase plays no part in them. Channel
// 2's control and count lie 8 above channel 1's.
constexpr uint32_t kDcrCh1Count = 0x109;
constexpr uint32_t kDcrCh1Source = 0x10B;
constexpr uint32_t kDcrCh2Control = 0x110;
constexpr uint32_t kDcrCh2Count = 0x111;
constexpr uint32_t kDcrCh2Destination = 0x112;
constexpr uint32_t kDcrDmaStatus = 0x120;
constexpr uint32_t kDcrScatterGather = 0x123;
// The same value as kTxDmaStart, but a bit of kDcrDmaStatus; the two must not be swapped.
constexpr uint32_t kDmaCh1Done = 0x40000000;
constexpr uint32_t kDmaCh2Done = 0x20000000;
constexpr uint32_t kDmaCh2Error = 0x00200000;
constexpr uint32_t kDcrUic0Enable = 0xC2;
constexpr uint32_t kDcrUic0Polarity = 0xC4;
// One bit among those of other interrupt sources, so it has to be merged into the enable and
// polarity registers rather than written alone.
constexpr uint32_t kUicDma2 = 0x01000000;
}  // namespace sdreg
