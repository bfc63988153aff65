/*
 * Loads bitmap fonts and prepares them for drawing directly from the file image. A file is read
 * whole from card or flash into a new buffer, checked, and only then put in place of the current
 * font, so a failed load leaves that font usable. Internal and loaded fonts share the same setup;
 * they differ in who owns the image.
 */
#include "display/pellor_font.h"

#include <cstring>
#include <new>

#include "hw/tfs_header.h"
#include "platform/monitor.h"

void CPellorFont::SetUp(const uint8_t* image, const char* fontName) {
    SetImage(image);
    m_bytesHigh = GetBytesHigh();
    uint32_t offset = 0;
    for (int c = 0; c < 256; ++c) {
        // Running sums let GetFont reach a glyph without adding up sizes each time: sizes 5, 7 and
        // 6 give offsets 0, 5 and 12.
        m_offsets[c] = offset;
        offset += GetGlyphSize(static_cast<uint8_t>(c));
    }
    std::strncpy(m_fontName, fontName ? fontName : "", kNameMax);
    m_fontName[kNameMax] = '\0';
    m_cleared = 0;
}

void CPellorFont::LoadInternalFont(const uint8_t* image, const char* fontName) {
    Clear();
    SetUp(image, fontName);
    m_internal = 1;
}

bool CPellorFont::IsWholeFont(const uint8_t* image, uint32_t size) {
    // The size test comes first because the height at 160 and the size table up to 431 are read
    // next.
    if (!image || size < kGlyphOffset || image[160] == 0) return false;
    uint32_t glyphs = 0;
    for (int c = 0; c < 256; ++c) glyphs += image[kSizeTableOffset + c];
    return size >= kGlyphOffset + glyphs;
}

uint16_t CPellorFont::GetMaxGlyphWidth(uint8_t subset) const {
    if (!m_image) return 0;
    uint16_t widest = 0;
    for (int c = 32; c < 256; ++c) {
        bool in = subset == PFONT_DIGITS ? (c >= '0' && c <= '9')
                  : subset == PFONT_TEXT ? ((c >= 32 && c <= 47) || (c >= 58 && c <= 126))
                                         : true;
        uint16_t w = in ? GetFontWidth(static_cast<uint8_t>(c)) : 0;
        if (w > widest) widest = w;
    }
    return widest;
}

void CPellorFont::Clear() {
    delete[] m_owned;
    m_owned = nullptr;
    // An internal image belongs to the caller, so its pointers and names stay valid.
    if (m_internal) return;
    m_image = m_header = m_glyphs = nullptr;
    m_fontName[0] = '\0';
    m_fileName[0] = '\0';
}

namespace {

// The whole file from the card; null on any failure, size set on success.
uint8_t* ReadCardFile(FX_MEDIA* media, const char* name, uint32_t* size) {
    FX_FILE file{};
    if (fx_file_open(media, &file, name, FX_OPEN_FOR_READ) != FX_SUCCESS) return nullptr;
    uint32_t want = file.fx_file_size;
    uint8_t* image = nullptr;
    if (want >= CPellorFont::kGlyphOffset && want <= CPellorFont::kMaxFileBytes)
        image = new (std::nothrow) uint8_t[want];
    ULONG got = 0;
    // A short read counts as a failure, and the file is closed below either way.
    if (image && (fx_file_read(&file, image, want, &got) != FX_SUCCESS || got != want)) {
        delete[] image;
        image = nullptr;
    }
    fx_file_close(&file);
    *size = want;
    return image;
}

// The whole file from flash, unpacked.
uint8_t* ReadFlashFile(const char* name, uint32_t* size) {
    tfshdr* header = mon_tfsstat(name);
    if (!header) return nullptr;
    uint32_t want = tfs::unpacked_size(header);
    if (want < CPellorFont::kGlyphOffset || want > CPellorFont::kMaxFileBytes) return nullptr;
    uint8_t* image = new (std::nothrow) uint8_t[want];
    if (!image) return nullptr;
    if (mon_tfsopen(name, long(want), image) != int(want)) {
        delete[] image;
        return nullptr;
    }
    *size = want;
    return image;
}

}  // namespace

int CPellorFont::LoadFont(const char* fileName, const char* fontName) {
    return LoadFont(fileName, fontName, BoardFontMedia());
}

int CPellorFont::LoadFont(const char* fileName, const char* fontName, FX_MEDIA* media) {
    if (!fileName || !*fileName || std::strstr(fileName, "..")) return 0;
    uint32_t size = 0;
    uint8_t* image = media ? ReadCardFile(media, fileName, &size) : ReadFlashFile(fileName, &size);
    if (!image) return 0;
    if (!IsWholeFont(image, size)) {
        delete[] image;
        return 0;
    }
    // Must be reset before Clear and stay 0 for a loaded font. Otherwise a later Clear would free
    // the image and return early, leaving m_image pointing at freed memory.
    m_internal = 0;
    Clear();
    m_owned = image;
    SetUp(image, fontName);
    std::strncpy(m_fileName, fileName, kNameMax);
    m_fileName[kNameMax] = '\0';
    m_graphic = 0;
    return 1;
}
