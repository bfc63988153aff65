// The processor's IIC (I2C) master: 8-bit registers, and the addresses of
// the video-input devices on its bus.
#pragma once

#include <cstdint>

namespace hw::iic {

constexpr uint32_t kBase = 0xEF600500;
constexpr uint32_t kSize = 0x12;  // registers +0x00 to +0x11

constexpr uint32_t kMasterData = kBase + 0x00;    // master data buffer: a four-byte FIFO
constexpr uint32_t kSlaveData = kBase + 0x02;     // slave data buffer (slave mode, unused)
constexpr uint32_t kSlaveAddress = kBase + 0x04;  // address of the transfer's device (8-bit form)
constexpr uint32_t kAddressHigh = kBase + 0x05;   // high address bits (10-bit addressing, unused)
constexpr uint32_t kControl = kBase + 0x06;
constexpr uint32_t kModeControl = kBase + 0x07;
constexpr uint32_t kStatus = kBase + 0x08;
constexpr uint32_t kExtendedStatus = kBase + 0x09;
constexpr uint32_t kOwnAddress = kBase + 0x0A;  // own address as a slave (unused)
constexpr uint32_t kOwnAddressHigh = kBase + 0x0B;
constexpr uint32_t kClockDivider = kBase + 0x0C;
constexpr uint32_t kInterruptMask = kBase + 0x0D;  // 0: no source raises the interrupt
constexpr uint32_t kTransferCount = kBase + 0x0E;  // bytes the last master transfer moved
constexpr uint32_t kSoftReset = kBase + 0x0F;      // extended control; bit 0 holds the controller in reset

// Control: bit 0 starts a transfer and stays set while it is pending.
constexpr uint8_t kControlPending = 0x01;
constexpr uint8_t kControlRead = 0x02;
constexpr uint8_t kControlChain = 0x04;          // more of the same transfer follows: no stop
constexpr uint8_t kControlRepeatedStart = 0x08;  // end without a stop; the next transfer starts again
constexpr unsigned kControlCountShift = 4;       // bytes - 1, 1 to 4 bytes
constexpr uint8_t kControlCountMask = 0x30;
constexpr uint8_t kControlTenBit = 0x40;  // 10-bit addressing (not used on this board)
constexpr uint8_t kControlHalt = 0x80;    // ends the pending transfer with a stop
// The values that start the driver's transfers.
constexpr uint8_t kControlWrite2 = 1 << kControlCountShift | kControlPending;  // 0x11, two-byte write
constexpr uint8_t kControlWrite1RepeatedStart =
    kControlRepeatedStart | kControlChain | kControlPending;                   // 0x0D, one byte, then a repeated start
constexpr uint8_t kControlRead1 = kControlRead | kControlPending;              // 0x03, one-byte read
constexpr uint8_t kControlWrite3 = 2 << kControlCountShift | kControlPending;  // 0x21, three-byte write

// Mode control.
constexpr uint8_t kModeHoldClock = 0x01;
constexpr uint8_t kModeExitUnknownState = 0x02;
constexpr uint8_t kModeInterrupts = 0x04;
constexpr uint8_t kModeSlave = 0x08;
constexpr uint8_t kModeFast = 0x10;  // 400 kHz instead of 100 kHz
constexpr uint8_t kModeGeneralCall = 0x20;
constexpr uint8_t kModeFlush = 0x40;       // empties the master data buffer; clears itself
constexpr uint8_t kModeFlushSlave = 0x80;  // the same for the slave buffer
constexpr uint8_t kModeSetup = kModeFlush | kModeInterrupts | kModeExitUnknownState | kModeHoldClock;  // 0x47

// Status. Writing 1 clears the stop-complete and interrupt-active bits; the
// others follow the controller.
constexpr uint8_t kStatusBusy = 0x01;                                     // a transfer is pending
constexpr uint8_t kStatusInterrupt = 0x02;                                // a transfer ended (interrupt active)
constexpr uint8_t kStatusError = 0x04;                                    // an error bit of the extended status is set
constexpr uint8_t kStatusStopComplete = 0x08;                             // a stop went out
constexpr uint8_t kStatusBufferFull = 0x10;                               // four bytes in the master data buffer
constexpr uint8_t kStatusWait = 0x20;                                     // the master data buffer holds data
constexpr uint8_t kStatusSetup = kStatusStopComplete | kStatusInterrupt;  // 0x0A, written after 0 by the set-up
constexpr uint8_t kStatusTransfer = kStatusInterrupt;                     // 0x02, written after 0 before a transfer

// Extended status. Writing 1 clears every bit but the bus state.
constexpr uint8_t kExtInterruptPending = 0x80;
constexpr uint8_t kExtBusStateMask = 0x70;
constexpr uint8_t kExtBusFree = 0x40;
constexpr uint8_t kExtBusMaster = 0x30;  // a master transfer holds the bus
constexpr uint8_t kExtInterruptOnDeck = 0x08;
constexpr uint8_t kExtLostArbitration = 0x04;
constexpr uint8_t kExtIncomplete = 0x02;  // the transfer ended before all its bytes moved
constexpr uint8_t kExtAborted = 0x01;     // a device refused a byte (no acknowledge)
constexpr uint8_t kExtErrors = kExtLostArbitration | kExtIncomplete | kExtAborted;
constexpr uint8_t kExtendedStatusSetup = 0x8F;

constexpr uint8_t kClockDividerSetup = 5;
// Soft reset: write 1, then 0.
constexpr uint8_t kSoftResetOn = 1, kSoftResetOff = 0;

// Serial clock: one bit time in standard and in fast mode.
constexpr uint64_t kBitNs = 10'000;
constexpr uint64_t kFastBitNs = 2'500;

// Device write addresses (the 8-bit form, the 7-bit address shifted up).
constexpr uint8_t kDviReceiver = 0x98;
constexpr uint8_t kClockGenerator = 0x4C;  // ICS1523
constexpr uint8_t kVideoDecoder = 0x88;
constexpr uint8_t kEdidEeprom = 0xA0;  // holds the input's EDID block, bytes 0-127
constexpr uint8_t kUnknown38 = 0x38;   // written at set-up; its role is not known
constexpr unsigned kEdidSize = 128;
// The 7-bit address a device answers to.
constexpr uint8_t device_address(uint8_t write_address) { return write_address >> 1; }

// The video decoder's status register: bit 0 reads 1 while it is busy.
constexpr uint8_t kDecoderStatus = 0x02;
constexpr uint8_t kDecoderBusy = 0x01;
// The EEPROM's internal write of a page, after the stop of a write: it
// answers no address meanwhile. Pages are eight bytes.
constexpr uint64_t kEepromWriteNs = 5'000'000;
constexpr unsigned kEepromPage = 8;

}  // namespace hw::iic
