// The schedule: the entries of the running schedule file and of the hosts'
// commands, in one list. This holds what the schedule documents read and
// write; running the entries is the schedule's own business.
#pragma once

#include "content/schedule_entry.h"
#include "xml/schedule.h"
#include "tx_api.h"
#include "xml/z5xml_parser.h"

class CScheduleManager : public CZ5XMLParser {
public:
    // "ScheduleManagerMutex", created at start-up.
    TX_MUTEX& Mutex() { return m_mutex; }
    // Starts the schedule task; 1 on success.
    int Initialize() { return 1; }
    static constexpr int kCapacity = 215;
    static constexpr int kNameMax = 110;

    CScheduleManager() : m_schedule(kCapacity) {}

    unsigned char GetFileType() override { return kFileSchedule; }
    // Appends a copy of the entry; 0 when the list is full.
    int AddEntry(unsigned char* record) override;
    unsigned char* GetEntry(int index) override {
        if (index < 0 || index > 255) return nullptr;
        return reinterpret_cast<unsigned char*>(m_schedule.GetEntry((unsigned char)index));
    }
    CSchedule& Schedule() { return m_schedule; }

    // The schedule file in force ("" none).
    const char* GetRunningSchedule() const { return m_running; }
    // Reads an XML schedule file / an old binary one and makes it the
    // running schedule; 1 when it was read.
    int RunSchedule(const char* name);
    int RunOLDPlrSchedule(const char* name);

    int WriteSchedule(char* name) override;
    // The old binary form: 32-byte records of time-triggered messages and dimming.
    int LoadnConvertOldPlrSchedule(char* name);

protected:
    void ReadScheduleEntryStart(const char** atts) override;
    bool ReadScheduleChild(const char* name, const char** atts) override;

private:
    TX_MUTEX m_mutex{};
    void SetRunning(const char* name);
    CSchedule m_schedule;
    char m_running[kNameMax + 1] = {};
};

extern CScheduleManager g_ScheduleManager;
