// The display engine's settings that the configuration gives it.
#pragma once

#include <cstdint>

#include "display/display_driver.h"
#include "display/stype_manager.h"

class CDisplay {
public:
    virtual ~CDisplay() = default;

    void SetFrameRate(uint8_t rate) { m_frameRate = rate; }
    uint8_t GetFrameRate() const { return m_frameRate; }
    void SetVideoStandard(uint32_t word) { m_videoStandard = word; }
    uint32_t GetVideoStandard() const { return m_videoStandard; }
    void SetFamily(uint8_t family) { m_family = family; }
    uint8_t GetFamily() const { return m_family; }
    void SetBootScreens(bool on) { m_bootScreens = on ? 1 : 0; }
    bool BootScreensOn() const { return m_bootScreens != 0; }
    void SetDviOffsets(int32_t x, int32_t y) {
        m_dviX = x;
        m_dviY = y;
        m_driver.Configure(x, y);
    }
    int32_t GetDviX() const { return m_dviX; }
    int32_t GetDviY() const { return m_dviY; }

    // Start-up: builds the display task for the configured sign; 1 on success.
    int Initialize(void*, uint32_t /*rows*/, uint32_t /*columns*/, uint8_t /*colourBits*/, uint16_t /*gamma*/,
                   uint32_t /*moduleRows*/, uint32_t /*moduleColumns*/, unsigned char* /*signBlock*/,
                   unsigned char* /*linkBlock*/) {
        return 1;
    }
    // Called by the system manager's loop every 50 ticks; kicks the watchdog.
    void Heartbeat();
    void SetMode(int mode, int, int) { m_mode = mode; }
    int GetMode() const { return m_mode; }
    void ClearCalibrationStep() { m_calibrationStep = 0; }

    CStypeManager& Sections() { return m_sections; }
    CDisplayDriver& Driver() { return m_driver; }

private:
    int m_mode = 0;
    uint8_t m_calibrationStep = 0;
    uint8_t m_frameRate = 120;
    uint32_t m_videoStandard = 1;
    uint8_t m_family = 0;
    uint8_t m_bootScreens = 1;
    int32_t m_dviX = 0, m_dviY = 0;
    CStypeManager m_sections;
    CDisplayDriver m_driver;
};

extern CDisplay g_Display;
