/*
 * Keeps the port table with its first three slots held by the default ports: configured entries
 * for those replace them in place, and others are appended to the two slots left.
 */
#include "comms/comm_ports.h"

#include <cstring>

CCommPorts::CCommPorts() {
    m_entries[0] = CCommEntry{1, 1, 1, kSerial1Baud, 0};
    m_entries[1] = CCommEntry{1, 2, 2, kSerial2Baud, 0};
    m_entries[2] = CCommEntry{2, kCommandTcpPort, 1, 0, 0};
    m_count = 3;
    std::strcpy(m_modemInit, "AT&F&D0&C0&K0V0S0=1&W0\r");
}

bool CCommPorts::AddEntry(const CCommEntry* e) {
    if (!e) return false;
    // Direct and modem use share slot 0, so the later entry wins.
    if ((e->type == 1 || e->type == 3) && e->num == 1) {
        CCommEntry& d = m_entries[0];
        d.type = e->type;
        d.baud = e->baud;
        d.flag = e->flag;
        d.protocol = e->protocol;
        return true;
    }
    if (e->type == 1 && e->num == 2) {
        CCommEntry& d = m_entries[1];
        d.type = 1;
        d.baud = e->baud;
        d.flag = e->flag;
        d.protocol = e->protocol;
        return true;
    }
    if (e->type == 2 && e->num == kCommandTcpPort) {
        m_entries[2] = *e;
        return true;
    }
    // The table is full: the entry is dropped, never written past it.
    if (m_count >= kMaxEntries) return false;
    // Duplicates are not looked for: two entries for TCP 3002 take two slots.
    m_entries[m_count++] = *e;
    return true;
}

const CCommEntry* CCommPorts::GetEntry(int index) const {
    return index >= 0 && index < m_count ? &m_entries[index] : nullptr;
}

void CCommPorts::SetModemInitString(const char* text) {
    std::size_t n = std::strlen(text);
    if (n > std::size_t(kModemInitMax)) n = kModemInitMax;
    std::memcpy(m_modemInit, text, n);
    // With the longest text, 48 characters, the carriage return lands at index 48 and the NUL at
    // 49, the field's last byte.
    m_modemInit[n] = '\r';
    m_modemInit[n + 1] = '\0';
}
