// Hands out fonts by name: loaded font files first, then the fonts built
// into the firmware. Never returns null: an unknown name gives the first
// internal font, and its file is looked for again at the next request.
#pragma once

#include <cstdint>

#include "display/internal_fonts.h"
#include "display/missing_names.h"
#include "display/pellor_font.h"
#include "fx_api.h"

class CZ5PellorFontManager {
public:
    static constexpr int kSlots = 200;
    static constexpr const char* kSystemFont = "SYSTEM_FONT";

    CZ5PellorFontManager() = default;
    CZ5PellorFontManager(const CZ5PellorFontManager&) = delete;
    CZ5PellorFontManager& operator=(const CZ5PellorFontManager&) = delete;

    CPellorFont* GetPellorFont(const char* name);

    // Where font files are read: the card media it returns, or flash when it
    // returns null. The board's card by default.
    using CardMedia = FX_MEDIA* (*)();
    void SetCardMedia(CardMedia source) { m_cardMedia = source; }

    uint32_t LoadedCount() const { return m_loadedCount; }

    // Told, once per name until it is found again, of a font file that is
    // neither there nor built in (the first internal font stands in).
    using MissingLog = void (*)(void* owner, const char* name);
    void SetMissingLog(MissingLog log, void* owner) {
        m_missingLog = log;
        m_missingOwner = owner;
    }

private:
    void Initialise();

    CPellorFont m_slots[kSlots];
    CPellorFont* m_handedOut[internal_fonts::kCount] = {};
    CPellorFont m_internal[internal_fonts::kCount];
    uint32_t m_handedOutCount = 0;
    uint32_t m_loadedCount = 0;
    uint8_t m_initialised = 0;
    CardMedia m_cardMedia = BoardFontMedia;
    CMissingNames m_missing;
    MissingLog m_missingLog = nullptr;
    void* m_missingOwner = nullptr;
};
