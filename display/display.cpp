#include "display/display.h"

void CDisplay::SetCurrentMessage(const char* name, uint32_t id) {
    std::memset(m_messageName, 0, sizeof m_messageName);
    if (name) std::strncpy(m_messageName, name, sizeof m_messageName - 1);
    m_messageId = id;
}

#include "platform/monitor.h"

void CDisplay::Heartbeat() { mon_watchdog(); }
