// The DP83843 PHY, reached through the EMAC's station management register
// (hw/emac.h kStaControl): the command word and the MII registers.
#pragma once

#include <cstdint>

namespace hw::phy {

// Station management control: data in bits 31-16; a command is the MII
// register number or-ed with kStaRead / kStaWrite (PHY address 1 and the
// management clock selection).
constexpr unsigned kStaDataShift = 16;
constexpr uint32_t kStaComplete = 0x8000;
constexpr uint32_t kStaPhyError = 0x4000;
constexpr uint32_t kStaRead = 0x1420;
constexpr uint32_t kStaWrite = 0x2420;

// MII registers.
constexpr uint32_t kControl = 0x00;
constexpr uint32_t kStatus = 0x01;
constexpr uint32_t kAdvertise = 0x04;
constexpr uint32_t kLinkPartner = 0x05;
constexpr uint32_t kVendor = 0x10;

constexpr uint16_t kControlReset = 0x8000;
constexpr uint16_t kControlSpeed100 = 0x2000;
constexpr uint16_t kControlAutoNegotiate = 0x1000;
constexpr uint16_t kControlRestartNegotiation = 0x0200;
constexpr uint16_t kControlFullDuplex = 0x0100;
constexpr uint16_t kControlKeepBeforeNegotiating = 0xB37F;  // mask

constexpr uint16_t kStatus100Full = 0x4000;
constexpr uint16_t kStatus100Half = 0x2000;
constexpr uint16_t kStatus10Full = 0x1000;
constexpr uint16_t kStatus10Half = 0x0800;
constexpr uint16_t kStatusNegotiationComplete = 0x0020;
constexpr uint16_t kStatusRemoteFault = 0x0010;
constexpr uint16_t kStatusCanNegotiate = 0x0008;
constexpr uint16_t kStatusLink = 0x0004;

// Advertisement and link partner ability.
constexpr uint16_t kAdvertiseSelector = 0x0001;
constexpr uint16_t kAbility100Full = 0x0100;
constexpr uint16_t kAbility100Half = 0x0080;
constexpr uint16_t kAbility10Full = 0x0040;
constexpr uint16_t kAbility10Half = 0x0020;
constexpr uint16_t kLinkPartnerRemoteFault = 0x2000;

// Vendor register: clear these, then set kVendorSet.
constexpr uint16_t kVendorClear = 0x0030;
constexpr uint16_t kVendorSet = 0x0020;

}  // namespace hw::phy
