// The light sensor's configured limits.
#pragma once

#include <cstdint>

class CLight {
public:
    virtual ~CLight() = default;

    void SetHighTemperature(uint16_t c) { m_highTemperature = c; }
    void SetLowTemperature(uint16_t c) { m_lowTemperature = c; }
    void SetMinBrightness(uint8_t percent) { m_minBrightness = percent; }
    void SetMaxBrightness(uint8_t percent) { m_maxBrightness = percent; }
    uint16_t GetHighTemperature() const { return m_highTemperature; }
    uint16_t GetLowTemperature() const { return m_lowTemperature; }
    uint8_t GetMinBrightness() const { return m_minBrightness; }
    uint8_t GetMaxBrightness() const { return m_maxBrightness; }

    // Values below 2 become 400.
    void SetAutoDimStart(uint16_t v) { m_autoDimStart = v < 2 ? 400 : v; }
    // A value not below the start becomes 0.
    void SetAutoDimStop(uint16_t v) { m_autoDimStop = v >= m_autoDimStart ? 0 : v; }
    uint16_t GetAutoDimStart() const { return m_autoDimStart; }
    uint16_t GetAutoDimStop() const { return m_autoDimStop; }

private:
    uint16_t m_highTemperature = 65;
    uint16_t m_lowTemperature = 55;
    uint8_t m_minBrightness = 0;
    uint8_t m_maxBrightness = 100;
    uint16_t m_autoDimStart = 400;
    uint16_t m_autoDimStop = 0;
};
