// What the communications reach above themselves: for the sign command
// protocol's playlist, display, schedule and data commands, the console's
// playlist command and the port set-up, the display engine, the playlist
// and schedule managers, SYSTEM.XML and CONFIG.XML, the light sensor, the
// clock and the SD card. The default stands alone (an empty sign: no
// playlist, no schedule, no card, nothing on display); the system gives the
// application layers its own, tests theirs.
#pragma once

#include <cstddef>
#include <cstdint>

class CCalibrate;

// One playlist entry as the console lists it.
struct PlaylistRow {
    const char* name;
    long id, fill, maxPlays, owner, flags, rotate, playCount;
};
using PlaylistRowPrinter = void (*)(const PlaylistRow& row);

class CCommandOutlets {
public:
    virtual ~CCommandOutlets() = default;

    // ---- display ----
    // The display is in its flash clean-up mode: the commands wait.
    virtual bool Busy() { return false; }
    virtual uint8_t DisplayMode() { return 0; }
    virtual void SetDisplayMode(uint8_t /*mode*/, uint8_t /*parameter*/, uint8_t /*source*/) {}
    // 0 shown, 1 no message, 2 no such frame.
    virtual int SelectFrame(uint16_t /*frame*/, uint8_t /*mode*/, const char* /*name*/) { return 1; }
    // The message on display ("" when none), its entry ID and frame number.
    virtual const char* RunningMessage(uint32_t* /*id*/, uint32_t* /*frame*/) { return ""; }
    // Real-time data was written at once: the display refreshes its fields.
    virtual void DataChanged() {}
    virtual void SignSize(uint32_t* rows, uint32_t* columns) { *rows = *columns = 0; }
    // The cursor is drawn afresh at the next step.
    virtual void RedrawCursor() {}
    virtual uint8_t CalibrationStep() { return 0; }
    virtual void SetCalibrationStep(uint8_t /*step*/) {}
    virtual void WriteManualCalData(uint8_t /*a*/, uint8_t /*b*/, uint8_t /*c*/) {}
    virtual CCalibrate& Calibration();
    // An entry in the event log.
    virtual void Log(uint8_t /*type*/, const char* /*text*/) {}
    // Restarts the sign once the reply has gone (the board's never returns).
    virtual void Reset(uint8_t code);

    // ---- playlist ----
    // The ID of an entry of exactly this name, 0 when none.
    virtual uint32_t FindPlaylistEntry(const char* /*name*/) { return 0; }
    // The new entry's ID; 0 with *full set when the playlist had no room.
    virtual uint32_t InsertPlaylistEntry(const char* /*name*/, uint8_t /*flags*/, uint8_t /*owner*/, uint8_t /*fill*/,
                                         uint8_t /*mode*/, uint8_t /*index*/, uint8_t /*maximumPlays*/,
                                         uint8_t /*rotateInterval*/, uint32_t /*duration*/, bool* full) {
        *full = false;
        return 0;
    }
    // Removes the entry whose name and ID both match; deleteFile: its file
    // goes too, by the playlist's rule. False when there was none.
    virtual bool RemovePlaylistEntry(const char* /*name*/, uint32_t /*id*/, bool /*deleteFile*/) { return false; }
    virtual bool MovePlaylistEntry(const char* /*name*/, uint32_t /*id*/, uint8_t /*position*/) { return false; }
    virtual void ClearPlaylist() {}
    // The console's: a new entry with the playlist's defaults, shown at once;
    // the removal of every entry of the name; each entry in order, all under
    // one hold of the playlist.
    virtual void AddPlaylistEntry(const char* /*name*/) {}
    virtual void RemovePlaylistEntries(const char* /*name*/) {}
    virtual void ListPlaylist(PlaylistRowPrinter /*print*/) {}

    // ---- schedule, SYSTEM.XML and CONFIG.XML ----
    virtual bool ScheduleRunning() { return false; }
    // The running schedule's name ("" when none).
    virtual const char* RunningSchedule() { return ""; }
    virtual bool RunSchedule(const char* /*name*/) { return false; }
    virtual bool StopSchedule() { return true; }
    virtual void WriteSystemFile() {}
    virtual void WriteConfigFile() {}

    // ---- brightness and clock ----
    // A manual level is a percentage of the configured range; false when refused.
    virtual bool SetDimming(bool /*automatic*/, uint8_t /*level*/) { return false; }
    virtual uint8_t ClockSource() { return 1; }
    virtual void SetGMTime(int64_t /*seconds*/) {}

    // ---- SD card ----
    virtual bool CardPresent() { return false; }
    virtual void FlushCard() {}
    // The file into buffer; its length, -1 when missing, -2 when beyond max.
    virtual long CardRead(const char* /*name*/, uint8_t* /*buffer*/, size_t /*max*/) { return -1; }
    // True when the card was formatted.
    virtual bool FormatCard() { return false; }
};

// The system's outlets when the image holds the global objects; null (the
// stand-alone ones) otherwise.
CCommandOutlets* BoardCommandOutlets();
// `given`, else the system's, else the stand-alone ones.
CCommandOutlets* ResolveCommandOutlets(CCommandOutlets* given);
