// The output sections of the display: at most two rectangles of the sign
// image, each with its own colour depth.
#pragma once

#include <cstdint>

struct CStype {
    uint8_t colourClass = 0;
    uint8_t bits = 0;
    uint32_t h = 0, w = 0, x = 0, y = 0, pp = 0;
};

class CStypeManager {
public:
    static constexpr uint32_t kMaxSections = 2;
    virtual ~CStypeManager() = default;
    // Keeps a copy; 0 when both sections are taken.
    int AddEntry(const CStype* section) {
        if (!section || m_count >= kMaxSections) return 0;
        m_sections[m_count++] = *section;
        return 1;
    }
    const CStype* GetEntry(uint32_t index) const { return index < m_count ? &m_sections[index] : nullptr; }
    uint32_t GetCount() const { return m_count; }

private:
    CStype m_sections[kMaxSections];
    uint32_t m_count = 0;
};
