// What the diagnostic value IDs read of the rest of the system: the display,
// the clock, the sensors, the configuration and the boot monitor. The default
// stands alone (nothing known); the system's own comes from the image that
// holds the global objects, tests give theirs.
#pragma once

#include <cstdint>

class CDiagValueOutlets {
public:
    virtual ~CDiagValueOutlets() = default;

    virtual const char* DisplayLogicVersion() { return ""; }
    virtual const char* MonitorVersion() { return ""; }
    // An environment variable as the boot monitor answers for it.
    virtual const char* Env(const char* /*name*/) { return ""; }
    virtual uint32_t LightLevel() { return 0; }
    virtual int32_t CelsiusTemperature() { return 0; }
    virtual int32_t TemperatureOffset() { return 0; }
    virtual uint32_t ModuleType() { return 0; }
    virtual uint32_t FrameRate() { return 0; }
    virtual uint32_t MemoryMap() { return 0; }
    virtual uint32_t UnitAddress() { return 0; }
    virtual const char* CurrentMessageName() { return ""; }
    virtual bool ScheduleRunning() { return false; }
    virtual const char* RunningSchedule() { return ""; }
    virtual uint32_t ClockTimingMode() { return 0; }
    virtual uint32_t ClockStartTime() { return 0; }
    virtual uint32_t UtcSeconds() { return 0; }
    virtual uint32_t DaylightSavingEnabled() { return 0; }
    virtual bool DaylightSavingNow() { return false; }
    virtual int32_t TimeZoneOffsetMinutes() { return 0; }
    virtual uint32_t LightDisconnects() { return 0; }
    virtual bool ModuleTestBit4Set() { return false; }
    virtual uint32_t DisplayMode() { return 0; }
    virtual uint32_t DisplayState() { return 0; }
    virtual bool FamilyFlag() { return false; }
    virtual int32_t BoardTemperature() { return 0; }
    virtual uint32_t FlashFree() { return 0; }
    virtual uint32_t FlashUsed() { return 0; }
    virtual uint32_t ContactInputs() { return 0; }
    virtual bool AutomaticBrightness() { return false; }
    virtual uint32_t SignBrightness() { return 0; }
    virtual bool TemperatureConnected() { return false; }
    virtual bool LightConnected() { return false; }
    virtual bool OverTemperatureDimming() { return false; }
    // The configuration record.
    struct Config {
        const char* signName = "";
        uint32_t rows = 0, columns = 0;
        uint32_t colourDepth = 0;  // bits per pixel
        uint32_t colourClass = 0;
        uint32_t gamma = 0;  // x 100
        uint32_t csn = 0, acsn = 0, dsn = 0;
        uint32_t highDimming = 0, lowDimming = 0, pp = 0;
    };
    virtual Config Configuration() { return Config(); }
    // The light sensor and the CAN nodes look at their connections again.
    virtual void UpdateConnections() {}
    // An event log entry.
    virtual void Log(uint8_t /*type*/, const char* /*text*/) {}
};

// The system's outlets when the image holds the global objects; null (the
// stand-alone ones) otherwise.
CDiagValueOutlets* BoardDiagValueOutlets();
