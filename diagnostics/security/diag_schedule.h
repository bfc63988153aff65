// The data collector's commands from a Poll response: read commands (a value
// reported every period) and write commands (a display-status value to
// set), kept in a fixed table that a one-second countdown walks.
#pragma once

#include <cstdint>

#include "diagnostics/records/diag_schedule_entry.h"

class CDiagScheduleMngr {
public:
    static constexpr unsigned kEntries = 1000;
    virtual ~CDiagScheduleMngr() = default;

    // Copies e into the next slot; 1, or 0 when the table is full.
    int AddEntry(CDiagScheduleEntry& e);
    void AddEntry(CDiagScheduleEntry* e);
    // 1 with the slot copied into out; 0 beyond the table.
    int GetEntry(CDiagScheduleEntry& out, unsigned short index);
    CDiagScheduleEntry* GetEntry(unsigned short index);
    void ClearAllEntries();
    // Frees every read (or write) command among the slots used; the count
    // stays, so freed slots wait for the next ClearAllEntries().
    void ClearAllEntries(bool reads);
    // One second of countdown: the read commands due go into due (room for
    // kEntries indexes), their count into dueCount.
    void CheckEntries(unsigned short* due, unsigned short* dueCount);
    unsigned short Count() const { return m_count; }

private:
    CDiagScheduleEntry m_entries[kEntries];
    uint16_t m_count = 0;
};

// Fill an entry from an element's attributes (name, value, ..., null).
class CUseDiagRdCmd {
public:
    static int Use(CDiagScheduleEntry& e, const char** attributes);
};
class CUseDiagWrCmd {
public:
    static int Use(CDiagScheduleEntry& e, const char** attributes);
};
