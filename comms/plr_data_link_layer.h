// The sign command protocol's data link, as far as others read it.
#pragma once

#include <cstdint>

class CPlrDataLinkLayer {
public:
    // Set whenever a frame header for this unit is accepted; the schedule
    // reads and clears it to count the time without host data.
    inline static uint8_t m_bDataReceived = 1;
};
