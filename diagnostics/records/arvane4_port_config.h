// The translation table's blocks the display-link diagnostics read: each
// output port's sign configuration and its node configuration. Every value
// is a 24-bit word stored as 32 bits; counts are stored as count - 1, so a
// field left at the table's fill (all ones) means none.
#pragma once

#include <cstdint>

struct CONFIG_PORT {
    uint32_t bytes;
    uint32_t portNumber;
    uint32_t startAddress;
    uint32_t endAddress;
    uint32_t logicCards;
    uint32_t repeaterCards;
    uint32_t pixelDrivers;
    uint32_t panelControllers;
    uint32_t fanControllers;
    uint32_t outputEnable;   // 1: enabled
    uint32_t reverseEnable;  // 1: enabled
    uint32_t mlcs;
    uint32_t mlcModules;
    uint32_t omkaUnits;
};

struct MLC_OUTPUT {
    uint32_t dat0;  // pixels - 1
    uint32_t dat1;
    uint32_t node;  // modules - 1
};

struct MLC_ENTRY {
    uint32_t length;
    uint32_t deviceType;
    uint32_t address;
    uint32_t omkaUnits;
    MLC_OUTPUT outputs[8];
};

struct MLC_PORT {
    uint32_t bytes;
    uint32_t portNumber;
    MLC_ENTRY mlc[8];
};

static_assert(sizeof(CONFIG_PORT) == 14 * 4, "sign configuration: 14 words");
static_assert(sizeof(MLC_PORT) == 226 * 4, "node configuration: 226 words");

// A stored count read back: low 16 bits + 1, in 16 bits.
inline uint16_t PortCount(uint32_t field) { return uint16_t(uint16_t(field) + 1); }
