// The external bus controller, programmed indirectly: the configuration
// register number goes to one DCR, its 32-bit value to the other.
#pragma once

#include <cstdint>

namespace hw::ebc {

// DCR numbers.
constexpr uint32_t kConfigAddress = 0x12;
constexpr uint32_t kConfigData = 0x13;

// Configuration registers (written to kConfigAddress).
constexpr uint32_t kBank6Config = 0x06;
constexpr uint32_t kBank6Access = 0x16;  // access parameters

// Bank 6 carries the display link.
constexpr uint32_t kBank6ConfigDisplayLink = 0xF051C000;
constexpr uint32_t kBank6AccessDisplayLink = 0x048D5280;

}  // namespace hw::ebc
