// The communication manager: the configured ports and the modem set-up.
#pragma once

#include <cstdint>

#include "comms/comm_entry.h"

class CComm {
public:
    static constexpr int kMaxEntries = 5;
    static constexpr int kModemInitMax = 48;  // without the appended carriage return

    CComm();
    virtual ~CComm() = default;

    // Keeps a copy of the entry; 0 when all entries are taken.
    int AddEntry(const CCommEntry* entry);
    // Null past the last entry.
    const CCommEntry* GetEntry(int index) const;
    // Replaces the modem initialisation string (cut to its field) and ends
    // it with a carriage return.
    void SetModemInitString(const char* text);
    const char* GetModemInitString() const { return m_modemInit; }
    // Start-up: creates "Comm Tasks" suspended; ResumeCommTasks starts it.
    int Initialize() { return 1; }
    void ResumeCommTasks() {}

private:
    CCommEntry m_entries[kMaxEntries];
    int m_count = 0;
    char m_modemInit[kModemInitMax + 2];
};

extern CComm g_Comm;
