// The display engine's modes: what each display step does (CDisplay::SetMode
// stores one; commands, schedules, the I/O board's enclosure contact, start-up
// and SYSTEM.XML choose it). The numbers are the ones hosts send and
// SYSTEM.XML keeps, so they never change; 4, 12, 13 and any number not named
// here play messages as DISPLAY_MODE_NORMAL does.
#pragma once

#include <cstdint>

enum DisplayMode : uint8_t {
    DISPLAY_MODE_NORMAL = 0,          // plays messages
    DISPLAY_MODE_STANDBY = 1,         // blank
    DISPLAY_MODE_TEST_PATTERN = 2,    // the mode parameter's test pattern
    DISPLAY_MODE_DEFRAG = 3,          // the flash clean-up screen, then a restart
    DISPLAY_MODE_EXIT = 5,            // leaves the firmware
    DISPLAY_MODE_ADDRESS_TEST = 6,    // the address switch's test pattern
    DISPLAY_MODE_FREEZE = 7,          // the last image stays
    DISPLAY_MODE_DEBUG_PORT_OFF = 8,  // switches the debug port off; never stored
    DISPLAY_MODE_ERROR = 9,           // blank: the output could not be configured
    DISPLAY_MODE_RESTART = 10,        // blank, then a restart
    DISPLAY_MODE_CURSOR = 11,         // the test pattern with the calibration cursor
    DISPLAY_MODE_PAUSE = 14,          // the last image stays, as in DISPLAY_MODE_FREEZE
};
