// Universal interrupt controller 0: its device control registers (all
// 32 bits) and the sources as the board wires them.
#pragma once

#include <cstdint>

namespace hw::uic {

// DCR numbers.
constexpr uint32_t kSr = 0xC0;   // status: latched sources, write 1 to clear
constexpr uint32_t kEr = 0xC2;   // enable
constexpr uint32_t kCr = 0xC3;   // critical
constexpr uint32_t kPr = 0xC4;   // polarity: 1 = active high / rising
constexpr uint32_t kTr = 0xC5;   // trigger: 1 = edge
constexpr uint32_t kMsr = 0xC6;  // masked status = SR & ER
constexpr uint32_t kVr = 0xC7;   // vector
constexpr uint32_t kVcr = 0xC8;  // vector configuration
constexpr uint32_t kDcrCount = kVcr - kSr + 1;

// Source bits.
constexpr uint32_t kUart0 = 0x80000000;
constexpr uint32_t kUart1 = 0x40000000;
constexpr uint32_t kDma2 = 0x01000000;
constexpr uint32_t kMalSerr = 0x00200000;
constexpr uint32_t kMalTxEob = 0x00100000;
constexpr uint32_t kMalRxEob = 0x00080000;
constexpr uint32_t kMalTxDe = 0x00040000;
constexpr uint32_t kMalRxDe = 0x00020000;
constexpr uint32_t kEmac = 0x00010000;
constexpr uint32_t kClock = 0x00000040;
constexpr uint32_t kPowerFail = 0x00000010;
constexpr uint32_t kCan = 0x00000004;
constexpr uint32_t kFrequency = 0x00000002;

// The six Ethernet sources (MAL and EMAC), acknowledged together.
constexpr uint32_t kEthernet = 0x003F0000;
static_assert(kEthernet == (kMalSerr | kMalTxEob | kMalRxEob | kMalTxDe | kMalRxDe | kEmac));

// What enabling the Ethernet interrupts sets besides the sources: this
// trigger bit, and the vector configuration.
constexpr uint32_t kTrEthernetSetup = 0x20000000;
constexpr uint32_t kVcrEthernetSetup = 1;

}  // namespace hw::uic
