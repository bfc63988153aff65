// Colour values at every depth: the conversion GetColorValue writes back
// and the bytes a one-pixel fill leaves, least significant byte first.
#include <gtest/gtest.h>

#include <vector>

#include "display/render.h"
#include "support/image_kit.h"

using image_kit::OwnedImage;

namespace {

struct ColourCase {
    uint32_t value;
    uint8_t depth;
    std::vector<uint8_t> bytes;  // the pixel; empty: an invert
};

const ColourCase kCases[] = {
    // Off at every depth.
    {0x0FFFFFE0, 1, {0x00}},
    {0x0FFFFFE0, 2, {0x00}},
    {0x0FFFFFE0, 3, {0x00}},
    {0x0FFFFFE0, 6, {0x00}},
    {0x0FFFFFE0, 8, {0x00}},
    {0x0FFFFFE0, 15, {0x00, 0x00}},
    {0x0FFFFFE0, 24, {0x00, 0x00, 0x00}},
    // Full on.
    {0x0FFFFFE7, 6, {0x3F}},
    {0x0FFFFFE7, 8, {0xFF}},
    {0x0FFFFFE7, 15, {0xFF, 0xFF}},
    {0x0FFFFFE7, 24, {0xFF, 0xFF, 0xFF}},
    {0x0FFFFFE7, 3, {0x07}},
    {0x0FFFFFE7, 1, {0x07}},
    // Default: the transparent key of the depth.
    {0x0FFFFFFF, 6, {0x85}},
    {0x0FFFFFFF, 8, {0x85}},
    {0x0FFFFFFF, 15, {0x21, 0x04}},
    {0x0FFFFFFF, 24, {0x21, 0x04, 0x00}},
    {0x0FFFFFFF, 2, {0x85}},
    // Invert survives the conversion at every depth.
    {0x0FFFFFF7, 1, {}},
    {0x0FFFFFF7, 3, {}},
    {0x0FFFFFF7, 6, {}},
    {0x0FFFFFF7, 8, {}},
    {0x0FFFFFF7, 15, {}},
    {0x0FFFFFF7, 24, {}},
    // RGB32K all full.
    {0x10007FFF, 6, {0x3E}},
    {0x10007FFF, 8, {0xFF}},
    {0x10007FFF, 15, {0xFF, 0x7F}},
    {0x10007FFF, 24, {0xF8, 0xF8, 0xF8}},
    // Red, green and blue apart at 24 bits: each level shifted up by three.
    {0x10007C00, 24, {0x00, 0x00, 0xF8}},
    {0x100003E0, 24, {0x00, 0xF8, 0x00}},
    {0x10000011, 24, {0x88, 0x00, 0x00}},
    {0x10007FFF, 3, {0xFF}},
    {0x10007C00, 6, {0x3E}},
    {0x100003E0, 8, {0x0F}},
    // TRI256 red 15, green 5.
    {0x200000F5, 6, {0x3C}},
    {0x200000F5, 8, {0xF5}},
    {0x200000F5, 15, {0x40, 0x79}},
    {0x200000F5, 24, {0x00, 0x50, 0xF0}},
    {0x200000F5, 1, {0xF5}},
    {0x2000000F, 24, {0x00, 0xF0, 0x00}},
    // MONO64 level 63, and an odd level at depth 15 keeping its low bit.
    {0x3000003F, 6, {0x3F}},
    {0x3000003F, 8, {0xF0}},
    {0x3000003F, 15, {0x00, 0xFC}},
    {0x3000003F, 24, {0x00, 0x00, 0xFC}},
    {0x30000021, 15, {0x00, 0xC0}},
    {0x30000014, 8, {0x50}},
    // RGB8, TRI3, MONO1 on-bits.
    {0x40000003, 6, {0x3F}},
    {0x40000003, 8, {0xFF}},
    {0x40000003, 15, {0xE0, 0xFF}},
    {0x40000003, 24, {0x00, 0xFF, 0xFF}},
    {0x40000004, 6, {0x00}},
    {0x40000004, 8, {0x00}},
    {0x40000004, 15, {0x1F, 0x00}},
    {0x40000004, 24, {0xFF, 0x00, 0x00}},
    {0x50000001, 8, {0xF0}},
    {0x60000002, 6, {0x00}},
    {0x60000002, 8, {0x0F}},
    // Tag 0 and tags 7-15: a pixel value already.
    {0x000000C3, 6, {0xC3}},
    {0x000000C3, 8, {0xC3}},
    {0x000012C3, 15, {0xC3, 0x12}},
    {0x700012AB, 8, {0xAB}},
    {0x700012AB, 15, {0xAB, 0x12}},
    {0x90123456, 24, {0x56, 0x34, 0x12}},
    // The gradient markers are no fill colour of their own.
    {0x0FFFFFEE, 8, {0xEE}},
};

std::vector<uint8_t> LowBytes(uint32_t v, int n) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

}  // namespace

TEST(RenderColour, EveryValueAtEveryDepth) {
    CRender render(nullptr);
    for (const ColourCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << "value 0x" << c.value << std::dec << " depth " << int{c.depth});
        CTextFormat format;
        format.textColour = format.textBackground = format.effectColour = c.value;
        render.GetColorValue(c.depth, &format);
        EXPECT_EQ(format.textColour, format.textBackground);
        EXPECT_EQ(format.textColour, format.effectColour);

        OwnedImage image(c.depth, 1, 1, 0x5A);
        render.PatBltIt(image.get(), 0, 0, 1, 1, c.value);
        if (c.bytes.empty()) {
            EXPECT_EQ(format.textColour, colour::kInvert);
            EXPECT_EQ(image.bytes(), std::vector<uint8_t>(image.bytes().size(), 0xA5));
        } else {
            EXPECT_EQ(LowBytes(format.textColour, static_cast<int>(c.bytes.size())), c.bytes);
            EXPECT_EQ(image.bytes(), c.bytes);
        }
    }
}
