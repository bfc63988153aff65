// The I/O board's contact input and its display switch.
#pragma once

#include <cstdint>

class CDcioBoard {
public:
    virtual ~CDcioBoard() = default;
    void SetDisplaySwitchEnabled(bool on) { m_displaySwitch = on ? 1 : 0; }
    bool DisplaySwitchEnabled() const { return m_displaySwitch != 0; }

    // The enclosure contact reports the door open.
    bool IsEnclosureOpen() const { return m_enclosureOpen != 0; }
    void SetEnclosureOpen(bool open) { m_enclosureOpen = open ? 1 : 0; }

private:
    uint8_t m_enclosureOpen = 0;
    [[maybe_unused]] uint8_t m_input = 0;  // the contact input, not read yet
    uint8_t m_displaySwitch = 1;
};
