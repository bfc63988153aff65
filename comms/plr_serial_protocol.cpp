/*
 * Moves bytes between a serial driver and the layer above and keeps none, so assembling frames is
 * left to that layer.
 */
#include "comms/plr_serial_protocol.h"

int CPlrSerialProtocol::Poll() {
    if (!m_pDriver) return 0;
    int c = -1;
    int more = m_pDriver->ReadChar(&c);
    // Without an upper layer the byte is still consumed.
    if (c >= 0 && m_pUpper) {
        uint8_t byte = uint8_t(c);
        m_pUpper->ProcessData(&byte, 1);
    }
    return more;
}

int CPlrSerialProtocol::SendData(uint8_t* data, uint32_t length) {
    if (m_pDriver)
        for (uint32_t i = 0; i < length; i++) m_pDriver->WriteChar(data[i]);
    return int(length);
}
