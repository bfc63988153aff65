// The memory access layer between the Ethernet MAC and memory: its device
// control registers, register bits and the buffer descriptor.
#pragma once

#include <cstdint>

namespace hw::mal {

// DCR numbers: one block from kDcrFirst.
constexpr uint32_t kDcrFirst = 0x180;
constexpr uint32_t kConfig = 0x180;
constexpr uint32_t kErrorStatus = 0x181;  // read, then write back to acknowledge
constexpr uint32_t kIntEnable = 0x182;
constexpr uint32_t kTxActivate = 0x184;   // write: set channels active; read: the active ones
constexpr uint32_t kTxReset = 0x185;      // write: channels to reset (made inactive)
constexpr uint32_t kTxEobStatus = 0x186;  // end of buffer, write 1 to clear
constexpr uint32_t kTxDescError = 0x187;  // descriptor error, write 1 to clear
constexpr uint32_t kRxActivate = 0x190;
constexpr uint32_t kRxReset = 0x191;
constexpr uint32_t kRxEobStatus = 0x192;
constexpr uint32_t kRxDescError = 0x193;
constexpr uint32_t kTxTable0 = 0x1A0;  // channel 0's descriptor table address
constexpr uint32_t kRxTable0 = 0x1C0;
constexpr uint32_t kRxBufferSize0 = 0x1E0;
constexpr uint32_t kDcrCount = kRxBufferSize0 - kDcrFirst + 1;

// Channel bits of the activate, reset and status registers.
constexpr uint32_t kChannel0 = 0x80000000;

// Configuration.
constexpr uint32_t kConfigReset = 0x80000000;  // set, then poll until clear
constexpr uint32_t kConfigSetup = 0x0007C082;  // or-ed in after the reset

constexpr uint32_t kIntEnableAll = 0x1F;

// Error status.
constexpr uint32_t kErrorValid = 0x80000000;
constexpr uint32_t kErrorReceiveChannel = 0x40000000;  // set: a receive channel, clear: transmit
constexpr uint32_t kErrorChannelBits = 0x001E0000;     // the channel needs setting up again
constexpr uint32_t kErrorReinitialise = 0x00010000;    // the whole controller needs setting up again

// Receive buffer size, in units of 16 bytes.
constexpr uint32_t kRxBufferSize = 0x60;
constexpr uint32_t kRxBufferUnit = 16;

// Buffer descriptor: 8 bytes, big-endian.
constexpr unsigned kDescSize = 8;
constexpr unsigned kDescControl = 0;  // u16 control and status
constexpr unsigned kDescLength = 2;   // u16
constexpr unsigned kDescBuffer = 4;   // u32 buffer address

constexpr uint16_t kDescReady = 0x8000;  // transmit: ready; receive: empty
constexpr uint16_t kDescWrap = 0x4000;   // last descriptor of the ring
constexpr uint16_t kDescLast = 0x1000;   // last buffer of a frame
constexpr uint16_t kDescInterrupt = 0x0400;
constexpr uint16_t kDescTxFcs = 0x0200;  // transmit: the EMAC adds the frame check sequence
constexpr uint16_t kDescTxPad = 0x0100;  // transmit: the EMAC pads short frames
constexpr uint16_t kDescRxErrors = 0x03FF;
constexpr uint16_t kDescRxTooLong = 0x0004;  // receive: longer than the largest frame

}  // namespace hw::mal
