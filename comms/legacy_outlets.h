// What the legacy commands reach above the communications: the display, the
// playlist, the schedule, the status and system documents and CONFIG.XML.
// The default stands alone (nothing on display, an empty playlist, no
// schedule); the system gives the application layers its own, tests theirs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A counter set up by the legacy set-counter command, as the schedule is to
// run it.
struct LegacyCounterSetup {
    enum EndAction : uint8_t { kNothing = 0, kClearPlaylist = 1, kMessage = 2, kReplacePlaylist = 3 };
    uint8_t counter = 1;  // 1-3
    int32_t step = 0;     // negative when counting down
    uint32_t start = 0, end = 0;
    uint8_t format = 0;     // format flags
    uint16_t field = 0;     // real-time-data field index
    uint16_t interval = 0;  // seconds between increments
    uint8_t endAction = kNothing;
    std::string message;  // the end action's message file
};

class CLegacyOutlets {
public:
    virtual ~CLegacyOutlets() = default;

    // The display is in its flash clean-up mode: the transfers wait.
    virtual bool Busy() { return false; }
    // ---- what the status reply reports ----
    virtual std::string SignName() { return ""; }
    // The message file on display, "" when none.
    virtual std::string ShownMessageName() { return ""; }
    // The file a host is sending now, "" once it is stored or given up: with
    // no card, the display does not show a message of that name meanwhile.
    virtual void ReceivingFile(const char* /*name*/) {}
    virtual uint16_t SignHeight() { return 0; }
    virtual uint16_t SignWidth() { return 0; }

    // ---- display ----
    virtual void SetDisplayMode(uint8_t /*mode*/, uint8_t /*parameter*/, uint8_t /*source*/) {}
    // The playlist changed under the shown message, whose file goes when
    // the display moves on.
    virtual void DeferShownFileDeletion() {}
    // Restarts the sign (the reset command's reply has gone).
    virtual void Restart();

    // ---- playlist ----
    virtual std::vector<std::string> PlaylistNames() { return {}; }
    // Inserts a message as the legacy run command does; false when refused.
    virtual bool InsertMessage(const std::string& /*name*/, uint8_t /*positionMode*/, uint8_t /*maximumPlays*/) {
        return false;
    }
    // Every entry of that name, telling the display; false when none.
    virtual bool RemoveMessage(const std::string& /*name*/) { return false; }
    virtual void ClearPlaylist() {}

    // ---- schedule ----
    virtual bool ScheduleRunning() { return false; }
    virtual std::string RunningSchedule() { return ""; }
    virtual bool RunOldSchedule(const std::string& /*name*/) { return false; }
    virtual bool StopSchedule() { return true; }
    // Replaces the counter's schedule entries by those of the set-up.
    virtual void SetCounterSchedule(const LegacyCounterSetup& /*setup*/) {}

    // ---- documents ----
    virtual void WriteSystemFile() {}
    // CONFIG.XML anew from the live settings.
    virtual void WriteConfigFile() {}
    // Off while a received file is added to flash in one go.
    virtual void EnableWatchdog(int value);
};

// The system's outlets when the image holds the global objects; null (the
// stand-alone ones) otherwise.
CLegacyOutlets* BoardLegacyOutlets();
