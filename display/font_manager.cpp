/*
 * Resolves a name in a fixed order: loaded fonts, built-in fonts handed out before, a load into
 * the next unused slot, then the built-in names. Slots fill from the front and are never released,
 * so a returned pointer keeps its font. Built-in fonts are prepared at the first request.
 */
#include "display/font_manager.h"

#include <cstring>

void CZ5PellorFontManager::Initialise() {
    for (int i = 0; i < internal_fonts::kCount; ++i)
        m_internal[i].LoadInternalFont(internal_fonts::kImages[i], internal_fonts::kNames[i]);
    m_initialised = 1;
}

CPellorFont* CZ5PellorFontManager::GetPellorFont(const char* name) {
    if (!m_initialised) Initialise();
    CPellorFont* fallback = &m_internal[0];
    if (!name || !*name || std::strcmp(name, kSystemFont) == 0) return fallback;
    // A longer name could never be matched again once stored, and every
    // request would take another slot.
    if (std::strlen(name) > size_t(CPellorFont::kNameMax)) return fallback;
    for (uint32_t i = 0; i < m_loadedCount; ++i)
        if (std::strcmp(m_slots[i].GetFontName(), name) == 0) return &m_slots[i];
    // Checked before any load: a built-in font once handed out under its name is not looked for as
    // a file again.
    for (uint32_t i = 0; i < m_handedOutCount; ++i)
        if (std::strcmp(m_handedOut[i]->GetFontName(), name) == 0) return m_handedOut[i];
    if (m_loadedCount < uint32_t(kSlots)) {
        CPellorFont& slot = m_slots[m_loadedCount];
        // The count moves only on success, so a failed load leaves the slot for the next name.
        if (slot.LoadFont(name, name, m_cardMedia ? m_cardMedia() : nullptr)) {
            ++m_loadedCount;
            m_missing.Found(name);
            return &slot;
        }
    }
    for (int i = 0; i < internal_fonts::kCount; ++i) {
        if (std::strcmp(internal_fonts::kNames[i], name) != 0) continue;
        if (m_handedOutCount < uint32_t(internal_fonts::kCount)) m_handedOut[m_handedOutCount++] = &m_internal[i];
        return &m_internal[i];
    }
    if (m_missingLog && m_missing.Missing(name)) m_missingLog(m_missingOwner, name);
    return fallback;
}
