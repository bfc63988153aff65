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

    // Dimming: automatic follows the light node; manual holds value (percent).
    void SetMode(bool automatic, uint8_t value, uint8_t source) {
        m_mode = automatic ? 1 : 0;
        m_signBrightness = value;
        m_virtualBrightness = value;
        m_modeSource = source;
    }
    uint8_t GetMode() const { return m_mode; }
    uint8_t GetSignBrightness() const { return m_signBrightness; }
    uint8_t GetVirtualBrightness() const { return m_virtualBrightness; }
    void SetVirtualBrightness(uint8_t v) { m_virtualBrightness = v; }
    uint16_t GetLightLevel() const { return m_lightLevel; }
    // The on-board sensor's reading, over-temperature dimming and the
    // connection state; the schedule calls them.
    void GetDirectLight() {}
    void CheckThreshold(int16_t /*boardTemperature*/, int16_t /*sensorTemperature*/) {}
    void UpdateConnectionStatus() {}
    void SetLightLevel(uint16_t v) { m_lightLevel = v; }

    // The node's identity on the bus.
    uint32_t nodeId = 0x42002;
    uint32_t version = 0;
    uint32_t type = 0;

private:
    uint8_t m_mode = 0;
    uint8_t m_signBrightness = 100;
    uint8_t m_virtualBrightness = 100;
    uint8_t m_modeSource = 0;
    uint16_t m_lightLevel = 0;
    uint16_t m_highTemperature = 65;
    uint16_t m_lowTemperature = 55;
    uint8_t m_minBrightness = 0;
    uint8_t m_maxBrightness = 100;
    uint16_t m_autoDimStart = 400;
    uint16_t m_autoDimStop = 0;
};
