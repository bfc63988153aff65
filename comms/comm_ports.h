// The table of configured ports and the modem's command string: what
// CONFIG.XML gives the communication manager. A plain value: the
// configuration tests copy and reset it.
#pragma once

#include <cstdint>

#include "comms/comm_entry.h"

class CCommPorts {
public:
    static constexpr int kMaxEntries = 5;
    static constexpr int kModemInitMax = 48;  // without the appended carriage return
    static constexpr uint32_t kSerial1Baud = 115200;
    static constexpr uint32_t kSerial2Baud = 19200;
    static constexpr uint16_t kCommandTcpPort = 3001;

    // Serial 1 (command protocol, 115200), serial 2 (real-time data,
    // 19200), TCP 3001 (command protocol).
    CCommPorts();

    // A PORT of CONFIG.XML: serial 1 (direct or modem), direct serial 2 and
    // TCP 3001 overwrite their default entries, anything else is appended.
    // False when the table is full and the entry was dropped.
    bool AddEntry(const CCommEntry* entry);
    // Null past the last entry.
    const CCommEntry* GetEntry(int index) const;
    CCommEntry* Entry(int index) { return index >= 0 && index < m_count ? &m_entries[index] : nullptr; }
    int Count() const { return m_count; }
    // Replaces the modem command string (cut to its field) and ends it
    // with a carriage return.
    void SetModemInitString(const char* text);
    const char* GetModemInitString() const { return m_modemInit; }

private:
    CCommEntry m_entries[kMaxEntries];
    int m_count = 0;
    char m_modemInit[kModemInitMax + 2];
};
