/*
 * Keeps the text area twice: a live copy for readers and a shadow that collects writes. An
 * accepted write always lands in the shadow; an immediate one goes to the live copy as well, while
 * a deferred one raises the dirty flag, on which UpdateRTD copies the whole shadow over.
 */
#include "peripherals/rtd.h"

#include <cstring>

CRTD::CRTD() : m_live(new uint8_t[kSize]), m_shadow(new uint8_t[kSize]) {
    std::memset(m_live, ' ', kSize);
    std::memset(m_shadow, ' ', kSize);
}

CRTD::~CRTD() {
    delete[] m_live;
    delete[] m_shadow;
}

int CRTD::Write(uint16_t offset, const char* text, uint16_t length, bool now) {
    if (offset >= kSize || !Fits(offset, length) || (text == nullptr && length != 0)) return 0;
    if (length == 0) return 1;
    // Needed for immediate writes too: otherwise the next UpdateRTD would put older text back over
    // them.
    std::memcpy(m_shadow + offset, text, length);
    if (now)
        std::memcpy(m_live + offset, text, length);
    else
        m_dirty = 1;
    return 1;
}

int CRTD::WriteAll(uint16_t offset, char c, uint16_t length, bool now) {
    if (offset >= kSize || !Fits(offset, length)) return 0;
    std::memset(m_shadow + offset, c, length);
    if (now)
        std::memset(m_live + offset, c, length);
    else
        m_dirty = 1;
    return 1;
}

const char* CRTD::Read(uint16_t offset) const {
    return offset < kSize ? reinterpret_cast<const char*>(m_live) + offset : nullptr;
}

void CRTD::UpdateRTD() {
    if (!m_dirty) return;
    // Cleared first: a write landing during the copy sets it again and is
    // published next frame rather than lost.
    m_dirty = 0;
    std::memcpy(m_live, m_shadow, kSize);
}
