// The output sections of the display: at most two rectangles of the sign
// image, each with its own colour depth, sent to its own output.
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
    // A section's rows and columns are limited to these.
    static constexpr uint32_t kMaxSide = 256;
    virtual ~CStypeManager() = default;
    // Keeps a copy; 0 when both sections are taken or the section has no
    // area (a height or width of 0, or one that reads negative).
    int AddEntry(const CStype* section);
    const CStype* GetEntry(uint32_t index) const { return index < m_count ? &m_sections[index] : nullptr; }
    uint32_t GetCount() const { return m_count; }

    // Fits each section into the sign (rows x columns) and into 256 x 256,
    // and writes the section sizes into the display logic.
    void InitStypes(uint32_t rows, uint32_t columns);

private:
    CStype m_sections[kMaxSections];
    uint32_t m_count = 0;
};
