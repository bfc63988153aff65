// The processor's IIC (I2C) master: 8-bit registers, and the addresses of
// the video-input devices on its bus.
#pragma once

#include <cstdint>

namespace hw::iic {

constexpr uint32_t kBase = 0xEF600500;

constexpr uint32_t kMasterData = kBase + 0x00;   // master data buffer
constexpr uint32_t kSlaveAddress = kBase + 0x04; // address of the transfer's device
constexpr uint32_t kControl = kBase + 0x06;
constexpr uint32_t kModeControl = kBase + 0x07;
constexpr uint32_t kStatus = kBase + 0x08;
constexpr uint32_t kExtendedStatus = kBase + 0x09;
constexpr uint32_t kClockDivider = kBase + 0x0C;
constexpr uint32_t kSoftReset = kBase + 0x0F;
// Registers only the controller's set-up writes (with 0); their roles do
// not matter to the driver.
constexpr uint32_t kSetup02 = kBase + 0x02, kSetup05 = kBase + 0x05, kSetup0A = kBase + 0x0A;
constexpr uint32_t kSetup0B = kBase + 0x0B, kSetup0D = kBase + 0x0D, kSetup0E = kBase + 0x0E;

// Control: the values that start a transfer; bit 0 stays set while one is
// pending.
constexpr uint8_t kControlWrite2 = 0x11;               // two-byte write
constexpr uint8_t kControlWrite1RepeatedStart = 0x0D;  // one-byte write ending in a repeated start
constexpr uint8_t kControlRead1 = 0x03;                // one-byte read
constexpr uint8_t kControlWrite3 = 0x21;               // three-byte write
constexpr uint8_t kControlPending = 0x01;

// Mode control.
constexpr uint8_t kModeSetup = 0x47;
constexpr uint8_t kModeFlush = 0x40;  // clears itself

// Status.
constexpr uint8_t kStatusBusy = 0x01;
constexpr uint8_t kStatusWait = 0x20;
constexpr uint8_t kStatusSetup = 0x0A;     // written after 0 by the set-up
constexpr uint8_t kStatusTransfer = 0x02;  // written after 0 before a transfer

constexpr uint8_t kExtendedStatusSetup = 0x8F;
constexpr uint8_t kClockDividerSetup = 5;
// Soft reset: write 1, then 0.
constexpr uint8_t kSoftResetOn = 1, kSoftResetOff = 0;

// Device write addresses.
constexpr uint8_t kDviReceiver = 0x98;
constexpr uint8_t kClockGenerator = 0x4C;  // ICS1523
constexpr uint8_t kVideoDecoder = 0x88;
constexpr uint8_t kEdidEeprom = 0xA0;      // holds the input's EDID block, bytes 0-127
constexpr uint8_t kUnknown38 = 0x38;       // written at set-up; its role is not known
constexpr unsigned kEdidSize = 128;

}  // namespace hw::iic
