// The temperature node's configured offset.
#pragma once

#include <cstdint>

class CTemperature {
public:
    virtual ~CTemperature() = default;
    void SetTemperatureOffset(int32_t c) { m_offset = c; }
    int32_t GetTemperatureOffset() const { return m_offset; }

    int32_t GetCelsiusTemp() const { return m_celsius; }
    void SetCelsiusTemp(int32_t c) { m_celsius = c; }
    void UpdateConnectionStatus() {}

    // The node's identity on the bus.
    uint32_t nodeId = 0x42101;
    uint32_t version = 0;
    uint32_t type = 0;

private:
    int32_t m_offset = 0;
    int32_t m_celsius = 0;
};
