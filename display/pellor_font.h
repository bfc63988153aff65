// Bitmap fonts, used in memory exactly as stored in a .FNT file: a file
// header, the font header with the glyph size table at 176, glyphs at 432.
// A glyph is a run of columns; each column is ceil(height / 8) bytes, the
// first byte holding rows 0-7 with bit 0 the top row.
#pragma once

#include <cstdint>

#include "fx_api.h"

class CPellorFontBase {
public:
    static constexpr uint32_t kHeaderOffset = 144;
    static constexpr uint32_t kSizeTableOffset = 176;
    static constexpr uint32_t kGlyphOffset = 432;

    virtual ~CPellorFontBase() = default;

    uint8_t GetFontHeight() const { return m_header[160 - kHeaderOffset]; }
    uint8_t GetBytesHigh() const { return static_cast<uint8_t>((GetFontHeight() + 7) / 8); }
    uint8_t GetVerticalSeparator() const { return m_header[161 - kHeaderOffset]; }
    uint8_t GetHorizontalSeparator() const { return m_header[162 - kHeaderOffset]; }
    uint8_t GetGlyphSize(uint8_t c) const { return m_image[kSizeTableOffset + c]; }
    // Sum of the sizes of codes 0 to c - 1.
    uint32_t GetOffset(uint32_t c) const {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < c && i < 256; ++i) sum += m_image[kSizeTableOffset + i];
        return sum;
    }
    uint16_t GetFontWidth(uint8_t c) const {
        uint8_t high = GetBytesHigh();
        return high ? static_cast<uint16_t>(GetGlyphSize(c) / high) : 0;
    }

protected:
    void SetImage(const uint8_t* image) {
        m_image = image;
        m_header = image + kHeaderOffset;
        m_glyphs = image + kGlyphOffset;
    }

    const uint8_t* m_image = nullptr;
    const uint8_t* m_header = nullptr;
    const uint8_t* m_glyphs = nullptr;
};

// Subsets of the codes for GetMaxGlyphWidth.
enum PFONT : uint8_t {
    PFONT_ALL = 0,     // 32-255
    PFONT_DIGITS = 1,  // '0'-'9'
    PFONT_TEXT = 2,    // 32-47 and 58-126
};

class CPellorFont : public CPellorFontBase {
public:
    static constexpr int kNameMax = 110;
    // Largest font file read: the header and 256 glyphs of 255 bytes, with
    // room to spare; a bigger file is no font.
    static constexpr uint32_t kMaxFileBytes = 1u << 20;

    CPellorFont() = default;
    ~CPellorFont() override { Clear(); }
    CPellorFont(const CPellorFont&) = delete;
    CPellorFont& operator=(const CPellorFont&) = delete;

    uint16_t GetFontWidth(uint8_t c) const { return CPellorFontBase::GetFontWidth(c); }
    const uint8_t* GetFont(uint8_t c) const { return m_glyphs + m_offsets[c]; }
    uint8_t GetFontSize(uint8_t c) const { return GetGlyphSize(c); }
    // 1 when bit y % 8 of byte y / 8 of column x is set.
    int GetPixel(uint8_t c, int x, int y) const {
        if (x < 0 || y < 0 || x >= GetFontWidth(c) || y >= GetFontHeight()) return 0;
        return (GetFont(c)[x * m_bytesHigh + (y >> 3)] >> (y & 7)) & 1;
    }
    uint8_t GetLineSpacing() const { return GetVerticalSeparator(); }
    uint8_t GetCharacterSpacing() const { return GetHorizontalSeparator(); }
    const char* GetFontName() const { return m_fontName; }
    const char* GetFontFileName() const { return m_fileName; }
    const char* GetFontDesc() const { return reinterpret_cast<const char*>(m_image + 80); }
    uint8_t IsGraphicFont() const { return m_graphic; }
    bool IsLoaded() const { return m_image != nullptr; }

    bool IsInternal() const { return m_internal != 0; }
    // Widest glyph of a PFONT subset.
    uint16_t GetMaxGlyphWidth(uint8_t subset) const;

    // Sets the font up over an image that stays the caller's (no copy).
    void LoadInternalFont(const uint8_t* image, const char* fontName);
    // Reads a font file whole, from the card when it is ready, else from the
    // flash file system; 1 on success, 0 when it is missing, unreadable, not
    // a whole font or its name holds "..". A loaded image is kept until Clear.
    int LoadFont(const char* fileName, const char* fontName);
    // The same from the given card media, or from flash when media is null.
    int LoadFont(const char* fileName, const char* fontName, FX_MEDIA* media);
    // Forgets a loaded font and frees its image; an internal font is kept.
    void Clear();

    // Whether an image of size bytes is a whole font: its height is not 0 and
    // it holds the header and every glyph its size table names.
    static bool IsWholeFont(const uint8_t* image, uint32_t size);

protected:
    void SetUp(const uint8_t* image, const char* fontName);

    uint16_t m_bytesHigh = 0;
    uint32_t m_offsets[256] = {};
    char m_fontName[kNameMax + 1] = {};
    uint8_t m_cleared = 0;
    char m_fileName[kNameMax + 1] = {};
    uint8_t m_graphic = 0;
    uint8_t m_internal = 0;
    uint8_t* m_owned = nullptr;  // the image LoadFont read
};

// The card's FAT media while the SD card is ready, else null (fonts then come
// from flash).
FX_MEDIA* BoardFontMedia();
