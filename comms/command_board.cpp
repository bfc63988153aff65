// The communications' outlets on the board: the display engine, the playlist
// and schedule managers, SYSTEM.XML and CONFIG.XML, the light sensor, the
// clock and the SD card.
// Linked with the global objects (fw_globals), so it overrides the stand-alone
// entry of the images that hold them.
#include <cstring>

#include "comms/board_outlets.h"
#include "comms/command_outlets.h"
#include "content/playlist_manager.h"
#include "content/schedule_manager.h"
#include "display/z5display.h"
#include "fx_api.h"
#include "peripherals/peripheral.h"
#include "platform/sd/file_system_sd.h"
#include "platform/system_manager.h"
#include "xml/config_file.h"
#include "xml/doc_names.h"
#include "xml/log_manager.h"
#include "xml/system_file.h"

namespace {

// Forwards each outlet to a global object and keeps no state of its own, so one shared instance
// serves all callers. Where an entry has to be looked up and then used, the playlist's mutex is
// held across both steps.
class CBoardCommandOutlets : public CCommandOutlets {
public:
    bool Busy() override { return board_outlets::DisplayBusy(); }
    uint8_t DisplayMode() override { return g_Display.GetMode(); }
    void SetDisplayMode(uint8_t mode, uint8_t parameter, uint8_t source) override {
        g_Display.SetMode(mode, parameter, source);
    }
    int SelectFrame(uint16_t frame, uint8_t mode, const char* name) override {
        return g_Display.SelectFrame(frame, mode, name);
    }
    const char* RunningMessage(uint32_t* id, uint32_t* frame) override {
        const char* name = g_Display.GetCurrentMessageName(id);
        *frame = g_Display.GetFrameCounter();
        return name;
    }
    void DataChanged() override { g_Display.DataChanged(); }
    void SignSize(uint32_t* rows, uint32_t* columns) override {
        *rows = g_Display.GetSignHeight();
        *columns = g_Display.GetSignWidth();
    }
    // The cursor comes back by restarting the display's pattern.
    void RedrawCursor() override { g_Display.RestartPattern(); }
    uint8_t CalibrationStep() override { return g_Display.GetCalibrationStep(); }
    void SetCalibrationStep(uint8_t step) override { g_Display.SetCalibrationStep(step); }
    void WriteManualCalData(uint8_t a, uint8_t b, uint8_t c) override { g_Display.WriteManualCalData(a, b, c); }
    CCalibrate& Calibration() override { return g_Display.Calibration(); }
    // AddEntry takes a non-const pointer. The cast is sound only while the log leaves the text
    // unwritten, as a caller may pass a literal.
    void Log(uint8_t type, const char* text) override { g_Log.AddEntry(type, const_cast<char*>(text)); }
    void Reset(uint8_t code) override {
        // The reply is on its way out first.
        tx_thread_sleep(50);
        // Any non-zero code becomes true; the code's value itself goes no further.
        g_Display.Reset(code != 0);
    }

