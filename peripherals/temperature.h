// The temperature node's configured offset.
#pragma once

#include <cstdint>

class CTemperature {
public:
    virtual ~CTemperature() = default;
    void SetTemperatureOffset(int32_t c) { m_offset = c; }
    int32_t GetTemperatureOffset() const { return m_offset; }

private:
    int32_t m_offset = 0;
};
