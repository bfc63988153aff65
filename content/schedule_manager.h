// The schedule: timed and conditional actions of the running schedule file
// and the system's own periodic housekeeping, in one list that the "Schedule
// Task" checks twice a second under "ScheduleManagerMutex". Playlist actions
// take the playlist's mutex inside this one, never the other way round.
#pragma once

#include <cstdint>
#include <ctime>

#include "content/outlets.h"
#include "content/schedule_entry.h"
#include "tx_api.h"
#include "xml/schedule.h"
#include "xml/z5xml_parser.h"

class CScheduleManager : public CZ5XMLParser {
public:
    static constexpr int kCapacity = 215;
    static constexpr int kNameMax = 110;
    static constexpr ULONG kStackSize = 2048;
    static constexpr UINT kPriority = 11;
    static constexpr ULONG kTimerTicks = 50;
    static constexpr ULONG kTimerInput = 12345;

    CScheduleManager() : m_schedule(kCapacity) {}

    // "ScheduleManagerMutex", created at start-up.
    TX_MUTEX& Mutex() { return m_mutex; }
    void Lock();
    void Unlock();
    void SetOutlets(CContentOutlets* outlets) { m_out = outlets ? outlets : &SystemOutlets(); }

    // Adds the built-in entries and starts the schedule task and its timer;
    // 1, or 0 after a kernel error (logged).
    int Initialize();
    static void ScheduleThreadProc(ULONG self);
    static void schedule_timer_expiration_callback(ULONG self);

    unsigned char GetFileType() override { return kFileSchedule; }
    // Appends a copy of the entry; 0 when the list is full.
    int AddEntry(unsigned char* record) override;
    unsigned char* GetEntry(int index) override {
        if (index < 0 || index > 255) return nullptr;
        return reinterpret_cast<unsigned char*>(m_schedule.GetEntry((unsigned char)index));
    }
    int RemoveEntry(unsigned char pos);
    CSchedule& Schedule() { return m_schedule; }

    // The schedule file in force ("" none).
    const char* GetRunningSchedule() const { return m_running; }
    bool IsRunning() const { return m_isRunning != 0; }
    // Reads an XML schedule file / an old binary one and makes it the
    // running schedule; 1 when it was read, 0 (nothing running) when not.
    int RunSchedule(const char* name);
    int RunOLDPlrSchedule(const char* name);
    // Removes the running schedule's entries and what it put in the
    // playlist; the built-in entries stay. 1.
    int StopSchedule();

    // One pass over the list (the schedule task's, every half-second).
    void CheckSchedule();
    void CheckScheduleEntry(unsigned char pos, CScheduleEntry* entry, const struct tm& now);
    // TIME windows do not cross midnight: the minute of the day lies within
    // start and end, both included.
    static bool CheckTime(const struct tm& now, const CScheduleEntry& entry);
    static bool CheckDate(const struct tm& now, const CScheduleEntry& entry);
    static bool CheckMasks(const struct tm& now, const CScheduleEntry& entry);

    uint32_t GetTickCounter() const { return m_ticks; }
    uint32_t GetIdleCounter() const { return m_idle; }
    bool NetworkLinkUp() const { return m_linkUp != 0; }

    int WriteSchedule(char* name) override;
    // The old binary form: 32-byte records of time-triggered messages and dimming.
    int LoadnConvertOldPlrSchedule(char* name);

protected:
    void ReadScheduleEntryStart(const char** atts) override;
    bool ReadScheduleChild(const char* name, const char** atts) override;

private:
    void AddBuiltIns();
    bool IsActive(const CScheduleEntry& e, const struct tm& now);
    // Runs one action; the DHCP refresh then removes its entry from the list.
    void Act(unsigned char pos, CScheduleEntry& e, bool active);
    void InsertMessage(CScheduleEntry& e);
    void RemoveMessage(CScheduleEntry& e);
    void NightlyCleanUp(const struct tm& now);
    int Run(const char* name, bool old);
    void SetRunning(const char* name);

    TX_MUTEX m_mutex{};
    uint8_t m_linkUp = 0;
    TX_EVENT_FLAGS_GROUP m_events{};
    TX_THREAD m_thread{};
    TX_TIMER m_timer{};
    void* m_stack = nullptr;
    uint8_t m_isRunning = 0;
    char m_running[kNameMax + 1] = {};
    uint32_t m_ticks = 0;
    // Half-seconds since the data link last received a frame; saturates.
    uint32_t m_idle = 0;
    CSchedule m_schedule;
    CContentOutlets* m_out = &SystemOutlets();
};

extern CScheduleManager g_ScheduleManager;
