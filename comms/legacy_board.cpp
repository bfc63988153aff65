// The legacy commands' outlets on the board: the display, the playlist and
// schedule managers, the status record, SYSTEM.XML and CONFIG.XML.
// Linked with the global objects (fw_globals), so it overrides the stand-alone
// entry of the images that hold them.
#include <cstring>

#include "comms/board_outlets.h"
#include "comms/legacy_outlets.h"
#include "content/playlist_manager.h"
#include "content/schedule_manager.h"
#include "display/z5display.h"
#include "xml/config_file.h"
#include "xml/status_file.h"
#include "xml/system_file.h"

namespace {

// The schedule entries of one counter: its actions and its finish.
bool OfCounter(const CScheduleEntry& e, uint8_t counter) {
    // Actions name their counter in counter, while an entry triggered by a counter names it in
    // compareCounter. Both are tested, so replacing a set-up also takes out its finish entry,
    // whose own counter field is 0.
    bool action = e.action == kActCounterInc || e.action == kActCounterStart || e.action == kActCounterStop ||
                  e.action == kActCounterSet;
    return (action && e.counter == counter) || (e.trigger == kTrigCounter && e.compareCounter == counter);
}

// Passes each request of the legacy commands to the global managers. Names go back as strings of
// their own, so a caller's copy does not change when the display or the playlist moves on.
class CBoardLegacyOutlets : public CLegacyOutlets {
public:
    bool Busy() override { return board_outlets::DisplayBusy(); }
    std::string SignName() override { return g_StatusFile.Config().signName; }
    std::string ShownMessageName() override { return g_Display.GetCurrentMessageName(); }
    void ReceivingFile(const char* name) override { g_Display.SetReceivingFile(name); }
    uint16_t SignHeight() override { return uint16_t(g_Display.GetSignHeight()); }
    uint16_t SignWidth() override { return uint16_t(g_Display.GetSignWidth()); }

    void SetDisplayMode(uint8_t mode, uint8_t parameter, uint8_t source) override {
        g_Display.SetMode(mode, parameter, source);
    }
    // True marks the shown message's file for deletion once the display has moved on.
    void DeferShownFileDeletion() override { g_Display.PlaylistChange(true); }
    void Restart() override { g_Display.Reset(true); }

    std::vector<std::string> PlaylistNames() override {
        std::vector<std::string> names;
        // Held over the whole walk so that the size, the indexes and the entry pointers stay in
        // step. The names are copied out before the unlock, and no entry pointer leaves this
        // method.
        g_PlaylistManager.Lock();
        for (int i = 0; i < g_PlaylistManager.GetSize(); i++)
            if (CPlaylistEntry* e = g_PlaylistManager.Entry(i)) names.emplace_back(e->name);
        g_PlaylistManager.Unlock();
        return names;
    }
    bool InsertMessage(const std::string& name, uint8_t positionMode, uint8_t maximumPlays) override {
        uint8_t error = 0;
        return g_PlaylistManager.InsertEntry(name.c_str(), 0, 0, 1, positionMode, 0, maximumPlays, 0, 0, &error) != 0;
    }
    bool RemoveMessage(const std::string& name) override {
        return g_PlaylistManager.RemoveEntry(name.c_str(), 0, true) != 0;
    }
    void ClearPlaylist() override { g_PlaylistManager.RemoveAllEntries(); }

