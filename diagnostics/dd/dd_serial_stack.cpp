/*
 * Links the serial line, the dialogue and the diagnostics task into one chain and provides the
 * single shared instance.
 */
#include "diagnostics/dd/dd_serial_stack.h"

CDDSerialStack::CDDSerialStack() {
    // Each call names the layer above first, then the one below; null marks an end of the chain.
    m_serial.SetLayers(&m_link, nullptr);
    m_link.SetLayers(&m_app, &m_serial);
    m_app.SetLayers(nullptr, &m_link);
}

void CDDSerialStack::ConfigureDriver(CSerialDriver* driver) {
    m_serial.SetDriver(driver);
    m_app.ConfigureDriver(0);
    m_link.ConfigureDriver(0);
}

CDDSerialStack& DDSerialStack() {
    static CDDSerialStack s;
    return s;
}
