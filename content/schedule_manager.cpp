/*
 * Runs the timed and triggered actions of the system. A timer callback sets an event flag; the
 * schedule thread wakes on it and calls CheckSchedule, which advances the tick counters and, for
 * each entry, lets IsActive judge the trigger and Act do the work. An entry's latch records what
 * the present activation has already done. The built-in jobs have owner 1 and run with or without
 * a schedule; entries of owner 0 run only between Run and StopSchedule, which also takes the
 * schedule's messages out of the playlist.
 */
#include "content/schedule_manager.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "content/mutex_guard.h"
#include "content/playlist_manager.h"
#include "platform/byte_pool.h"
#include "xml/doc_writer.h"

namespace {

constexpr uint8_t kLogStart = 4;
constexpr uint8_t kLogStop = 5;
constexpr uint8_t kLogValue = 10;
constexpr uint8_t kLogRtos = 11;
constexpr ULONG kTickFlag = 0x1;

// BLR: the playlist was emptied in this activation, the insertion is pending.
constexpr uint8_t kLatchEmptied = 2;

bool CounterNumberValid(uint8_t n) { return n >= 1 && n <= CContentOutlets::kCounters; }

CScheduleEntry BuiltIn(uint8_t action, uint32_t period) {
    CScheduleEntry e;
    e.action = action;
    e.trigger = kTrigFrequency;
    // Owner 1 keeps the entry through RemoveAllOwnerEntries(0) and lets it run without a loaded
    // schedule.
    e.owner = 1;
    e.value = period;
    return e;
}

CScheduleEntry BuiltInPoll(uint8_t kind, uint32_t id, uint32_t period) {
    CScheduleEntry e = BuiltIn(kActPoll, period);
    e.pollDevice = kind;
    e.pollAddress = id;
    return e;
}

}  // namespace

void CScheduleManager::Lock() { tx_mutex_get(&m_mutex, TX_WAIT_FOREVER); }
void CScheduleManager::Unlock() { tx_mutex_put(&m_mutex); }

int CScheduleManager::AddEntry(unsigned char* record) {
    if (!record) return 0;
    CMutexGuard g(m_mutex);
    return m_schedule.InsertEntry(255, reinterpret_cast<CScheduleEntry*>(record));
}

int CScheduleManager::RemoveEntry(unsigned char pos) {
    CMutexGuard g(m_mutex);
    return m_schedule.RemoveEntry(pos);
}

// ---- start-up ----

void CScheduleManager::AddBuiltIns() {
    // Periods in half-seconds.
    CScheduleEntry table[] = {
        BuiltInPoll(1, 0x42101, 10),    BuiltInPoll(2, 0x42002, 10),     BuiltInPoll(3, 0x42801, 20),
        BuiltInPoll(4, 0x42901, 10),    BuiltIn(kActOverTemperature, 2), BuiltIn(kActLightReading, 10),
        BuiltIn(kActPhyPoll, 3),        BuiltIn(kActSdFlush, 40),        BuiltIn(kActClockSync, 600),
        BuiltIn(kActSensorStatus, 600),
    };
    for (CScheduleEntry& e : table) AddEntry(reinterpret_cast<unsigned char*>(&e));
    if (m_out->RouterCheckSet()) {
        // 28800 half-seconds are 4 hours.
        CScheduleEntry e = BuiltIn(kActRouterCheck, 28800);
        AddEntry(reinterpret_cast<unsigned char*>(&e));
    }
    if (m_out->SntpSet()) {
        CScheduleEntry e = BuiltIn(kActSntp, 1);
        AddEntry(reinterpret_cast<unsigned char*>(&e));
    }
}

int CScheduleManager::Initialize() {
    // Takes the schedule mutex through AddEntry, so that must exist by now. The jobs are in place
    // before the thread starts.
    AddBuiltIns();
    auto failed = [this](const char* what) {
        m_out->Log(kLogRtos, what);
        return 0;
    };
    // The flags come first because both the thread and the timer use them.
    if (tx_event_flags_create(&m_events, const_cast<CHAR*>("SCHEDULE_EVENT_FLAGS")) != TX_SUCCESS)
        return failed("tx_event_flags_create SCHEDULE ERROR");
    // The stack stays allocated for the life of the system.
    if (tx_byte_allocate(&g_BytePool, &m_stack, kStackSize, TX_NO_WAIT) != TX_SUCCESS)
        return failed("tx_byte_allocate SCHEDULE ERROR");
    // The object's address travels as a ULONG, which must be wide enough for a pointer.
    if (tx_thread_create(&m_thread, const_cast<CHAR*>("Schedule Task"), ScheduleThreadProc, ULONG(this), m_stack,
                         kStackSize, kPriority, kPriority, TX_NO_TIME_SLICE, TX_AUTO_START) != TX_SUCCESS)
        return failed("tx_thread_create SCHEDULE ERROR");
    // The timer hands the callback this object, so that it needs no global.
    if (tx_timer_create(&m_timer, const_cast<CHAR*>("Schedule Timer"), schedule_timer_expiration_callback, ULONG(this),
                        kTimerTicks, kTimerTicks, TX_AUTO_ACTIVATE) != TX_SUCCESS)
        return failed("tx_timer_create SCHEDULE ERROR");
    return 1;
}

