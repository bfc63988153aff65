// The processor's Ethernet media access controller: 32-bit registers.
#pragma once

#include <cstdint>

namespace hw::emac {

constexpr uint32_t kBase = 0xEF600800;

constexpr uint32_t kMode0 = kBase + 0x00;
constexpr uint32_t kMode1 = kBase + 0x04;
constexpr uint32_t kTxMode0 = kBase + 0x08;
constexpr uint32_t kRxMode = kBase + 0x10;
constexpr uint32_t kIntStatus = kBase + 0x14;  // write to clear
constexpr uint32_t kIntEnable = kBase + 0x18;
constexpr uint32_t kAddressHigh = kBase + 0x1C;  // MAC address bytes 0-1
constexpr uint32_t kAddressLow = kBase + 0x20;   // MAC address bytes 2-5
// The four group hash registers (16 bits used in each).
constexpr uint32_t kGroupHash0 = kBase + 0x30;
constexpr unsigned kGroupHashCount = 4;
constexpr uint32_t kGroupHashAll = 0xFFFF;
constexpr uint32_t kStaControl = kBase + 0x5C;  // station management (the PHY's MII)
// Set-up registers written with a fixed value each.
constexpr uint32_t kSetup58 = kBase + 0x58;
constexpr uint32_t kSetup60 = kBase + 0x60;
constexpr uint32_t kSetup64 = kBase + 0x64;

// Mode 0.
constexpr uint32_t kMode0SoftReset = 0x20000000;
constexpr uint32_t kMode0TxEnable = 0x10000000;
constexpr uint32_t kMode0RxEnable = 0x08000000;
constexpr uint32_t kMode0TxRxEnable = 0x18000000;
static_assert(kMode0TxRxEnable == (kMode0TxEnable | kMode0RxEnable));
constexpr uint32_t kMode0RxIdle = 0x80000000;  // status: reception stopped
constexpr uint32_t kMode0TxIdle = 0x40000000;  // status: transmission stopped

// Mode 1 by link.
constexpr uint32_t kMode1Half100 = 0x00780000;
constexpr uint32_t kMode1Full100 = 0x91780000;
constexpr uint32_t kMode1Speed10 = 0x00380000;      // half or full duplex
constexpr uint32_t kMode1PollFull100 = 0x81780000;  // as the periodic PHY poll sets it

constexpr uint32_t kTxMode0Start = 0x80000000;  // start channel 0

constexpr uint32_t kRxModeSetup = 0x40500000;
constexpr uint32_t kRxModeMulticast = 0x00080000;

constexpr uint32_t kIntEnableAll = 0x000F0000;

constexpr uint32_t kSetup58Value = 8;
constexpr uint32_t kSetup60Value = 0x18000000;
constexpr uint32_t kSetup64Value = 0x0F002000;

// The processor's chip control register (Ethernet control): a DCR, set to
// kChipControlEthernet at set-up.
constexpr uint32_t kChipControlDcr = 0xB1;
constexpr uint32_t kChipControlEthernet = 0x60606000;

// The register window the controller answers in.
constexpr uint32_t kSize = 0x68;

}  // namespace hw::emac
