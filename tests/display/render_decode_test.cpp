// The decoders nothing draws through yet, and the gradient.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display/render.h"
#include "support/image_kit.h"

TEST(RenderDecode, Base64BytesAndCharacters) {
    CRender render(nullptr);
    const char* text = "TWFu+/8=";  // "Man", 0xFB 0xFF
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    const uint8_t expect[] = {'M', 'a', 'n', 0xFB, 0xFF, 0x00};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(render.GetMimeDecodedByte(text, n, i), expect[i]) << i;
    // Past the text: nothing read, zero.
    EXPECT_EQ(render.GetMimeDecodedByte(text, n, 6), 0);
    EXPECT_EQ(render.GetMimeDecodedByte(text, 2, 2), 0);
    EXPECT_EQ(CRender::Decode('A'), 0);
    EXPECT_EQ(CRender::Decode('z'), 51);
    EXPECT_EQ(CRender::Decode('9'), 61);
    EXPECT_EQ(CRender::Decode('+'), 62);
    EXPECT_EQ(CRender::Decode('/'), 63);
    EXPECT_EQ(CRender::Decode('*'), 63);
}

TEST(RenderDecode, RunLengthValues) {
    CRender render(nullptr);
    // Decoded: 83 07 | 02 0A 0B | 80 01 -> 07 07 07 0A 0B then 128 x 01.
    const char* text = "gwcCCguAAQ==";
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    const uint8_t expect[] = {7, 7, 7, 0x0A, 0x0B, 1, 1};
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(render.GetUnRLE8Byte(text, n, i), expect[i]) << i;
    for (int i = 0; i < 126; ++i) EXPECT_EQ(render.GetUnRLE8Byte(text, n, 7), 1);
    EXPECT_EQ(render.GetUnRLE8Byte(text, n, 7), 0);  // the data is used up
    EXPECT_EQ(render.GetUnRLE8Byte(text, n, 0), 7);  // index 0 starts again

    // 16-bit values high byte first: 82 12 34 | 01 AB CD.
    const char* wide = "ghI0AavN";
    const uint32_t m = static_cast<uint32_t>(std::strlen(wide));
    EXPECT_EQ(render.GetUnRLE16Byte(wide, m, 0), 0x1234);
    EXPECT_EQ(render.GetUnRLE16Byte(wide, m, 1), 0x1234);
    EXPECT_EQ(render.GetUnRLE16Byte(wide, m, 2), 0xABCD);
    // The two decoders keep their own places.
    EXPECT_EQ(render.GetUnRLE8Byte(text, n, 1), 7);
}

TEST(RenderGradient, BandsStepTowardsTheEndColour) {
    CRender render(nullptr);
    // Red 0 to 3 over 6 rows: three bands of 2 rows, red stepping each band.
    image_kit::OwnedImage image(15, 2, 6);
    render.GradientBackground(0, 0, 2, 6, true, 0x0000, 0x0C00, image.get());
    std::vector<uint32_t> column;
    for (int y = 0; y < 6; ++y) column.push_back(image.Pixel(0, y));
    EXPECT_EQ(column, std::vector<uint32_t>({0x0000, 0x0000, 0x0400, 0x0400, 0x0800, 0x0800}));
    EXPECT_EQ(image.Pixel(1, 5), 0x0800u);

    // Horizontal, blue 4 down to 0 over 9 columns: four bands, the last
    // taking the remainder; green with no difference never steps.
    image_kit::OwnedImage across(15, 9, 1);
    render.GradientBackground(0, 0, 9, 1, false, 0x0044, 0x0040, across.get());
    std::vector<uint32_t> row;
    for (int x = 0; x < 9; ++x) row.push_back(across.Pixel(x, 0));
    EXPECT_EQ(row, std::vector<uint32_t>({0x44, 0x44, 0x43, 0x43, 0x42, 0x42, 0x41, 0x41, 0x41}));

    // Equal colours, or one band: one fill.
    for (uint32_t to : {0x1234u, 0x1235u}) {
        image_kit::OwnedImage flat(15, 3, 3);
        render.GradientBackground(0, 0, 3, 3, true, 0x1234, to, flat.get());
        EXPECT_EQ(flat.Pixel(2, 2), 0x1234u);
        EXPECT_EQ(flat.Pixel(0, 0), 0x1234u);
    }
    // A side shorter than the bands: as many bands as rows, larger steps.
    image_kit::OwnedImage shortSide(15, 1, 4);
    render.GradientBackground(0, 0, 1, 4, true, 0x0000, 0x001F, shortSide.get());
    std::vector<uint32_t> steps;
    for (int y = 0; y < 4; ++y) steps.push_back(shortSide.Pixel(0, y));
    EXPECT_EQ(steps, std::vector<uint32_t>({0, 4, 8, 12}));
    EXPECT_TRUE(render.GradientBackground(0, 0, 4, 4, true, 0, 0x7FFF, nullptr));
}
