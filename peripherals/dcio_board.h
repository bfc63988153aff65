// The I/O board's contact input (the enclosure switch): closing it puts the
// display back into normal mode when the display switch is enabled.
#pragma once

#include <cstdint>

#include "peripherals/can_node.h"

class CDcioBoard : public CCANNode {
public:
    CDcioBoard() { Init(0x4222F); }
    void SetDefault() override {}
    // The input in bit 0 of payload byte 0; its 0 -> 1 change switches.
    void Set(uint8_t* payload) override;

    void SetDisplaySwitchEnabled(bool on) { displaySwitch = on ? 1 : 0; }
    bool DisplaySwitchEnabled() const { return displaySwitch != 0; }
    // The input as DIAGNOSTICS.XML shows it.
    bool IsEnclosureOpen() const { return input != 0; }
    void SetEnclosureOpen(bool open) { input = open ? 1 : 0; }

private:
    uint8_t input = 0;
    uint8_t displaySwitch = 1;
};
