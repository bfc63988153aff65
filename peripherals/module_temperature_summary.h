// The display-link modules' temperatures as the diagnostics database sums
// them up for the module over-temperature rule.
#pragma once

#include <cstdint>

struct ModuleTemperatureSummary {
    static constexpr uint8_t kNone = 127;
    uint8_t average = kNone;  // degrees C
    uint8_t highest = kNone;
    uint32_t hot = 0;      // modules at or above the temperature limit
    uint32_t modules = 0;  // modules reporting
    uint8_t newData = 0;   // 1 or 2 when fresh; the rule takes it back to 0
};
