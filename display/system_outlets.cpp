// What the display asks of the playlist, the schedule, the log and the CAN
// peripherals, answered by the image's objects. Built apart from the display
// engine, whose library those objects' libraries link.
#include "display/system_outlets.h"

#include <vector>

#include "content/playlist_manager.h"
#include "content/schedule_manager.h"
#include "display/data_fields_peripheral.h"
#include "display/display.h"
#include "peripherals/peripheral.h"
#include "platform/isr_hooks.h"
#include "platform/monitor.h"
#include "xml/config_file.h"
#include "xml/log_manager.h"

namespace {

class CSystemDisplayOutlets : public CDisplayOutlets {
public:
    int GetNext(char* name, uint32_t* id) override { return g_PlaylistManager.GetNext(name, id); }
    int RemoveEntry(const char* name, uint32_t id, bool tell) override {
        return g_PlaylistManager.RemoveEntry(name, id, tell);
    }
    void RemoveAllEntries() override { g_PlaylistManager.RemoveAllEntries(); }
    void RemoveEntriesExcept(uint32_t id) override {
        std::vector<uint32_t> others;
        g_PlaylistManager.Lock();
        for (int i = 0; CPlaylistEntry* e = g_PlaylistManager.Entry(i); i++)
            if (e->id != id) others.push_back(e->id);
        g_PlaylistManager.Unlock();
        for (uint32_t other : others) g_PlaylistManager.RemoveEntry("", other, false);
    }
    uint32_t InsertOnce(const char* name) override {
        uint8_t error = 0;
        return g_PlaylistManager.InsertEntry(name, 0, 0, 1, 3, 0, 1, 0, 0, &error);
    }
    void StopSchedule() override { g_ScheduleManager.StopSchedule(); }
    void Log(uint8_t type, const char* text) override { g_Log.AddEntry(type, const_cast<char*>(text)); }
    uint8_t SignBrightness() override { return g_Peripheral.Light().GetSignBrightness(); }
    void UpdateRTD() override { g_Peripheral.RTD().UpdateRTD(); }
    void InitPort(const CIOPort* request) override { g_Peripheral.IOManager().InitPort(request); }
    CDataFieldSources* FieldSources() override { return &m_fields; }
    int Address() override { return mon_address(); }
    const char* SignName() override { return g_ConfigFile.Config().signName; }
    // The maintenance console's stack (nothing until it is in).
    void ConsoleWrite(const char* text) override { console_write_string(text); }

private:
    CPeripheralFieldSources m_fields{g_Peripheral};
};

}  // namespace

CDisplayOutlets& SystemDisplayOutlets() {
    static CSystemDisplayOutlets outlets;
    return outlets;
}

// The fixed-interval timer paces the display task of the image.
DisplayFitFields display_fit_fields() {
    return {g_Display.FitTicks(), g_Display.FitDivisor(), g_Display.FramePeriods(), g_Display.Events()};
}
