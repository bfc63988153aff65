// The real-time data: a text area that hosts and counters write and the
// display's data fields read. Writes take effect at once or wait in a
// shadow copy that the display publishes once per frame.
#pragma once

#include <cstdint>

class CRTD {
public:
    static constexpr uint32_t kSize = 20000;

    CRTD();
    virtual ~CRTD();
    CRTD(const CRTD&) = delete;
    CRTD& operator=(const CRTD&) = delete;

    // 1, or 0 (nothing written) when the text would not fit in the area.
    // now: into the live area too; otherwise into the shadow only.
    int Write(uint16_t offset, const char* text, uint16_t length, bool now);
    // The same with length copies of c.
    int WriteAll(uint16_t offset, char c, uint16_t length, bool now);
    // Into the live area; null past its end.
    const char* Read(uint16_t offset) const;
    // The whole live area (kSize bytes), as the file RTD.BIN.
    const uint8_t* GetFilePointer() const { return m_live; }
    // Publishes the shadow's pending writes.
    void UpdateRTD();
    bool IsDirty() const { return m_dirty != 0; }

private:
    static bool Fits(uint16_t offset, uint16_t length) { return uint32_t{offset} + length <= kSize; }

    uint8_t* m_live;
    uint8_t* m_shadow;
    // Set by writers, cleared by the display; a byte so that neither side
    // needs a lock.
    volatile uint8_t m_dirty = 0;
};
