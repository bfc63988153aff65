// The RS-485 line-driver direction: bit 0x100 of the board control
// register, which both serial drivers drive. It stays set while either of
// them is still sending, so one port finishing never turns the other's
// line round mid-frame. Callers at thread level mask interrupts around Set.
#pragma once

#include <cstdint>

class CSerialDirection {
public:
    // The board control register, from the monitor's chip-select-3 pointer.
    void Bind(uint32_t controlRegister) { m_register = controlRegister; }
    bool Bound() const { return m_register != 0; }
    // Driver `slot` (0 or 1) starts or stops sending; writes the bit.
    void Set(int slot, bool sending);
    bool AnySending() const { return m_sending != 0; }

private:
    uint32_t m_register = 0;
    volatile uint8_t m_sending = 0;  // one bit per driver
};
