// The real-time-data protocol's outlets on the board: the playlist, the
// display and the SD card. Linked with the global objects (fw_globals), so
// it overrides the stand-alone entry of the images that hold them.
#include "comms/ertd_outlets.h"
#include "content/playlist_manager.h"
#include "display/z5display.h"
#include "fx_api.h"
#include "platform/sd/file_system_sd.h"
#include "platform/system_manager.h"

namespace {

class CBoardERTDOutlets : public CERTDOutlets {
public:
    bool CardReady() override { return g_SystemManager.IsCardReady(); }
    bool CardOpens(const char* name) override {
        FX_FILE f{};
        if (fx_file_open(g_FileSystem_SD.Media(), &f, name, FX_OPEN_FOR_READ) != FX_SUCCESS) return false;
        fx_file_close(&f);
        return true;
    }
    void RemoveAllEntries() override { g_PlaylistManager.RemoveAllEntries(); }
    uint32_t InsertEntry(const char* name, uint8_t maxPlays) override {
        uint8_t error = 0;
        return g_PlaylistManager.InsertEntry(name, 0, 0, 1, 1, 0, maxPlays, 0, 0, &error);
    }
    int SelectFrame(uint16_t frame, uint8_t mode, const char* name) override {
        return g_Display.SelectFrame(frame, mode, name);
    }
    // The same wake-up as the command protocol's real-time data write.
    void RealTimeDataChanged() override {
        g_Display.RealTimeDataChanged();
        if (TX_EVENT_FLAGS_GROUP* events = g_Display.Events()) tx_event_flags_set(events, CDisplay::kEventStep, TX_OR);
    }
};

}  // namespace

CERTDOutlets* BoardERTDOutlets() {
    static CBoardERTDOutlets outlets;
    return &outlets;
}
