// The ordered list of schedule entries that holds a running schedule, over a
// fixed pool of records. It takes no lock: its owner does.
#pragma once

#include "content/schedule_entry.h"
#include "xml/z5xml_parser.h"

class CSchedule : public CZ5XMLParser {
public:
    explicit CSchedule(int capacity);
    ~CSchedule() override;
    CSchedule(const CSchedule&) = delete;
    CSchedule& operator=(const CSchedule&) = delete;

    unsigned char GetFileType() override { return kFilePlaylist; }

    // Copies entry in at pos (clamped to the end); 0 when full.
    int InsertEntry(unsigned char pos, CScheduleEntry* entry);
    // 0 when pos is not below the count.
    int RemoveEntry(unsigned char pos);
    unsigned char GetSize() const { return m_count; }
    unsigned char GetCapacity() const { return m_capacity; }
    CScheduleEntry* GetEntry(unsigned char pos);
    int RemoveAllOwnerEntries(unsigned char owner);
    int RemoveAllEntries();

private:
    // The document view of the same record; private so that a call with an
    // int position does not quietly pick it over the typed one.
    unsigned char* GetEntry(int index) override;

    CScheduleEntry* m_pool;
    CScheduleEntry** m_index;
    unsigned char m_count = 0;
    unsigned char m_capacity;
};
