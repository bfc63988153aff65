// The board logic's own registers.
#pragma once

#include <cstdint>

namespace hw::board {

// Board identification, 8 bits; the low nibble is what the colour keyword
// AUTO resolves by.
constexpr uint32_t kIdentity = 0xF0000000;
constexpr uint8_t kIdentityColourMask = 0x0F;

// The board logic's 16-bit registers.
constexpr uint32_t kBase = 0xF0200000;
constexpr uint32_t kCs3Control = kBase + 0x00;  // chip-select-3 control
constexpr uint32_t kModuleType = kBase + 0x04;
constexpr uint32_t kLightSensor = kBase + 0x06;      // on-board light sensor
constexpr uint32_t kCardDetect = kBase + 0x08;       // card-detect status
constexpr uint32_t kMainsCounter = kBase + 0x0C;     // mains cycles since the last read; reading clears it
constexpr uint32_t kMainsCounterLow = kBase + 0x0D;  // its low byte alone
constexpr uint32_t kCardDetectAck = kBase + 0x0E;    // write 0 to acknowledge a card-detect change
constexpr uint32_t kFpgaReset = kBase + 0x20;        // write 0 to reset the FPGA's logic

// Chip-select-3 control.
constexpr uint16_t kCs3SerialTransmit = 0x0100;  // RS-485 transmit direction
constexpr uint16_t kCs3ModemLine = 0x0080;

// Module type: bits 12-9.
constexpr unsigned kModuleTypeShift = 9;
constexpr uint16_t kModuleTypeMask = 0x000F;  // after the shift

// Parallel output port 0 (monitor services mon_pioset/mon_pioclr): bit 18
// is raised while a display transfer has been handed to the DMA.
constexpr int kPioPort = 0;
constexpr unsigned long kPioDisplayTransfer = 1ul << 18;

// Card-detect status.
constexpr uint16_t kCardRemoved = 0x0002;
constexpr uint16_t kCardInserted = 0x0004;

}  // namespace hw::board
