// The display's status as the health evaluation or the data collector last
// set it.
#pragma once

#include <cstdint>

class CDisplayStatus {
public:
    virtual ~CDisplayStatus() = default;

    uint8_t critical = 0;  // 1 when the level is 8
    uint32_t level = 1;    // 1 good, 6, 7, 8 critical
};