void CScheduleManager::ScheduleThreadProc(ULONG self) {
    CScheduleManager& m = *reinterpret_cast<CScheduleManager*>(self);
    m.m_out->StartClock();
    m.m_out->StartCan();
    m.m_out->Poll(2, 0x42002);
    m.m_out->Poll(1, 0x42101);
    m.m_out->ReadDirectLight();
    for (;;) {
        ULONG got = 0;
        // Ticks that arrive while CheckSchedule runs merge into one flag, so m_ticks counts
        // passes, not timer expirations. Any error ends the thread.
        if (tx_event_flags_get(&m.m_events, kTickFlag, TX_AND_CLEAR, &got, TX_WAIT_FOREVER) != TX_SUCCESS) return;
        m.CheckSchedule();
    }
}

// Runs in the timer's context, which must not wait for the mutex, so it only wakes the thread.
void CScheduleManager::schedule_timer_expiration_callback(ULONG self) {
    tx_event_flags_set(&reinterpret_cast<CScheduleManager*>(self)->m_events, kTickFlag, TX_OR);
}

// ---- running a schedule ----

void CScheduleManager::SetRunning(const char* name) { xmltext::CopyField(m_running, sizeof m_running, name); }

int CScheduleManager::Run(const char* name, bool old) {
    if (!name || !name[0]) return 0;
    CMutexGuard g(m_mutex);
    std::string file(name);  // the caller's text may be the name StopSchedule clears
    // The old schedule goes before the new file is read, as both use owner 0. If the read fails,
    // no schedule runs.
    StopSchedule();
    int read = old ? LoadnConvertOldPlrSchedule(file.data()) : FromFile(file.data());
    if (read != 1) {
        // A schedule read in part does not run.
        m_schedule.RemoveAllOwnerEntries(0);
        return 0;
    }
    SetRunning(file.c_str());
    m_isRunning = 1;
    m_out->Log(kLogStart, m_running);
    return 1;
}

int CScheduleManager::RunSchedule(const char* name) { return Run(name, false); }
int CScheduleManager::RunOLDPlrSchedule(const char* name) { return Run(name, true); }

int CScheduleManager::StopSchedule() {
    CMutexGuard g(m_mutex);
    m_isRunning = 0;
    if (m_running[0]) m_out->Log(kLogStop, m_running);
    m_running[0] = '\0';
    m_schedule.RemoveAllOwnerEntries(0);
    // The schedule mutex is held while the playlist's is taken, here and in Act. Code that holds
    // the playlist mutex must not wait for the schedule's, or two threads could block each other.
    g_PlaylistManager.RemoveOwnerEntries(1);
    return 1;
}

// ---- checking ----

void CScheduleManager::CheckSchedule() {
    CMutexGuard g(m_mutex);
    struct tm now = {};
    m_out->LocalTime(&now);
    NightlyCleanUp(now);

    // Counted before the entries are checked; a period of 10 is due at ticks 10, 20 and 30.
    m_ticks++;
    // m_idle is the number of passes in a row without a received frame; it stops at its maximum,
    // because a wrap would end a timeout that still holds.
    if (m_out->TakeDataReceived())
        m_idle = 0;
    else if (m_idle < UINT32_MAX)
        m_idle++;

    for (unsigned char pos = 0; pos < m_schedule.GetSize();) {
        CScheduleEntry* e = m_schedule.GetEntry(pos);
        CheckScheduleEntry(pos, e, now);
        // An entry that removed itself leaves the next one at its position.
        if (m_schedule.GetEntry(pos) == e) pos++;
    }
}

void CScheduleManager::NightlyCleanUp(const struct tm& now) {
    // Open from 02:05:00 to 02:05:03, so a slightly late pass still meets it; more than one pass
    // may.
    if (now.tm_hour != 2 || now.tm_min != 5 || now.tm_sec > 3) return;
    m_out->EnableWatchdog(0);
    uint64_t freeBytes = 0, deadBytes = 0;
    // Both limits must be passed: 1500000 free with 600000 dead is crowded, with 400000 dead it is
    // not. Unknown figures count as not crowded.
    bool crowded = m_out->FlashSpace(&freeBytes, &deadBytes) && freeBytes < 2000000 && deadBytes > 500000;
    if (crowded || m_out->FlashFillFigure() > 1000) m_out->SetDisplayMode(3);
    m_out->EnableWatchdog(255);
}

