// The FPGA's display logic: 16-bit registers.
#pragma once

#include <cstdint>

namespace hw::display_logic {

constexpr uint32_t kBase = 0xF0400000;

constexpr uint32_t kControl = kBase + 0x00;
constexpr uint32_t kColumns = kBase + 0x02;
constexpr uint32_t kRows = kBase + 0x04;
constexpr uint32_t kGamma = kBase + 0x06;
constexpr uint32_t kMemoryMap = kBase + 0x08;       // memory-map codes: bits 3-0 output 1, 7-4 output 2
constexpr uint32_t kMemoryMapByte = kBase + 0x09;   // byte access: the single-output map code
constexpr uint32_t kDisplayColumns = kBase + 0x0A;  // read
constexpr uint32_t kDisplayRows = kBase + 0x0C;     // read
constexpr uint32_t kRevision = kBase + 0x0E;
constexpr uint32_t kTestFrameType = kBase + 0x16;   // module test
constexpr uint32_t kTestFaceEnable = kBase + 0x18;  // module test
constexpr uint32_t kModuleCommand = kBase + 0x1C;   // high byte line, low byte operation
constexpr uint32_t kModuleArgument = kBase + 0x1E;
constexpr uint32_t kStrobe = kBase + 0x20;  // strobe / data index
constexpr uint32_t kData = kBase + 0x22;
constexpr uint32_t kIdResult = kBase + 0x24;         // read: ID result in the high byte
constexpr uint32_t kIntensityOffset = kBase + 0x24;  // write
constexpr uint32_t kConfigureX = kBase + 0x26;       // DVI x offset
constexpr uint32_t kConfigureY = kBase + 0x28;       // DVI y offset

constexpr uint16_t kMemoryMapOutput1 = 0x000F;
constexpr uint16_t kMemoryMapOutput2 = 0x00F0;
constexpr unsigned kMemoryMapOutput2Shift = 4;

// Control: the module type in the high byte; the low byte the memory-map
// code at configuration, the brightness in percent afterwards.
constexpr unsigned kControlTypeShift = 8;

// Revision: bits 3-0 the logic revision, bits 15-8 the refresh code.
constexpr uint16_t kRevisionLogicMask = 0x000F;
constexpr unsigned kRevisionRefreshShift = 8;
constexpr uint16_t kRevisionRefreshMask = 0xFF00;

// The dual-port frame memory that DMA channel 0 fills, from its start.
constexpr uint32_t kFrameMemoryBytes = 4u << 20;

// Strobe values.
constexpr uint16_t kStrobeIdTest = 0x2000;
constexpr uint16_t kStrobeLod = 0x6000;
constexpr uint16_t kStrobeTestResult = 0x11FF;

// Data word.
constexpr uint16_t kDataDviSignal = 0x0010;  // a DVI signal is present

// Module test operation codes (low byte of the command).
constexpr uint8_t kOpModuleId = 0x40;
constexpr uint8_t kOpStep = 0x08;  // test n and LOD plane p: kOpStep x (n + 1)
constexpr unsigned kModuleTests = 15;
constexpr unsigned kColourPlanes = 6;
// What a healthy line of modules answers to tests 0-5, by output line
// (lines 0-7) x 6 + test.
constexpr unsigned kTestLines = 8;
constexpr unsigned kTestsPerLine = 6;
constexpr uint16_t kModuleTestSignatures[kTestLines * kTestsPerLine] = {
    0x0001, 0x0008, 0x0002, 0x0010, 0x0004, 0x0020, 0x0040, 0x0101, 0x0080, 0x0102, 0x0100, 0x0104,
    0x0108, 0x0140, 0x0110, 0x0180, 0x0120, 0x0200, 0x0201, 0x0208, 0x0202, 0x0210, 0x0204, 0x0220,
    0x0240, 0x0400, 0x0280, 0x0401, 0x0300, 0x0402, 0x0404, 0x0420, 0x0408, 0x0440, 0x0410, 0x0480,
    0x0500, 0x0801, 0x0600, 0x0802, 0x0800, 0x0804, 0x0808, 0x0840, 0x0810, 0x0880, 0x0820, 0x0900,
};

}  // namespace hw::display_logic
