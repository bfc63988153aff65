/*
 * Keeps a static pointer to the serial console configured last, so debug prints reach it without
 * an object.
 */
#include "comms/monitor_serial_stack.h"

#include <cstring>

namespace {
// The stack the debug prints go to: the one configured last.
CMonitorSerialStack*& Writer() {
    static CMonitorSerialStack* s = nullptr;
    return s;
}
}  // namespace

CMonitorSerialStack::~CMonitorSerialStack() {
    // A stack configured later may own the pointer by now, and its claim must survive this one's
    // end.
    if (Writer() == this) Writer() = nullptr;
}

void CMonitorSerialStack::ConfigureDriver(CSerialDriver* driver) {
    m_app.SetTcp(false);
    m_line.SetDriver(driver);
    Writer() = this;
    m_app.WriteString("Z6>");
}

void CMonitorSerialStack::WriteString(const char* text) {
    CMonitorSerialStack* s = Writer();
    if (!s || !text || !s->m_line.Driver()) return;
    s->m_app.WriteString(text);
}
