// The bus temperature sensor, and the on-board one's placeholder.
#pragma once

#include <cstdint>

#include "peripherals/can_node.h"

class CTemperature : public CCANNode {
public:
    static constexpr int8_t kNoReading = -127;
    static constexpr int kNoCache = -200;

    CTemperature() { Init(0x42101); }
    void SetDefault() override { temperature = kNoReading; }
    // A reading in payload byte 0 (signed degrees Celsius).
    void Set(uint8_t* payload) override;
    void UpdateConnectionStatus();

    int32_t GetCelsiusTemp() const { return temperature + offset; }
    int32_t GetFahrenheitTemp() const { return (temperature + offset) * 9 / 5 + 32; }
    // The sensor's own reading, as a reading frame would leave it.
    void SetCelsiusTemp(int8_t c) {
        temperature = c;
        noData = 0;
    }
    void SetTemperatureOffset(int32_t c) { offset = c; }
    int32_t GetTemperatureOffset() const { return offset; }
    bool HasData() const { return noData == 0; }
    // "%C" Celsius, "%F" Fahrenheit, "%%" a percent sign, "N/A" without a
    // reading. A cache holding kNoCache takes the Celsius value, which later
    // calls reuse. Returns the length written (out is always terminated).
    int GetTemperatureField(const char* format, char* out, int size, int* cache);

private:
    int8_t temperature = kNoReading;
    int32_t offset = 0;
    uint8_t noData = 1;
    uint8_t spikes = 0;  // readings ignored in a row
};

// The board's own temperature comes from the monitor; nothing is kept here.
class COnBoardTemperature {
public:
    virtual ~COnBoardTemperature() = default;
};