    // Looks through the list first and then at the rotating entry, comparing that name exactly,
    // case included. The result stays 0 when neither has it.
    uint32_t FindPlaylistEntry(const char* name) override {
        CPlaylistManager& p = g_PlaylistManager;
        p.Lock();
        uint32_t id = 0;
        int index = 0;
        if (p.InPlaylist(name, &index)) {
            // The ID is copied while the mutex is held, because the entry behind the pointer may
            // be gone once it is released.
            id = p.Entry(index)->id;
        } else if (CPlaylistEntry* r = p.Entry(CPlaylistManager::kRotating); r && std::strcmp(r->name, name) == 0) {
            id = r->id;
        }
        p.Unlock();
        return id;
    }
    uint32_t InsertPlaylistEntry(const char* name, uint8_t flags, uint8_t owner, uint8_t fill, uint8_t mode,
                                 uint8_t index, uint8_t maximumPlays, uint8_t rotateInterval, uint32_t duration,
                                 bool* full) override {
        // Starts as "no file" so that a failure which leaves the variable untouched is not
        // reported as a full playlist.
        uint8_t error = CPlaylistManager::kErrorNoFile;
        uint32_t id = g_PlaylistManager.InsertEntry(name, flags, owner, fill, mode, index, maximumPlays, rotateInterval,
                                                    duration, &error);
        *full = id == 0 && error == CPlaylistManager::kErrorFull;
        return id;
    }
    bool RemovePlaylistEntry(const char* name, uint32_t id, bool deleteFile) override {
        CPlaylistManager& p = g_PlaylistManager;
        // Found and removed under one hold of the mutex, which the removal takes again.
        p.Lock();
        bool found = false;
        // An ID of 0 must not get through to RemoveEntry: there it stands for every entry of the
        // name, as RemovePlaylistEntries uses it.
        if (id != 0) {
            CPlaylistEntry* r = p.Entry(CPlaylistManager::kRotating);
            // The rotating entry is tried first; a match there makes the loop below end before its
            // first pass. Both name and ID must agree, so a stale ID cannot take out a newer entry
            // of the same name.
            found = r && r->id == id && std::strcmp(r->name, name) == 0;
            for (int i = 0; !found && i < p.GetSize(); i++) {
                CPlaylistEntry* e = p.Entry(i);
                found = e && e->id == id && std::strcmp(e->name, name) == 0;
            }
        }
        // The short circuit keeps RemoveEntry from running without a match, and the result is true
        // only when the removal itself succeeds.
        bool removed = found && p.RemoveEntry(name, id, true, deleteFile);
        p.Unlock();
        return removed;
    }
    bool MovePlaylistEntry(const char* name, uint32_t id, uint8_t position) override {
        return g_PlaylistManager.MoveEntry(name, id, position) != 0;
    }
    void ClearPlaylist() override { g_PlaylistManager.RemoveAllEntries(); }
    void AddPlaylistEntry(const char* name) override {
        // A default-constructed entry serves as the source of the playlist's defaults, so they are
        // not repeated here and follow any change to CPlaylistEntry.
        const CPlaylistEntry fresh;
        uint8_t error = 0;
        // The caller gets no result: both the new ID and the error are dropped.
        g_PlaylistManager.InsertEntry(name, fresh.flags, fresh.owner, fresh.fill, 1, 0, fresh.maxPlays, fresh.rotate, 0,
                                      &error);
    }
    // ID 0 selects by name alone, and the file stays out of the request since no deleteFile
    // argument is given.
    void RemovePlaylistEntries(const char* name) override { g_PlaylistManager.RemoveEntry(name, 0, true); }
    // The printer runs with the mutex held, so the name pointer in a row is good only during the
    // call and must not be kept. A slow printer makes other users of the playlist wait.
    void ListPlaylist(PlaylistRowPrinter print) override {
        CPlaylistManager& p = g_PlaylistManager;
        p.Lock();
        for (int i = 0; i < p.GetSize(); i++) {
            const CPlaylistEntry* e = p.Entry(i);
            if (!e) continue;
            // The casts are needed because brace initialisation refuses narrowing, for example
            // from an unsigned 32-bit ID to a signed 32-bit long.
            print({e->name, long(e->id), long(e->fill), long(e->maxPlays), long(e->owner), long(e->flags),
                   long(e->rotate), long(e->playCount)});
        }
        p.Unlock();
    }

    bool ScheduleRunning() override { return g_ScheduleManager.IsRunning(); }
    const char* RunningSchedule() override { return g_ScheduleManager.GetRunningSchedule(); }
    bool RunSchedule(const char* name) override { return g_ScheduleManager.RunSchedule(name) != 0; }
    bool StopSchedule() override { return g_ScheduleManager.StopSchedule() != 0; }
    void WriteSystemFile() override {
        CSystemFile system;
        system.ToFile(nullptr, 0);
    }
    void WriteConfigFile() override { WriteConfigDocument(docname::kConfig); }

    bool SetDimming(bool automatic, uint8_t level) override {
        return g_Peripheral.Light().SetMode(automatic, level, false);
    }
    uint8_t ClockSource() override { return g_Peripheral.Clock().GetClockSource(); }
    void SetGMTime(int64_t seconds) override { g_Peripheral.Clock().SetGMTime(seconds); }

    bool CardPresent() override { return g_SystemManager.IsCardReady(); }
    void FlushCard() override { g_FileSystem_SD.media_flush(); }
    long CardRead(const char* name, uint8_t* buffer, size_t max) override {
        return board_outlets::ReadCardFile(name, buffer, max);
    }
    // media_format reports success as 0, which the comparison turns into true.
    bool FormatCard() override { return g_FileSystem_SD.media_format() == 0; }
};

}  // namespace

// Replaces the weak definition that returns null. The object is built at the first call and lasts
// as long as the program, so callers may keep the pointer but must not delete it.
CCommandOutlets* BoardCommandOutlets() {
    static CBoardCommandOutlets outlets;
    return &outlets;
}
