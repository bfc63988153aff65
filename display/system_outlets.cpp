// What the display asks of the playlist, the schedule, the log and the CAN
// peripherals, answered by the image's objects. Built apart from the display
// engine, whose library those objects' libraries link.
#include "display/system_outlets.h"

#include <cstdio>
#include <vector>

#include "comms/comm.h"
#include "content/playlist_manager.h"
#include "content/schedule_manager.h"
#include "display/data_fields_peripheral.h"
#include "display/z5display.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "platform/isr_hooks.h"
#include "platform/monitor.h"
#include "xml/config_file.h"
#include "xml/log_manager.h"

namespace {

// Forwards each display request to the global object that answers it. The single member is the
// field source, so the class keeps no copy of playlist, port or clock state and each answer is
// read anew.
class CSystemDisplayOutlets : public CDisplayOutlets {
public:
    int GetNext(char* name, uint32_t* id) override { return g_PlaylistManager.GetNext(name, id); }
    int RemoveEntry(const char* name, uint32_t id, bool tell) override {
        return g_PlaylistManager.RemoveEntry(name, id, tell);
    }
    void RemoveAllEntries() override { g_PlaylistManager.RemoveAllEntries(); }
    // Works in two steps: the ids are collected under the playlist lock, and the removals run
    // after it is released, by id, so no entry pointer is used outside the lock. With ids 4, 7 and
    // 9 and id 7 to keep, 4 and 9 are removed. An entry inserted between the two steps stays.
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
        // The error code is dropped, so the caller has just the returned value to judge the
        // insertion by.
        return g_PlaylistManager.InsertEntry(name, 0, 0, 1, 3, 0, 1, 0, 0, &error);
    }
    void StopSchedule() override { g_ScheduleManager.StopSchedule(); }
    // The schedule's PHY poll keeps the network link's state.
    bool NetworkLinkUp() override { return g_ScheduleManager.NetworkLinkUp(); }
    // Display mode 8 switches the debug serial port off: the console's UART
    // goes to serial port 1.
    void DebugSerialPort(bool on) override { g_Comm.DebugSerialPort(on); }
    void Log(uint8_t type, const char* text) override { g_Log.AddEntry(type, const_cast<char*>(text)); }
    uint8_t SignBrightness() override { return g_Peripheral.Light().GetSignBrightness(); }
    void UpdateRTD() override { g_Peripheral.RTD().UpdateRTD(); }
    void InitPort(const CIOPort* request) override { g_Peripheral.IOManager().InitPort(request); }
    void CheckIOPorts() override { g_Peripheral.IOManager().CheckIOPorts(); }
    void ClearPorts() override { g_Peripheral.IOManager().ClearPorts(); }
    // The pointer is to a member, so it stays valid as long as this outlets object.
    CDataFieldSources* FieldSources() override { return &m_fields; }
    int Address() override { return mon_address(); }
    bool SoftwareAddress() override { return g_Peripheral.Address().GetConfiguredAddress() != 0; }
    int SoftwareAddressValue() override { return g_Peripheral.Address().GetConfiguredAddress(); }
    // A configured address of 0 stands for DHCP, so this tells the setting, not whether a lease
    // was obtained.
    bool DhcpOn() override { return g_Enet.ConfiguredAddress() == 0; }
    const char* HostName() override { return g_Enet.hostName; }
    bool Port(int i, int* kind, int* number, int* protocol, bool* modemFailed) override {
        const CCommEntry* e = g_Comm.GetEntry(i);
        // Past this test all four outputs are written; without an entry they keep the caller's
        // values, so check the result before reading them.
        if (!e) return false;
        *kind = e->type;
        *number = e->num;
        *protocol = e->protocol;
        *modemFailed = false;
        return true;
    }
    void ClockSourceText(char* text, int size) override {
        const CClock& c = g_Peripheral.Clock();
        const int mains = c.GetMainsReading();
        // The size must be positive, since a negative one would turn into a huge limit here. Text
        // that is too long is cut and still terminated.
        const size_t n = size_t(size);
        switch (c.GetClockSource()) {
            case 0:
                // Under source 0 the timing mode picks the suffix: 2 and 3 show the mains reading,
                // 4 shows GPS and the rest RTC. Mode 2 with a reading of 50 gives "CLK:AUTO (50)".
                if (c.GetTimingMode() == 2 || c.GetTimingMode() == 3)
                    std::snprintf(text, n, "CLK:AUTO (%d)", mains);
                else
                    std::snprintf(text, n, c.GetTimingMode() == 4 ? "CLK:AUTO (GPS)" : "CLK:AUTO (RTC)");
                break;
            case 2: std::snprintf(text, n, "CLK:50HZ (%d)", mains); break;
            case 3: std::snprintf(text, n, "CLK:60HZ (%d)", mains); break;
            case 4: std::snprintf(text, n, "CLK:GPS"); break;
            case 5: std::snprintf(text, n, "CLK:NTP (%d)", mains); break;
            // Source 1 and unlisted values end here, so the buffer is filled for any source.
            default: std::snprintf(text, n, "CLK:RTC"); break;
        }
    }
    uint8_t ColourMask() override { return g_ConfigFile.Config().colourClass; }
    const char* SignName() override { return g_ConfigFile.Config().signName; }
    void DisplayLinkStep() override { g_Display.Driver().DiagnosticsApp().DiagnosticTaskAPP(); }
    // The maintenance console's stack (nothing until it is in).
    void ConsoleWrite(const char* text) override { console_write_string(text); }

private:
    CPeripheralFieldSources m_fields{g_Peripheral};
};

}  // namespace

CDisplayOutlets& SystemDisplayOutlets() {
    // Built on the first call and shared by all later ones, so the returned reference may be kept.
    static CSystemDisplayOutlets outlets;
    return outlets;
}

// The fixed-interval timer paces the display task of the image.
DisplayFitFields display_fit_fields() {
    // The values are matched by position, so their order must follow that of DisplayFitFields.
    return {g_Display.FitTicks(), g_Display.FitDivisor(), g_Display.FramePeriods(), g_Display.Events()};
}
