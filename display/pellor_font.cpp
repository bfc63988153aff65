#include "display/pellor_font.h"

#include <cstring>

void CPellorFont::SetUp(const uint8_t* image, const char* fontName) {
    SetImage(image);
    m_bytesHigh = GetBytesHigh();
    uint32_t offset = 0;
    for (int c = 0; c < 256; ++c) {
        m_offsets[c] = offset;
        offset += GetGlyphSize(static_cast<uint8_t>(c));
    }
    std::strncpy(m_fontName, fontName ? fontName : "", kNameMax);
    m_fontName[kNameMax] = '\0';
    m_cleared = 0;
}

void CPellorFont::LoadInternalFont(const uint8_t* image, const char* fontName) {
    SetUp(image, fontName);
    m_internal = 1;
}
