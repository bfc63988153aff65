// The file transfer's outlets on the board: the display, the playlist and the
// schedule managers, the documents, the flash time source, the real-time
// data and the SD card.
// Linked with the global objects (fw_globals), so it overrides the stand-alone
// entry of the images that hold them.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "comms/board_outlets.h"
#include "comms/file_transfer.h"
#include "comms/file_transfer_outlets.h"
#include "content/playlist_manager.h"
#include "content/schedule_manager.h"
#include "diagnostics/records/notifications.h"
#include "display/z5display.h"
#include "fx_api.h"
#include "peripherals/peripheral.h"
#include "peripherals/rtd.h"
#include "platform/calendar.h"
#include "platform/sd/card_replace.h"
#include "platform/sd/file_system_sd.h"
#include "platform/system_manager.h"
#include "xml/config_layout_probe.h"
#include "xml/diagnostics_file.h"
#include "xml/directory_file.h"
#include "xml/log_manager.h"
#include "xml/status_file.h"

namespace {

class CBoardFileTransferOutlets : public CFileTransferOutlets {
public:
    bool Busy() override { return board_outlets::DisplayBusy(); }
    bool CardReady() override { return g_SystemManager.IsCardReady(); }
    const char* ShownMessageName() override { return g_Display.GetCurrentMessageName(); }
    void ReceivingFile(const char* name) override { g_Display.SetReceivingFile(name); }
    void PlaylistChange(bool deleteFile) override { g_Display.PlaylistChange(deleteFile); }
    void RemoveFromPlaylist(const char* name) override { g_PlaylistManager.RemoveEntry(name, 0, true); }
    void PlaylistReceived() override { g_PlaylistManager.Reload(); }
    void LockPlaylist() override { g_PlaylistManager.Lock(); }
    void UnlockPlaylist() override { g_PlaylistManager.Unlock(); }
    const char* RunningSchedule() override {
        return g_ScheduleManager.IsRunning() ? g_ScheduleManager.GetRunningSchedule() : "";
    }
    void RunSchedule(const char* name) override { g_ScheduleManager.RunSchedule(name); }
    void StopSchedule() override { g_ScheduleManager.StopSchedule(); }
    void Log(uint8_t type, const char* text) override { g_Log.AddEntry(type, const_cast<char*>(text)); }
    void WriteDocument(const char* name) override {
        // Through ToFile, which gives each document its own file name.
        if (std::strcmp(name, "STATUS.XML") == 0) g_StatusFile.ToFile(nullptr, 0);
        if (std::strcmp(name, "DIRECTORY.XML") == 0) g_DirectoryFile.ToFile(nullptr, 0);
        if (std::strcmp(name, "DIAGNOSTICS.XML") == 0) g_DiagnosticsFile.ToFile(nullptr, 0);
    }
    void SetNextFlashTime(uint32_t time) override { g_ExternalTimeStamp = time; }
    bool ConfigRefused(const char* text, size_t length, char* why, size_t whyMax) override {
        // The layout as the next start reads it, sized as the database sizes
        // it there. A text that does not read is judged as before.
        std::unique_ptr<CConfigLayoutProbe> probe(new CConfigLayoutProbe);
        if (!probe->Read(text, length)) return false;
        CConfig& c = probe->Config();
        const auto w = static_cast<unsigned short>(c.moduleColumns), h = static_cast<unsigned short>(c.moduleRows);
        if (CDiagDatabase::LayoutFits(c.SignBlock(), w, h)) return false;
        std::snprintf(why, whyMax, "diagnostics database needs %llu bytes (at most %lu)",
                      static_cast<unsigned long long>(CDiagDatabase::FileBytesNeeded(c.SignBlock(), w, h)),
                      static_cast<unsigned long>(CDiagDatabase::kMaxFileBytes));
        return true;
    }
    long DiagnosticsImage(uint8_t* buffer, size_t max) override {
        unsigned long n = 0;
        return g_DiagDB.GetFileData(buffer, &n, max) ? long(n) : -1;
    }
    // The live area as it stands; the shadow's pending writes are not yet data.
    bool RealTimeData(uint8_t* buffer) override {
        static_assert(CRTD::kSize == CFileTransfer::kRealTimeDataBytes);
        std::memcpy(buffer, g_Peripheral.RTD().GetFilePointer(), CRTD::kSize);
        return true;
    }

    uint64_t CardFree() override {
        ULONG n = 0;
        return fx_media_space_available(Media(), &n) == FX_SUCCESS ? n : 0;
    }
    bool CardWrite(const char* name, const uint8_t* data, size_t size, uint32_t time) override {
        FX_MEDIA* m = Media();
        std::string n = name;
        std::size_t slash = n.find('\\');
        if (slash != std::string::npos) fx_directory_create(m, n.substr(0, slash).c_str());
        struct tm t {};
        utc_breakdown(int64_t(time), &t);
        // The host's time for this file alone: the file system's clock
        // follows the board's and may move under a write.
        const card_replace::Stamp when{UINT(t.tm_year + 1900), UINT(t.tm_mon + 1), UINT(t.tm_mday),
                                       UINT(t.tm_hour),        UINT(t.tm_min),     UINT(t.tm_sec)};
        return card_replace::Replace(m, name, data, size, &when) == FX_SUCCESS;
    }
    long CardRead(const char* name, uint8_t* buffer, size_t max) override {
        return board_outlets::ReadCardFile(name, buffer, max);
    }
    int CardDelete(const char* name) override {
        UINT st = fx_file_delete(Media(), name);
        fx_media_flush(Media());
        return st == FX_SUCCESS ? 0 : st == FX_NOT_FOUND ? 1 : 2;
    }
    bool CardRename(const char* from, const char* to) override {
        fx_file_delete(Media(), to);
        bool ok = fx_file_rename(Media(), from, to) == FX_SUCCESS;
        fx_media_flush(Media());
        return ok;
    }

private:
    static FX_MEDIA* Media() { return g_FileSystem_SD.Media(); }
};

}  // namespace

CFileTransferOutlets* BoardFileTransferOutlets() {
    static CBoardFileTransferOutlets outlets;
    return &outlets;
}
