// One playlist entry: a message file and how it is played.
#pragma once

#include <cstdint>

struct CPlaylistEntry {
    static constexpr int kNameMax = 110;
    char name[kNameMax + 1] = {};
    uint8_t fill = 0;        // pr
    uint8_t owner = 0;       // own: 1 = placed by the schedule
    uint8_t maxPlays = 0;    // nrt
    uint16_t playCount = 0;  // ctr
    uint32_t id = 0;
    uint8_t inUse = 0;
    uint8_t flags = 0;    // opt
    uint8_t rotate = 0;   // rot: non-zero only for the rotating message
    uint32_t expiry = 0;  // exp, seconds
};