// Compares whole minutes with both ends included: 08:00 to 17:30 is 480 to 1050, so 17:30:59 still
// counts. The start must not be later than the stop.
bool CScheduleManager::CheckTime(const struct tm& now, const CScheduleEntry& e) {
    int minute = now.tm_hour * 60 + now.tm_min;
    int start = e.time.startHour * 60 + e.time.startMinute;
    int end = e.time.stopHour * 60 + e.time.stopMinute;
    return start <= minute && minute <= end;
}

bool CScheduleManager::CheckDate(const struct tm& now, const CScheduleEntry& e) {
    const CScheduleEntry::Time& t = e.time;
    int y = now.tm_year, m = now.tm_mon, d = now.tm_mday;
    if (y < t.startYear || y > t.stopYear) return false;
    // The month limits bind only in the first and last year, the day limits only in the first and
    // last month. From 20 November of year 123 to 10 February of year 124, 15 December passes:
    // month 11 is not below 10, and the day is not compared.
    if (t.startYear == t.stopYear) {
        if (m < t.startMonth || m > t.stopMonth) return false;
    } else if (y == t.startYear) {
        if (m < t.startMonth) return false;
    } else if (y == t.stopYear) {
        if (m > t.stopMonth) return false;
    }
    if (y == t.startYear && m == t.startMonth && d < t.startDay) return false;
    if (y == t.stopYear && m == t.stopMonth && d > t.stopDay) return false;
    return true;
}

bool CScheduleManager::CheckMasks(const struct tm& now, const CScheduleEntry& e) {
    const CScheduleEntry::Time& t = e.time;
    if (now.tm_wday < 0 || now.tm_wday > 6 || now.tm_mday < 1 || now.tm_mday > 31 || now.tm_mon < 0 || now.tm_mon > 11)
        return false;
    // Bit 0 is Sunday, day 1 and January. Wednesday 15 March needs bit 3, bit 14 and bit 2; a mask
    // of 0 never matches.
    return (t.weekdays >> now.tm_wday & 1u) && (t.days >> (now.tm_mday - 1) & 1u) && (t.months >> now.tm_mon & 1u);
}

bool CScheduleManager::IsActive(const CScheduleEntry& e, const struct tm& now) {
    switch (e.trigger) {
        case kTrigTime: return CheckTime(now, e) && CheckDate(now, e) && CheckMasks(now, e);
        case kTrigInput: {
            if (e.inPort < 1 || e.inPort > 32) return false;
            unsigned state = m_out->CounterRunningMask() >> (e.inPort - 1) & 1u;
            // Limits 1 and 1 ask for a set bit, 0 and 0 for a clear one; low 0 with high 1 accepts
            // both.
            return e.inLow <= state && state <= e.inHigh;
        }
        case kTrigFrequency: return e.value != 0 && m_ticks % e.value == 0;
        case kTrigCounter: return CounterNumberValid(e.compareCounter) && m_out->CounterFinished(e.compareCounter);
        case kTrigAlways: return true;
        // A value of 20 is active from the 20th pass without a frame until one arrives; 0 is
        // active at every pass.
        case kTrigTimeout: return m_idle >= e.value;
        default: return false;
    }
}

void CScheduleManager::CheckScheduleEntry(unsigned char pos, CScheduleEntry* e, const struct tm& now) {
    if (!e) return;
    if (e->owner == 0 && !m_isRunning) return;
    Act(pos, *e, IsActive(*e, now));
}

void CScheduleManager::InsertMessage(CScheduleEntry& e) {
    uint8_t error = 0;
    // Owner 1 is what StopSchedule removes by, and the ID returned lets RemoveMessage take out
    // this entry and not another of the same name.
    uint32_t id = g_PlaylistManager.InsertEntry(e.name, e.messageFlags, 1, e.fill, e.positionMode, e.index, e.maxPlays,
                                                e.rotate, e.duration, &error);
    // A failed insertion keeps the latch clear (or pending) and is tried again.
    if (id) {
        e.playlistId = id;
        e.latch = 1;
    }
}

void CScheduleManager::RemoveMessage(CScheduleEntry& e) {
    bool inserted = e.latch == 1;
    e.latch = 0;
    // A frequency trigger above 1 is active for a single tick, so its message stays in the
    // playlist until its plays or time run out or the schedule stops.
    if (inserted && e.trigger != kTrigFrequency) g_PlaylistManager.RemoveEntry(e.name, e.playlistId, true);
}

