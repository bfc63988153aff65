// The diagnostic values' outlets on the board: the display, the clock, the
// sensors, the configuration, the boot monitor and the event log.
// Linked with the global objects (fw_globals), so it overrides the
// stand-alone entry of the images that hold them.
#include "content/schedule_manager.h"
#include "diagnostics/records/diag_value_outlets.h"
#include "display/z5display.h"
#include "peripherals/peripheral.h"
#include "platform/monitor.h"
#include "xml/config_file.h"
#include "xml/doc_store.h"
#include "xml/log_manager.h"

namespace {

// Holds no state: each call asks the global objects afresh, so two values read one after the other
// may belong to different moments.
class CBoardDiagValueOutlets : public CDiagValueOutlets {
public:
    const char* DisplayLogicVersion() override { return g_Display.Driver().GetDisplayDriverVersion(); }
    const char* MonitorVersion() override { return docstore::MonitorVersion(); }
    // A missing variable becomes an empty string, so callers can use the result without a null
    // check but can't tell unset from empty.
    const char* Env(const char* name) override {
        const char* v = docstore::GetEnv(name);
        return v ? v : "";
    }
    uint32_t LightLevel() override { return g_Peripheral.Light().GetLightLevel(); }
    int32_t CelsiusTemperature() override { return g_Peripheral.Temperature().GetCelsiusTemp(); }
    int32_t TemperatureOffset() override { return g_Peripheral.Temperature().GetTemperatureOffset(); }
    uint32_t ModuleType() override { return g_Display.Driver().GetType(); }
    uint32_t FrameRate() override { return g_Display.GetFrameRate(); }
    uint32_t MemoryMap() override { return g_Display.Driver().GetMemoryMap(0); }
    uint32_t UnitAddress() override { return g_Peripheral.Address().GetAddress(); }
    const char* CurrentMessageName() override { return g_Display.GetCurrentMessageName(); }
    bool ScheduleRunning() override { return g_ScheduleManager.IsRunning(); }
    const char* RunningSchedule() override { return g_ScheduleManager.GetRunningSchedule(); }
    uint32_t ClockTimingMode() override { return g_Peripheral.Clock().GetTimingMode(); }
    // The clock's times are cut to 32 unsigned bits here and in UtcSeconds.
    uint32_t ClockStartTime() override { return uint32_t(g_Peripheral.Clock().GetStartTime()); }
    uint32_t UtcSeconds() override { return uint32_t(g_Peripheral.Clock().GetGMTime(false)); }
    uint32_t DaylightSavingEnabled() override { return g_Peripheral.Clock().DaylightSavingsEnabled() ? 1 : 0; }
    bool DaylightSavingNow() override { return g_Peripheral.Clock().IsDaylightSavings(nullptr); }
    int32_t TimeZoneOffsetMinutes() override { return g_Peripheral.Clock().GetTimeZoneOffset(); }
    uint32_t LightDisconnects() override { return g_Peripheral.Light().GetDisconnects(); }
    // The answer is the driver's DVI signal state; no module test is run for it.
    bool ModuleTestBit4Set() override { return g_Display.Driver().IsDviSignalPresent(); }
    uint32_t DisplayMode() override { return g_Display.GetMode(); }
    uint32_t DisplayState() override { return g_Display.GetDisplayState(); }
    bool FamilyFlag() override { return g_Display.GetFamily() == 1; }
    int32_t BoardTemperature() override { return docstore::BoardTemperature(); }
    // Free and used space come from the same monitor call and differ only in the request number,
    // 10 here and 2 below.
    uint32_t FlashFree() override { return uint32_t(mon_tfsctrl(10, 0, 0)); }
    uint32_t FlashUsed() override { return uint32_t(mon_tfsctrl(2, 0, 0)); }
    // Reports just the enclosure contact, so the value is either 1 (open) or 0.
    uint32_t ContactInputs() override { return g_Peripheral.IOBoard().IsEnclosureOpen() ? 1 : 0; }
    // Every mode other than 0 counts as automatic.
    bool AutomaticBrightness() override { return g_Peripheral.Light().GetMode() != 0; }
    uint32_t SignBrightness() override { return g_Peripheral.Light().GetSignBrightness(); }
    bool TemperatureConnected() override { return g_Peripheral.Temperature().IsConnected(); }
    bool LightConnected() override { return g_Peripheral.Light().IsConnected(); }
    bool OverTemperatureDimming() override { return g_Peripheral.Light().DimmingActive(); }
    // Merges two kinds of source. Names, colour settings and serial fields come from the
    // configuration file, while size and dimming limits are asked of the display and the light
    // object, so they show what those objects currently use.
    Config Configuration() override {
        const CConfig& c = g_ConfigFile.Config();
        Config o;
        o.signName = c.signName;
        // Rows are the sign's height and columns its width: a sign 96 high and 208 wide gives 96
        // rows and 208 columns.
        o.rows = g_Display.GetSignHeight();
        o.columns = g_Display.GetSignWidth();
        o.colourDepth = c.bitsPerPixel;
        o.colourClass = c.colourClass;
        o.gamma = c.gamma;
        o.csn = c.csn;
        o.acsn = c.acsn;
        o.dsn = c.dsn;
        o.highDimming = g_Peripheral.Light().GetMaxBrightness();
        o.lowDimming = g_Peripheral.Light().GetMinBrightness();
        o.pp = c.pp;
        return o;
    }
    // Refreshes four sensors, although this class has a connected query only for temperature and
    // light. Humidity and GPS are refreshed through their CAN variant.
    void UpdateConnections() override {
        g_Peripheral.Light().UpdateConnectionStatus();
        g_Peripheral.Temperature().UpdateConnectionStatus();
        g_Peripheral.Humidity().UpdateCANConnectionStatus();
        g_Peripheral.GPS().UpdateCANConnectionStatus();
    }
    // The cast only satisfies AddEntry's parameter type. Callers may pass string literals, so the
    // text must not be modified through it.
    void Log(uint8_t type, const char* text) override { g_Log.AddEntry(type, const_cast<char*>(text)); }
};

}  // namespace

// Built on the first call and shared by all callers, who must not delete it.
CDiagValueOutlets* BoardDiagValueOutlets() {
    static CBoardDiagValueOutlets outlets;
    return &outlets;
}
