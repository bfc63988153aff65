// What a file transfer needs of the layers above the communications: the
// display, the playlist, the schedule, the generated documents and the
// restart. The default stands alone (no card, nothing on display, no
// schedule); the system gives the application layers its own, tests theirs.
#pragma once

#include <cstddef>
#include <cstdint>

class CFileTransferOutlets {
public:
    virtual ~CFileTransferOutlets() = default;

    // The display is in its flash clean-up mode: every transfer command waits.
    virtual bool Busy() { return false; }
    virtual bool CardReady() { return false; }
    // The message file on display, "" when none.
    virtual const char* ShownMessageName() { return ""; }
    // The file a host is sending now, "" once it is stored or given up: with
    // no card, the display does not show a message of that name meanwhile.
    virtual void ReceivingFile(const char* /*name*/) {}
    // The playlist changed under the shown message; deleteFile: its file goes
    // when the display moves on.
    virtual void PlaylistChange(bool /*deleteFile*/) {}
    virtual void RemoveFromPlaylist(const char* /*name*/) {}
    virtual void LockPlaylist() {}
    virtual void UnlockPlaylist() {}
    // A host replaced PLAYLIST.XML: the playlist is read from it again.
    virtual void PlaylistReceived() {}
    virtual const char* RunningSchedule() { return ""; }
    virtual void RunSchedule(const char* /*name*/) {}
    virtual void StopSchedule() {}
    virtual void Log(uint8_t /*type*/, const char* /*text*/) {}
    // Writes DIRECTORY.XML, STATUS.XML or DIAGNOSTICS.XML anew into flash.
    virtual void WriteDocument(const char* /*name*/) {}
    // The diagnostics database's file image into buffer; its length, or -1.
    virtual long DiagnosticsImage(uint8_t* /*buffer*/, size_t /*max*/) { return -1; }
    // The live real-time data (kRealTimeDataBytes) into buffer; false when none.
    virtual bool RealTimeData(uint8_t* /*buffer*/) { return false; }
    // A received CONFIG.XML text the next start could not use whole: true
    // with why (for the log) when it is to be refused. Judged before it is
    // stored, since at start-up it is too late to keep the old one.
    virtual bool ConfigRefused(const char* /*text*/, size_t /*length*/, char* /*why*/, size_t /*whyMax*/) {
        return false;
    }
    // Off while a rename rewrites a large file in one add.
    virtual void EnableWatchdog(int value);
    // The modification time the next flash add takes.
    virtual void SetNextFlashTime(uint32_t /*time*/) {}

    // ---- the SD card (only asked while CardReady) ----
    virtual uint64_t CardFree() { return 0; }
    // Writes the whole file with the time stamp, replacing one of that name
    // only once all of it is written; false on failure.
    virtual bool CardWrite(const char* /*name*/, const uint8_t* /*data*/, size_t /*size*/, uint32_t /*time*/) {
        return false;
    }
    // The file into buffer; its length, -1 when missing, -2 when beyond max.
    virtual long CardRead(const char* /*name*/, uint8_t* /*buffer*/, size_t /*max*/) { return -1; }
    // 0 deleted, 1 not found, 2 failed.
    virtual int CardDelete(const char* /*name*/) { return 1; }
    virtual bool CardRename(const char* /*from*/, const char* /*to*/) { return false; }

    // Firmware committed: the reply has gone; wait, then restart the board.
    virtual void Restart();
};

// The system's outlets when the image holds the global objects; null (the
// stand-alone ones) otherwise.
CFileTransferOutlets* BoardFileTransferOutlets();
