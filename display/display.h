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

    CStypeManager& Sections() { return m_sections; }
    CDisplayDriver& Driver() { return m_driver; }

private:
    uint8_t m_frameRate = 120;
    uint32_t m_videoStandard = 1;
    uint8_t m_family = 0;
    uint8_t m_bootScreens = 1;
    int32_t m_dviX = 0, m_dviY = 0;
    CStypeManager m_sections;
    CDisplayDriver m_driver;
};

extern CDisplay g_Display;
