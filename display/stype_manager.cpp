/*
 * Collects up to two output sections, then trims them to the sign and programs their sizes into
 * the display logic. AddEntry calls must come before InitStypes, which changes the stored copies
 * in place and does nothing while there are none.
 */
#include "display/stype_manager.h"

#include <algorithm>

#include "hw/display_logic.h"
#include "hw/regs.h"

namespace dl = hw::display_logic;

namespace {
// Below this depth the logic packs the first section's pixels.
constexpr uint8_t kPackedBelowBits = 6;
constexpr uint16_t kControlPacked = 0x1000;

bool HasArea(uint32_t side) { return side != 0 && int32_t(side) > 0; }
}  // namespace

int CStypeManager::AddEntry(const CStype* section) {
    if (!section || m_count >= kMaxSections) return 0;
    if (!HasArea(section->h) || !HasArea(section->w)) return 0;
    m_sections[m_count++] = *section;
    return 1;
}

void CStypeManager::InitStypes(uint32_t rows, uint32_t columns) {
    if (m_count == 0) return;
    for (uint32_t i = 0; i < m_count; i++) {
        CStype& s = m_sections[i];
        // A rectangle outside the sign would read past the output image.
        s.x = std::min(s.x, columns);
        s.y = std::min(s.y, rows);
        // The start is clamped first, so the subtraction cannot wrap; a section starting at or
        // past the edge ends with width 0.
        s.w = std::min({s.w, columns - s.x, kMaxSide});
        s.h = std::min({s.h, rows - s.y, kMaxSide});
    }
    if (m_sections[0].bits < kPackedBelowBits)
        reg_write16(dl::kControl, uint16_t(reg_read16(dl::kControl) | kControlPacked));
    // Sizes go out minus one, so 256 fits a byte; heights 32 and 16 give 0x0F1F.
    auto side = [](uint32_t v) { return uint16_t(v ? v - 1 : 0); };
    uint16_t h = side(m_sections[0].h), w = side(m_sections[0].w);
    if (m_count > 1) {
        h = uint16_t(h | side(m_sections[1].h) << 8);
        w = uint16_t(w | side(m_sections[1].w) << 8);
    }
    reg_write16(dl::kRows, h);
    reg_write16(dl::kColumns, w);
}
