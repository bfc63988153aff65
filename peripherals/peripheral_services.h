// What the peripherals need of the layers above them, handed over by the
// system manager at start-up (the peripherals sit below those layers and
// never link them). Every entry may be null: that service is then skipped.
#pragma once

#include <cstdint>

#include "tx_api.h"

struct PeripheralServices {
    TX_BYTE_POOL* pool = nullptr;                           // the peripheral task's stack
    void (*log)(uint8_t type, const char* text) = nullptr;  // the event log
    uint8_t (*logicRevision)() = nullptr;                   // the board's logic revision
    // The I/O board's contact closed: the display back to normal mode
    // (source 3) and SYSTEM.XML written again.
    void (*enclosureSwitch)() = nullptr;
};
