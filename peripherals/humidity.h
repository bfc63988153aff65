// The bus humidity sensor.
#pragma once

#include <cstdint>

#include "peripherals/can_node.h"

class CHumidity : public CCANNode {
public:
    static constexpr uint8_t kNoReading = 255;

    CHumidity() { Init(0x42901); }
    void SetDefault() override {
        whole = kNoReading;
        tenths = 0;
    }
    // Whole percent in payload byte 2, tenths in byte 3.
    void Set(uint8_t* payload) override;
    uint8_t GetWhole() const { return whole; }
    // "%H" as whole.tenths, "%%" a percent sign, "N/A" without a reading.
    int GetHumidityField(const char* format, char* out, int size);

private:
    uint8_t whole = kNoReading;
    uint8_t tenths = 0;
    uint8_t spikes = 0;  // readings ignored in a row
};