void CScheduleManager::Act(unsigned char pos, CScheduleEntry& e, bool active) {
    bool counterOk = CounterNumberValid(e.counter);
    switch (e.action) {
        case kActMessage:
            if (active && !e.latch)
                InsertMessage(e);
            else if (!active && e.latch)
                RemoveMessage(e);
            break;
        case kActBlankRemove:
            // Latch 0 empties and inserts, kLatchEmptied only inserts, and 1 does nothing more
            // until the trigger ends.
            if (active && e.latch != 1) {
                // The playlist is emptied once per activation; a message that
                // cannot be inserted yet is retried without emptying it again.
                if (e.latch != kLatchEmptied) {
                    g_PlaylistManager.RemoveAllEntries();
                    e.latch = kLatchEmptied;
                }
                InsertMessage(e);
            } else if (!active && e.latch) {
                RemoveMessage(e);
            }
            break;
        case kActDim:
        case kActOut:
        case kActBlankAll:
            if (active && !e.latch) {
                if (e.action == kActDim) m_out->SetDimming(e.dimMode != 0, e.dimValue);
                if (e.action == kActBlankAll) g_PlaylistManager.RemoveAllEntries();
                e.latch = 1;
            } else if (!active) {
                e.latch = 0;
            }
            break;
        case kActStandby:
            if (active && !e.latch) {
                m_out->SetDisplayMode(1);
                e.latch = 1;
            } else if (!active && e.latch) {
                // Reached only by an entry that set mode 1 itself, so idle standby entries do not
                // touch the display.
                m_out->SetDisplayMode(0);
                e.latch = 0;
            }
            break;
        case kActPoll:
            // No latch: the poll repeats at every active tick, so the trigger sets the rate.
            if (active) m_out->Poll(e.pollDevice, e.pollAddress);
            break;
        case kActLog:
            if (active && e.logVariable <= 1) {
                char text[32];
                if (e.logVariable == 0)
                    std::snprintf(text, sizeof text, "%s:%i", "TEMP", m_out->Temperature());
                else
                    std::snprintf(text, sizeof text, "%s:%i", "LIGHT", m_out->LightLevel());
                m_out->Log(kLogValue, text);
            }
            break;
        case kActCounterInc:
            if (active && counterOk) {
                // A periodic counter catches up after a restart on its first run.
                if (e.trigger == kTrigFrequency && !e.latch) {
                    m_out->CounterInit(e.counter);
                    e.latch = 1;
                }
                m_out->CounterIncrement(e.counter);
            }
            break;
        case kActCounterStart:
            if (active && counterOk) m_out->CounterStart(e.counter, (e.counterOptions & 1) != 0);
            break;
        case kActCounterStop:
            if (active && counterOk) m_out->CounterStop(e.counter);
            break;
        case kActCounterSet:
            if (active && counterOk && !e.latch) {
                // The stored values are unsigned but carry signed numbers: an increment of
                // 0xFFFFFFFF is passed as -1.
                m_out->CounterSet(e.counter, int32_t(e.counterIncrement), int32_t(e.counterStart),
                                  int32_t(e.counterStop), e.counterOptions, e.counterRtdField);
                e.latch = 1;  // never cleared: a counter is set once per schedule run
            }
            break;
        case kActOverTemperature:
            if (active) m_out->CheckThreshold(int16_t(m_out->BoardTemperature()), int16_t(m_out->Temperature()));
            break;
        case kActLightReading:
            if (active) m_out->ReadDirectLight();
            break;
        case kActPhyPoll:
            // Kept for the router check and SNTP jobs, which are skipped while the link is down.
            if (active) m_linkUp = m_out->PollPhy() ? 1 : 0;
            break;
        // The network jobs run under the schedule mutex: the list stays as it
        // is while they wait on the network.
        case kActRouterCheck:
            if (active && m_linkUp) m_out->RouterCheck();
            break;
        case kActSntp:
            if (active && m_linkUp) m_out->SntpPoll();
            break;
        case kActSdFlush:
            if (active) m_out->FlushCard();
            break;
        case kActClockSync:
            if (active) m_out->SyncClock();
            break;
        case kActSensorStatus:
            if (active) m_out->UpdateSensorConnections();
            break;
        case kActDhcpRefresh:
            if (active) {
                m_out->DhcpRefresh();
                // Must be the last use of the entry, since e may no longer refer to it afterwards;
                // CheckSchedule sees the change and keeps its position.
                m_schedule.RemoveEntry(pos);  // runs once
            }
            break;
        default: break;
    }
}
