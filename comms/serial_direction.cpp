/*
 * Records which drivers are sending and sets the shared direction bit while that record is
 * non-zero.
 */
#include "comms/serial_direction.h"

#include "hw/board.h"
#include "hw/regs.h"

void CSerialDirection::Set(int slot, bool sending) {
    uint8_t bit = uint8_t(1u << (slot & 1));
    // With both sending (3), stopping slot 0 leaves 2, so the line stays in transmit.
    m_sending = uint8_t(sending ? (m_sending | bit) : (m_sending & ~bit));
    if (!m_register) return;
    uint16_t v = reg_read16(m_register);
    if (m_sending)
        v = uint16_t(v | hw::board::kCs3SerialTransmit);
    else
        v = uint16_t(v & ~hw::board::kCs3SerialTransmit);
    reg_write16(m_register, v);
}
