// The FPGA's SD host: 32-bit registers.
#pragma once

#include <cstdint>

namespace hw::sd_host {

constexpr uint32_t kBase = 0xF0300000;
constexpr uint32_t kSize = 0x60;

constexpr uint32_t kTxLength = kBase + 0x00;  // words to send
constexpr uint32_t kArgument = kBase + 0x04;  // argument bits 23-0 in bits 31-8; writing it issues the command
constexpr uint32_t kCommand = kBase + 0x08;   // command word
constexpr uint32_t kTestPort = kBase + 0x0C;
constexpr uint32_t kClock = kBase + 0x10;
constexpr uint32_t kTxData = kBase + 0x14;
constexpr uint32_t kTxCrc = kBase + 0x18;      // written block's CRC status
constexpr uint32_t kResponse0 = kBase + 0x1C;  // least significant
constexpr uint32_t kResponse1 = kBase + 0x20;
constexpr uint32_t kResponse2 = kBase + 0x24;
constexpr uint32_t kResponse3 = kBase + 0x28;  // most significant
constexpr uint32_t kStatus = kBase + 0x2C;
constexpr uint32_t kRxFill = kBase + 0x30;
constexpr uint32_t kRxCrc = kBase + 0x34;  // read block's CRC status
constexpr uint32_t kRxDmaEnable = kBase + 0x38;
constexpr uint32_t kTxFree = kBase + 0x3C;
constexpr uint32_t kPresence = kBase + 0x4C;
constexpr uint32_t kQueueFirst = kBase + 0x50;
constexpr uint32_t kQueueCount = kBase + 0x54;
constexpr uint32_t kQueueRoom = kBase + 0x58;
constexpr uint32_t kTxDma = kBase + 0x5C;  // transmit DMA control

// Command word: bits 15-8 are 0x40 + the command index, bits 7-0 the
// argument's bits 31-24.
constexpr uint32_t kCommandResponse = 0x10000;  // a response is expected

// Clock: write 0, then the value with this bit.
constexpr uint32_t kClockApply = 0x80000000;

// CRC status registers: bit 0 good.
constexpr uint32_t kCrcGood = 0x1;

// Response bits the driver waits for.
constexpr uint32_t kResponse1Ready = 0x80;            // after ACMD41
constexpr uint32_t kResponse0ReadyForData = 0x10000;  // after CMD13: card status bit 8

// Status: written 0 before reads; writing 1 resets the host.
constexpr uint32_t kStatusResetHost = 1;
constexpr uint32_t kStatusIdle = 0x100;
constexpr uint32_t kStatusResponseGood = 0x800;
constexpr uint32_t kStatusWriteCrc = 0x2000;  // a write CRC status is waiting
constexpr uint32_t kStatusReadCrc = 0x4000;   // a read CRC status is waiting

// Receive DMA enable: all ones during a transfer.
constexpr uint32_t kRxDmaOn = 0xFFFFFFFF;

// Presence.
constexpr uint32_t kPresenceCard = 0x1;
constexpr uint32_t kPresenceSdSupport = 0x2;
constexpr unsigned kPresenceRevisionShift = 24;  // bits 31-24: logic revision

// Transmit DMA control: bits 1-0 byte offset of the first word.
constexpr uint32_t kTxDmaOffsetMask = 0x3;
constexpr uint32_t kTxDmaStart = 0x40000000;

}  // namespace hw::sd_host
