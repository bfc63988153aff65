// The sign's brightness in percent: automatic from the ambient light (the
// bus light sensor or the on-board one), or a manual level, both held within
// the configured limits, and lowered while the board or the bus sensor runs
// hot.
#pragma once

#include <cstdint>

#include "peripherals/can_node.h"
#include "peripherals/module_temperature_summary.h"

class CLight : public CCANNode {
public:
    static constexpr uint16_t kNoLevel = 65535;
    static constexpr int kSamples = 120;

    CLight() { Init(0x42002); }
    void SetDefault() override;
    // A bus light reading: the level in payload bytes 2..3.
    void Set(uint8_t* payload) override;

    // The on-board sensor, averaged over its last 120 readings.
    void GetDirectLight();
    void UpdateConnectionStatus();
    // automatic, or a manual level read as a percentage of the configured
    // range (absolute: clamped into the range instead); false when refused.
    bool SetMode(bool automatic, uint8_t level, bool absolute);
    uint8_t GetMode() const { return automatic; }
    // Never 0: the display does not blank.
    uint8_t GetSignBrightness() const;
    uint8_t GetVirtualBrightness();
    uint16_t GetLightLevel() const { return lightLevel; }
    void SetLightLevel(uint16_t v) { lightLevel = v; }
    void CheckThreshold(int16_t boardTemperature, int16_t sensorTemperature);
    bool DimmingActive() const { return dimmingActive != 0; }
    uint32_t GetDisconnects() const { return disconnects; }

    // The module over-temperature rule over the display-link modules'
    // summary; now in seconds of local time. Takes fresh data (clearing its
    // flag), then applies one step of the offset.
    void CheckArvaneOvertemp(ModuleTemperatureSummary& summary, uint32_t now);
    void Calculate_Module_Over_Temp_Dimming_Offset(const ModuleTemperatureSummary& summary, uint32_t now);
    void ApplyOverTempDimmingOffset();
    uint32_t GetOverTempOffset() const { return offset; }
    uint32_t GetOverTempStepsApplied() const { return stepsApplied; }

    // Configuration. The limits keep 1 <= minimum <= maximum <= 100: a value
    // is brought into 1..100 and moves the other limit when it crosses it.
    void SetMinBrightness(uint8_t percent);
    void SetMaxBrightness(uint8_t percent);
    uint8_t GetMinBrightness() const { return minimum; }
    uint8_t GetMaxBrightness() const { return maximum; }
    void SetHighTemperature(uint16_t c) { highThreshold = c; }
    void SetLowTemperature(uint16_t c) { lowThreshold = c; }
    uint16_t GetHighTemperature() const { return highThreshold; }
    uint16_t GetLowTemperature() const { return lowThreshold; }
    // Values below 2 become 400.
    void SetAutoDimStart(uint16_t v) { autoDimStart = v < 2 ? 400 : v; }
    // A value not below the start becomes 0.
    void SetAutoDimStop(uint16_t v) { autoDimStop = v >= autoDimStart ? 0 : v; }
    uint16_t GetAutoDimStart() const { return autoDimStart; }
    uint16_t GetAutoDimStop() const { return autoDimStop; }
    uint8_t GetAutomaticBrightness() const { return automaticBrightness; }
    uint8_t GetManualLevel() const { return manualLevel; }
    uint8_t GetDimmingValue() const { return dimmingValue; }

private:
    uint8_t Clamp(int v) const { return uint8_t(v < minimum ? minimum : v > maximum ? maximum : v); }
    // The brightness the dimming climbs back to.
    uint8_t Target() const;

    uint8_t manualLevel = 1;
    uint8_t dimmingValue = 0;
    uint8_t automatic = 1;
    uint8_t dimmingActive = 0;
    uint8_t busSensorSeen = 0;
    uint16_t lightLevel = kNoLevel;
    uint16_t lowThreshold = 55;
    uint16_t highThreshold = 65;
    uint16_t samples[kSamples] = {};
    uint8_t automaticBrightness = 1;
    uint8_t minimum = 1;
    uint8_t maximum = 100;
    uint8_t requested = 0;
    uint16_t autoDimStart = 400;
    uint16_t autoDimStop = 0;
    uint32_t zeroReadings = 0;
    uint32_t disconnects = 0;
    // Module over-temperature rule.
    static constexpr uint8_t kRising = 0x20;
    uint32_t overTempShare = 10;  // percent of modules
    uint32_t lastChangeTime = 0;
    uint32_t lastExcess = 0;
    uint8_t lastAverage = 127;
    uint8_t step = 0;
    uint8_t temperatureLimit = 60;
    uint32_t offset = 0;
    uint32_t offsetTarget = 0;
    uint32_t stepsApplied = 0;
    uint8_t ruleFlags = 0;

    uint8_t spikes = 0;  // bus readings ignored in a row
    uint16_t sampleIndex = 0, sampleCount = 0;
    uint32_t sampleSum = 0;
    uint32_t zeroAtLastUpdate = 0;
    uint8_t firstCheck = 1;
};
