// Bitmap fonts, used in memory exactly as stored in a .FNT file: a file
// header, the font header with the glyph size table at 176, glyphs at 432.
// A glyph is a run of columns; each column is ceil(height / 8) bytes, the
// first byte holding rows 0-7 with bit 0 the top row.
#pragma once

#include <cstdint>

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

class CPellorFont : public CPellorFontBase {
public:
    static constexpr int kNameMax = 110;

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

    // Sets the font up over an image that stays the caller's (no copy).
    void LoadInternalFont(const uint8_t* image, const char* fontName);

protected:
    void SetUp(const uint8_t* image, const char* fontName);

    uint16_t m_bytesHigh = 0;
    uint32_t m_offsets[256] = {};
    char m_fontName[kNameMax + 1] = {};
    uint8_t m_cleared = 0;
    char m_fileName[kNameMax + 1] = {};
    uint8_t m_graphic = 0;
    uint8_t m_internal = 0;
};
