// The display engine's settings that the configuration gives it.
#pragma once

#include <cstdint>
#include <cstring>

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
    void ClearCalibrationStep() { m_calibrationStep = 0; }
    // Display mode, its parameter and the source of the last change.
    void SetMode(uint8_t mode, uint8_t parameter, uint8_t source) {
        m_mode = mode;
        m_modeParameter = parameter;
        m_modeSource = source;
    }
    uint8_t GetMode() const { return m_mode; }
    uint8_t GetModeParameter() const { return m_modeParameter; }
    uint8_t GetModeSource() const { return m_modeSource; }
    void SetModeSource(uint8_t source) { m_modeSource = source; }

    uint32_t GetSignHeight() const { return m_rows; }
    uint32_t GetSignWidth() const { return m_columns; }
    void SetSignSize(uint32_t rows, uint32_t columns) {
        m_rows = rows;
        m_columns = columns;
    }
    // The message on display and its playlist entry ID.
    const char* GetCurrentMessageName() const { return m_messageName; }
    uint32_t GetCurrentMessageId() const { return m_messageId; }
    void SetCurrentMessage(const char* name, uint32_t id);
    // The playlist changed under the message on display; deleteFile: delete
    // that message's file when moving on. Only sets flags.
    void PlaylistChange(bool /*deleteFile*/) {}
    uint32_t GetFrameCounter() const { return m_frameCounter; }
    void SetFrameCounter(uint32_t n) { m_frameCounter = n; }

    CStypeManager& Sections() { return m_sections; }
    CDisplayDriver& Driver() { return m_driver; }

private:
    uint8_t m_calibrationStep = 0;
    uint8_t m_frameRate = 120;
    uint32_t m_videoStandard = 1;
    uint8_t m_family = 0;
    uint8_t m_bootScreens = 1;
    int32_t m_dviX = 0, m_dviY = 0;
    uint8_t m_mode = 0, m_modeParameter = 0, m_modeSource = 0;
    uint32_t m_rows = 128, m_columns = 384;
    char m_messageName[256] = {};
    uint32_t m_messageId = 0;
    uint32_t m_frameCounter = 0;
    CStypeManager m_sections;
    CDisplayDriver m_driver;
};

extern CDisplay g_Display;