    bool ScheduleRunning() override { return g_ScheduleManager.IsRunning(); }
    std::string RunningSchedule() override { return g_ScheduleManager.GetRunningSchedule(); }
    bool RunOldSchedule(const std::string& name) override {
        // Only a result of 1 counts as started; any other value is reported as a failure.
        return g_ScheduleManager.RunOLDPlrSchedule(name.c_str()) == 1;
    }
    bool StopSchedule() override { return g_ScheduleManager.StopSchedule() == 1; }
    void SetCounterSchedule(const LegacyCounterSetup& s) override {
        // The lock spans both the removal and the additions, so that another user of the lock does
        // not find the counter's old entries gone and the new ones only partly in.
        g_ScheduleManager.Lock();
        CSchedule& list = g_ScheduleManager.Schedule();
        // Goes from the last entry down, because a removal moves the later entries up: going
        // upwards, the entry after a removed one would be skipped. On an empty list pos starts at
        // -1 and the loop does not run.
        for (int pos = int(list.GetSize()) - 1; pos >= 0; pos--) {
            CScheduleEntry* e = list.GetEntry(uint8_t(pos));
            if (e && OfCounter(*e, s.counter)) list.RemoveEntry(uint8_t(pos));
        }
        CScheduleEntry set = Entry(kActCounterSet, kTrigAlways, s.counter);
        // A negative step keeps its bits: -1 becomes 0xFFFFFFFF, and adding that in 32 bits counts
        // down by one.
        set.counterIncrement = uint32_t(s.step);
        set.counterStart = s.start;
        set.counterStop = s.end;
        set.counterOptions = s.format;
        set.counterRtdField = s.field;
        CScheduleEntry increment = Entry(kActCounterInc, kTrigFrequency, s.counter);
        // An interval of 30 seconds is stored as 60.
        increment.value = uint32_t(s.interval) * 2;  // half-seconds
        CScheduleEntry start = Entry(kActCounterStart, kTrigInput, s.counter);
        // The counter's number is also its input: counter 2 is started and stopped by input 2. The
        // start entry asks for 1 as both low and high, while the stop entry keeps the values a new
        // entry has.
        start.inPort = s.counter;
        start.inLow = start.inHigh = 1;
        CScheduleEntry stop = Entry(kActCounterStop, kTrigInput, s.counter);
        stop.inPort = s.counter;
        for (CScheduleEntry* e : {&set, &increment, &start, &stop}) g_ScheduleManager.AddEntry(Record(e));
        // The end action picks what the schedule does when the counter finishes. kNothing, or a
        // value not listed, gives 0 and adds no finish entry.
        uint8_t finish = s.endAction == LegacyCounterSetup::kClearPlaylist     ? kActBlankAll
                         : s.endAction == LegacyCounterSetup::kMessage         ? kActMessage
                         : s.endAction == LegacyCounterSetup::kReplacePlaylist ? kActBlankRemove
                                                                               : 0;
        if (finish) {
            // Counter 0 here, because this entry does not act on a counter. compareCounter ties it
            // to the one it waits for, and OfCounter finds it by that field when the counter is
            // set up again.
            CScheduleEntry end = Entry(finish, kTrigCounter, 0);
            end.compareCounter = s.counter;
            std::strncpy(end.name, s.message.c_str(), CScheduleEntry::kNameMax);
            g_ScheduleManager.AddEntry(Record(&end));
        }
        g_ScheduleManager.Unlock();
    }

    void WriteSystemFile() override {
        CSystemFile system;
        system.ToFile(nullptr, 0);
    }
    void WriteConfigFile() override {
        CCurrentConfigFile config;
        config.ToFile(nullptr, 0);
    }

private:
    // The fields common to all the entries of a set-up; the caller fills in those its action or
    // trigger needs.
    static CScheduleEntry Entry(uint8_t action, uint8_t trigger, uint8_t counter) {
        CScheduleEntry e;
        e.action = action;
        e.trigger = trigger;
        e.owner = 1;
        e.counter = counter;
        return e;
    }
    // AddEntry takes an entry as raw bytes. The entries passed are locals of SetCounterSchedule,
    // so the pointer is good only until that method returns.
    static unsigned char* Record(CScheduleEntry* e) { return reinterpret_cast<unsigned char*>(e); }
};

}  // namespace

CLegacyOutlets* BoardLegacyOutlets() {
    // Built on the first call and shared by all callers, who must not delete it.
    static CBoardLegacyOutlets outlets;
    return &outlets;
}
