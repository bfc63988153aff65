#include "comms/comm.h"

#include <cstring>


CComm::CComm() { std::strcpy(m_modemInit, "AT&F&D0&C0&K0V0S0=1&W0\r"); }

int CComm::AddEntry(const CCommEntry* entry) {
    if (!entry || m_count >= kMaxEntries) return 0;
    m_entries[m_count++] = *entry;
    return 1;
}

const CCommEntry* CComm::GetEntry(int index) const {
    return index >= 0 && index < m_count ? &m_entries[index] : nullptr;
}

void CComm::SetModemInitString(const char* text) {
    std::size_t n = std::strlen(text);
    if (n > std::size_t(kModemInitMax)) n = kModemInitMax;
    std::memcpy(m_modemInit, text, n);
    m_modemInit[n] = '\r';
    m_modemInit[n + 1] = '\0';
}
