// The block operations: fill clipping and invert, the depth conversions of
// the copy, transparency, source clipping, patterned copy, shifts, setters.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "display/render.h"
#include "support/image_kit.h"

using image_kit::OwnedImage;

namespace {

// Which columns of row 0 hold the value.
std::vector<int> ColumnsHolding(const OwnedImage& image, uint32_t value) {
    std::vector<int> out;
    // Columns come out in ascending order, so the result compares directly with the lists in the
    // tests. The whole pixel must match, not just one of its bytes.
    for (int x = 0; x < image.image().width; ++x)
        if (image.Pixel(x, 0) == value) out.push_back(x);
    return out;
}

// Fills the buffer from a linear congruential generator, so the same seed gives the same bytes on
// every run. The multiplication wraps at 32 bits, and each byte is taken from bits 16 to 23 of the
// state. Seed 1 becomes 0x41C67EA6, so its first byte is 0xC6.
OwnedImage Patterned(uint8_t depth, uint16_t w, uint16_t h, uint32_t seed) {
    OwnedImage image(depth, w, h);
    for (size_t i = 0; i < image.bytes().size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        image.bytes()[i] = static_cast<uint8_t>(seed >> 16);
    }
    return image;
}

}  // namespace

TEST(RenderFill, ClipsToTheImage) {
    struct Case {
        int x, y;
        unsigned w, h;
        std::vector<int> columns;
    };
    // The rectangle's end has to be worked out in more than 32 bits. From x 1 with width
    // 0xFFFFFFFF a 32-bit sum wraps to 0 and would draw nothing, yet columns 1 to 9 are wanted.
    // From x -0x7FFFFFFF the same width ends far beyond the image and covers the row, while width
    // 0x7FFFFFFF ends exactly at 0 and covers nothing.
    const Case cases[] = {
        {-5, 0, 3, 1, {}},
        {-2, 0, 5, 1, {0, 1, 2}},
        {8, 0, 5, 1, {8, 9}},
        {10, 0, 2, 1, {}},
        {3, 0, 0, 1, {}},
        {0, -1, 10, 1, {}},
        {2, -1, 2, 2, {2, 3}},
        {1, 0, 0xFFFFFFFFu, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {-0x7FFFFFFF, 0, 0xFFFFFFFFu, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {-0x7FFFFFFF, 0, 0x7FFFFFFFu, 1, {}},
    };
    CRender render(nullptr);
    for (uint8_t depth : {8, 15, 24}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "depth " << int{depth} << " x " << c.x << " y " << c.y << " w " << c.w);
            OwnedImage image(depth, 10, 4);
            render.PatBltIt(image.get(), c.x, c.y, c.w, c.h, 0x000000AB);
            // No case reaches below row 0: even the one with height 2 starts at row -1. The loop
            // that follows can therefore demand zeros in rows 1 to 3 for all the cases.
            EXPECT_EQ(ColumnsHolding(image, 0xAB), c.columns);
            for (int y = 1; y < 4; ++y)
                for (int x = 0; x < 10; ++x) EXPECT_EQ(image.Pixel(x, y), 0u) << x << "," << y;
        }
    }
}

// Inversion works on the whole stored bytes of a pixel, not just the bits its depth uses: at depth
// 1 a byte 0x01 becomes 0xFE. Because of that a second inversion gives back any byte pattern,
// including values the depth would not normally hold.
TEST(RenderFill, InvertTwiceRestoresAtEveryDepth) {
    CRender render(nullptr);
    for (uint8_t depth : {1, 2, 3, 4, 6, 8, 15, 16, 24}) {
        SCOPED_TRACE(testing::Message() << "depth " << int{depth});
        const OwnedImage original = Patterned(depth, 10, 4, depth);
        OwnedImage image(original);
        render.PatBltIt(image.get(), 2, 1, 5, 2, colour::kInvert);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 10; ++x) {
                const bool inside = x >= 2 && x < 7 && y >= 1 && y < 3;
                // Keeps the complement to the bytes the pixel has, for example 0xFFFF for two
                // bytes. A four-byte depth could not be added to the list as it stands, since
                // shifting a 32-bit value by 32 is undefined.
                const uint32_t mask = (1u << (8 * image.bpp())) - 1;
                const uint32_t expect = inside ? (~original.Pixel(x, y) & mask) : original.Pixel(x, y);
                EXPECT_EQ(image.Pixel(x, y), expect) << x << "," << y;
            }
        }
        // The comparison after this covers the whole buffer, so it also shows that neither pass
        // touched a byte outside the rectangle.
        render.PatBltIt(image.get(), 2, 1, 5, 2, colour::kInvert);
        EXPECT_EQ(image.bytes(), original.bytes());
    }
}

TEST(RenderFill, WideDepthsFillByBytesPerPixel) {
    CRender render(nullptr);
    // Two-byte pixels are stored low byte first, so 0x1234 lies in memory as 0x34, 0x12. All six
    // pixels are filled, which makes twelve bytes.
    OwnedImage deep(16, 3, 2);
    render.PatBltIt(deep.get(), 0, 0, 3, 2, 0x00001234);
    EXPECT_EQ(deep.bytes(),
              std::vector<uint8_t>({0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12}));
    // A depth of 4 still takes one byte per pixel, and full on is stored there as 7. The fill
    // starts at column 1, so the first byte stays 0.
    OwnedImage four(4, 3, 1);
    render.PatBltIt(four.get(), 1, 0, 2, 1, colour::kFullOn);
    EXPECT_EQ(four.bytes(), std::vector<uint8_t>({0, 7, 7}));
}

TEST(RenderFill, ImageWithoutBufferOrShortBufferIsSafe) {
    CRender render(nullptr);
    // This image has dimensions but is never given a buffer. Both this and a null image pointer
    // count as nothing to draw: the call returns true, not an error.
    CImage none;
    none.bitsPerPixel = 8;
    none.width = 10;
    none.height = 10;
    EXPECT_TRUE(render.PatBltIt(&none, 0, 0, 10, 10, 1));
    EXPECT_TRUE(render.PatBltIt(nullptr, 0, 0, 10, 10, 1));
    // A header that claims more rows than the buffer holds draws the rows it has.
    OwnedImage image(8, 4, 2);
    image.get()->height = 50;
    render.PatBltIt(image.get(), 0, 0, 4, 50, 9);
    // The call asks for 4 by 50 pixels, 200 bytes, but the buffer was made for 4 by 2. The fill
    // must be bounded by the buffer's length as well as by the height in the header, leaving
    // exactly eight bytes of 9.
    EXPECT_EQ(image.bytes(), std::vector<uint8_t>(8, 9));
}

TEST(RenderCopy, DepthConversions) {
    struct Case {
        uint8_t target, source;
        uint32_t in, out;
    };
    // in and out are pixels as stored at the source and target depth. Depth 8 holds two four-bit
    // levels, high nibble first, and depth 15 holds fields starting at bits 10, 5 and 0. So 0x8C,
    // levels 8 and 12, becomes 16 and 24 at depth 15: 16 << 10 | 24 << 5 is 0x4300. In the other
    // direction 0x4210 holds 16 in each field, and halving the first two gives 0x88.
    const Case cases[] = {
        {8, 15, 0x7FFF, 0xFF},
        {8, 15, 0x4210, 0x88},
        {8, 15, 0x0421, 0x00},
        {15, 6, 63, 0xFC00},
        {15, 6, 0x21, 0xC000},
        {6, 8, 0xF5, 0x3C},
        {8, 6, 63, 0xF0},
        {8, 6, 0x15, 0x50},
        {15, 8, 0xFF, 0x7BC0},
        {15, 8, 0x8C, 0x4300},
        {6, 15, 0xFC00, 0x3F},
        {6, 1, 1, 63},
        {6, 3, 2, 0},
        {8, 3, 3, 0xFF},
        {8, 2, 2, 0x0F},
        {15, 3, 5, 0xFC1F},
        {15, 1, 1, 0xFC00},
        {1, 3, 6, 6},
        {6, 24, 0x123456, 0x56},
        {6, 16, 0xABCD, 0xCD},
        {24, 24, 0x123456, 0x123456},
        {15, 15, 0x7ABC, 0x7ABC},
        {16, 16, 0xBEEF, 0xBEEF},
        {8, 8, 0x85, 0x85},
        {4, 4, 0x09, 0x09},
        // Message images on a 24-bit sign: levels shifted up to 8 bits.
        {24, 1, 1, 0xFF0000},
        {24, 2, 2, 0x00FF00},
        {24, 3, 5, 0xFF00FF},
        {24, 3, 6, 0x00FFFF},
        {24, 3, 7, 0xFFFFFF},
        {24, 6, 63, 0xFC0000},
        {24, 6, 0x11, 0x440000},
        {24, 8, 0xFF, 0xF0F000},
        {24, 8, 0x5A, 0x50A000},
        {24, 15, 0xFFFF, 0xFCF8F8},
        {24, 15, 0x7FFF, 0xF8F8F8},
        {24, 15, 0x8000, 0x040000},
        {24, 15, 0x03E0, 0x00F800},
        {24, 15, 0x001F, 0x0000F8},
    };
    CRender render(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.target} << " <- " << int{c.source} << " of 0x" << std::hex << c.in);
        OwnedImage source(c.source, 3, 2);
        // The source is one flat colour and exactly the size of the rectangle. Copied to 1,1 in a
        // 4 by 3 target it leaves row 0 and column 0 uncovered, and these must stay 0, so each
        // conversion is also checked for writing at the right place.
        source.FillPixels(c.in);
        OwnedImage target(c.target, 4, 3);
        render.BitBltIt(target.get(), 1, 1, 3, 2, source.get(), 0, 0, 0, colour::kKey16);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(target.Pixel(x, y), (x >= 1 && y >= 1) ? c.out : 0u) << x << "," << y;
    }
}

TEST(RenderCopy, PairsWithoutConversionLeaveTheTarget) {
    // Not every narrowing copy is missing: depth 6 takes the low byte of 16-bit and 24-bit sources
    // in the conversion table above, but depths 8 and 15 have no such case. For the pairs here the
    // target must keep every byte of its 0x77 fill.
    const std::pair<uint8_t, uint8_t> pairs[] = {{8, 24}, {15, 24}, {8, 16}, {24, 16}, {0, 0}};
    CRender render(nullptr);
    for (auto [t, s] : pairs) {
        SCOPED_TRACE(testing::Message() << int{t} << " <- " << int{s});
        OwnedImage source(s, 3, 3, 0x42);
        OwnedImage target(t, 3, 3, 0x77);
        render.BitBltIt(target.get(), 0, 0, 3, 3, source.get(), 0, 0, 0, colour::kKey16);
        EXPECT_EQ(target.bytes(), std::vector<uint8_t>(target.bytes().size(), 0x77));
    }
}

TEST(RenderCopy, TransparentCopySkipsTheKey) {
    CRender render(nullptr);
    struct Case {
        uint8_t target, source;
        uint32_t key, other, otherOut;
    };
    // The key is given at the source's depth, 133 for one-byte pixels and 0x0421 for wider ones,
    // and it has to be recognised before conversion. From depth 15 to 8 the key turns into 0x00,
    // which no longer looks like the one-byte key 133.
    const Case cases[] = {
        {8, 8, 133, 0x12, 0x12},
        {15, 15, 0x0421, 0x1234, 0x1234},
        {24, 24, 0x000421, 0x654321, 0x654321},
        {8, 15, 0x0421, 0x7FFF, 0xFF},
        {6, 8, 133, 0xF0, 0x3C},
        {24, 8, 133, 0xF0, 0xF00000},
        {24, 15, 0x0421, 0x001F, 0x0000F8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.target} << " <- " << int{c.source});
        OwnedImage source(c.source, 2, 1);
        source.SetPixel(0, 0, c.key);
        source.SetPixel(1, 0, c.other);
        OwnedImage transparent(c.target, 2, 1, 0x66);
        // The colour argument selects the mode: kDefault leaves key pixels out, and the 0 used for
        // the opaque copy further down takes them all. kKey16 is passed in either mode and for
        // one-byte sources too.
        render.BitBltIt(transparent.get(), 0, 0, 2, 1, source.get(), 0, 0, colour::kDefault, colour::kKey16);
        // A one-pixel image with the same fill byte gives the background value at the target's own
        // width: 0x66, 0x6666 or 0x666666.
        const uint32_t untouched = OwnedImage(c.target, 1, 1, 0x66).Pixel(0, 0);
        EXPECT_EQ(transparent.Pixel(0, 0), untouched);
        EXPECT_EQ(transparent.Pixel(1, 0), c.otherOut);
        // Opaque copies take key pixels like any other.
        OwnedImage opaque(c.target, 2, 1, 0x66);
        render.BitBltIt(opaque.get(), 0, 0, 2, 1, source.get(), 0, 0, 0, colour::kKey16);
        EXPECT_NE(opaque.Pixel(0, 0), untouched);
        EXPECT_EQ(opaque.Pixel(1, 0), c.otherOut);
    }
}

TEST(RenderCopy, ClipsAgainstTargetAndSource) {
    // Source row 0..4 holds 1..5.
    struct Case {
        int x, y;
        unsigned w, h;
        int sx, sy;
        std::vector<uint8_t> row0;
    };
    // The two negative corners are treated differently. With target x -2 and width 3 the source
    // start moves to 2 and three pixels are still copied, giving 3, 4, 5, where plain clipping
    // would leave only the 3. With source x -1 and width 4 the target moves from 2 to 3 and the
    // width drops to 3. The values near the int limits check that adding a width to a start does
    // not wrap.
    const Case cases[] = {
        {0, 0, 5, 1, 0, 0, {1, 2, 3, 4, 5, 0}},
        // A negative target x moves the source and keeps the width.
        {-2, 0, 3, 1, 0, 0, {3, 4, 5, 0, 0, 0}},
        // A negative source x moves the target and shortens the width.
        {2, 0, 4, 1, -1, 0, {0, 0, 0, 1, 2, 3}},
        {0, 0, 5, 1, 5, 0, {0, 0, 0, 0, 0, 0}},
        {0, 0, 5, 1, 0x7FFFFFFF, 0, {0, 0, 0, 0, 0, 0}},
        // Worked out below one pixel: nothing, not a wrapped full copy.
        {-5, 0, 3, 1, 0, 0, {0, 0, 0, 0, 0, 0}},
        {0, 0, 0xFFFFFFFFu, 1, 3, 0, {4, 5, 0, 0, 0, 0}},
        {0, -1, 5, 2, 0, 0, {0, 0, 0, 0, 0, 0}},
        {0, 0, 5, 2, 0, -1, {0, 0, 0, 0, 0, 0}},
        {4, 0, 5, 1, -0x7FFFFFFF, 0, {0, 0, 0, 0, 0, 0}},
    };
    CRender render(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y << " sx " << c.sx << " sy " << c.sy);
        OwnedImage source(8, 5, 1);
        for (int i = 0; i < 5; ++i) source.bytes()[i] = static_cast<uint8_t>(i + 1);
        OwnedImage target(8, 6, 2);
        render.BitBltIt(target.get(), c.x, c.y, c.w, c.h, source.get(), c.sx, c.sy, 0, colour::kKey16);
        // Only the first of the target's two rows is compared. In the case with source y -1 the
        // copy moves down to row 1, so row 0 is expected to stay zero.
        EXPECT_EQ(std::vector<uint8_t>(target.bytes().begin(), target.bytes().begin() + 6), c.row0);
    }
}

TEST(RenderCopy, OverlappingCopyWithinOneImage) {
    CRender render(nullptr);
    OwnedImage image(8, 6, 1);
    for (int i = 0; i < 6; ++i) image.bytes()[i] = static_cast<uint8_t>(i);
    // Source and target overlap, shifted right by one. Copying byte by byte from the left would
    // read pixels already overwritten and spread the first 0 along the whole row; the expected 0,
    // 0, 1, 2, 3, 4 needs the old values.
    render.BitBltIt(image.get(), 1, 0, 5, 1, image.get(), 0, 0, 0, colour::kKey16);
    EXPECT_EQ(image.bytes(), std::vector<uint8_t>({0, 0, 1, 2, 3, 4}));
}

TEST(RenderMask, CopiesTheSelectedColumns) {
    CRender render(nullptr);
    // Row 0 selects columns 0 and 9 of a 16-column pattern; row 1 column 1.
    uint8_t words16[] = {0x02, 0x01, 0x00, 0x02};
    // Each pattern row is one word of two bytes, high byte first, and bit n selects column n. Row
    // 0 is 0x0201, bits 0 and 9, and row 1 is 0x0002, bit 1. The mask's width counts bytes, so 2
    // means sixteen columns.
    CImage mask16;
    mask16.width = 2;
    mask16.height = 2;
    mask16.data = words16;
    mask16.length = sizeof words16;
    OwnedImage source(8, 12, 3, 0xEE);
    OwnedImage target(8, 12, 3);
    render.MaskBltIt(target.get(), 0, 0, 12, 3, source.get(), 0, 0, &mask16, 0, 0, 0);
    std::vector<uint8_t> expect(36, 0);
    expect[0] = expect[9] = 0xEE;            // row 0
    expect[12 + 1] = 0xEE;                   // row 1
    expect[24 + 0] = expect[24 + 9] = 0xEE;  // row 2 repeats the pattern
    EXPECT_EQ(target.bytes(), expect);

    // Eight columns at a one-byte depth: bit c mod 8 of the low byte.
    uint8_t words8[] = {0x00, 0x01};
    // Starts as a copy of the other mask's header, then gets its own size and buffer. A width of 1
    // still goes with two bytes per row; the selecting bits sit in the second, low byte. Bit 0
    // repeated every eight columns picks columns 0 and 8 of the twelve.
    CImage mask8 = mask16;
    mask8.width = 1;
    mask8.height = 1;
    mask8.data = words8;
    mask8.length = 2;
    OwnedImage t8(8, 12, 1);
    render.MaskBltIt(t8.get(), 0, 0, 12, 1, source.get(), 0, 0, &mask8, 0, 0, 0);
    EXPECT_EQ(ColumnsHolding(t8, 0xEE), std::vector<int>({0, 8}));
    // Depth 15 always reads sixteen columns.
    OwnedImage s15(15, 12, 1, 0x11);
    OwnedImage t15(15, 12, 1);
    // The same one-byte-wide mask is now read as sixteen columns, so bit 0 comes round again only
    // at column 16, outside this 12-pixel row.
    render.MaskBltIt(t15.get(), 0, 0, 12, 1, s15.get(), 0, 0, &mask8, 0, 0, 0);
    EXPECT_EQ(ColumnsHolding(t15, 0x1111), std::vector<int>({0}));
}

TEST(RenderMask, SkipsPixelsOutsideTheSource) {
    CRender render(nullptr);
    uint8_t all[] = {0xFF, 0xFF};
    CImage mask;
    mask.width = 2;
    mask.height = 1;
    mask.data = all;
    mask.length = 2;
    OwnedImage source(8, 4, 2, 0xEE);
    OwnedImage target(8, 8, 4);
    // The mask selects every column, so whatever stays 0 was left out because of the source's
    // bounds and not because of the pattern.
    render.MaskBltIt(target.get(), 0, 0, 8, 4, source.get(), 0, 0, &mask, 0, 0, 0);
    // Read at the target's row length: row 0 columns 0-3 lie in the source;
    // row 0 columns 4-7 would be the source's second row but are outside
    // its width; rows from 2 on are past the source.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(target.Pixel(x, y), (y == 0 && x < 4) ? 0xEEu : 0u) << x << "," << y;
    // A negative y moves the source row.
    OwnedImage rows(8, 1, 3);
    rows.Assign({1, 2, 3});
    OwnedImage t(8, 1, 3);
    // Target row -1 moves the source start to row 1 and the height stays 3. Target rows 0 and 1
    // receive source rows 1 and 2, values 2 and 3; the third would need source row 3, which does
    // not exist, and stays 0.
    render.MaskBltIt(t.get(), 0, -1, 1, 3, rows.get(), 0, 0, &mask, 0, 0, 0);
    EXPECT_EQ(t.bytes(), std::vector<uint8_t>({2, 3, 0}));
    CImage noRows = mask;
    noRows.height = 0;
    // Pattern rows are picked by row modulo the mask's height, so a height of 0 has to be handled
    // before any such division. The call still returns true.
    EXPECT_TRUE(render.MaskBltIt(t.get(), 0, 0, 1, 3, rows.get(), 0, 0, &noRows, 0, 0, 0));
}

TEST(RenderShift, MovesAndFillsWithTheDefaultColour) {
    struct Case {
        uint8_t depth, direction;
        unsigned amount;
        std::vector<uint32_t> row;  // of 1 2 3 4 5, rectangle columns 0-4 of 6
    };
    const uint32_t d8 = 133, d15 = 0x0421;
    // Pixels move inside the rectangle only, and the columns they vacate get the default colour:
    // 133 in one byte, 0x0421 in wider pixels. An amount equal to or beyond the width, 5 or 900
    // here, leaves nothing to move and fills the whole rectangle. An amount of 0 changes nothing,
    // and neither does a shift at depth 16.
    const Case cases[] = {
        {8, CRender::kShiftLeft, 2, {3, 4, 5, d8, d8, 6}},
        {8, CRender::kShiftRight, 1, {d8, 1, 2, 3, 4, 6}},
        {15, CRender::kShiftLeft, 5, {d15, d15, d15, d15, d15, 6}},
        {24, CRender::kShiftLeft, 900, {d15, d15, d15, d15, d15, 6}},
        {15, CRender::kShiftRight, 0, {1, 2, 3, 4, 5, 6}},
        {16, CRender::kShiftLeft, 1, {1, 2, 3, 4, 5, 6}},
    };
    CRender render(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << int{c.depth} << " direction " << int{c.direction} << " by "
                                        << c.amount);
        OwnedImage image(c.depth, 6, 1);
        for (int x = 0; x < 6; ++x) image.SetPixel(x, 0, static_cast<uint32_t>(x + 1));
        // The rectangle is five columns wide in a six-column image, so the 6 in the last column
        // must survive every case, including the ones that fill the whole rectangle.
        render.ShiftBltIt(image.get(), 0, 0, 5, 1, c.amount, c.direction);
        std::vector<uint32_t> row;
        for (int x = 0; x < 6; ++x) row.push_back(image.Pixel(x, 0));
        EXPECT_EQ(row, c.row);
    }
    OwnedImage column(8, 1, 4);
    column.Assign({1, 2, 3, 4});
    render.ShiftBltIt(column.get(), 0, 0, 1, 4, 1, CRender::kShiftUp);
    EXPECT_EQ(column.bytes(), std::vector<uint8_t>({2, 3, 4, 133}));
    // Works on the result of the shift up, not on the original column: 2, 3, 4, 133 moved down by
    // two keeps 2 and 3 and fills the top two rows.
    render.ShiftBltIt(column.get(), 0, 0, 1, 4, 2, CRender::kShiftDown);
    EXPECT_EQ(column.bytes(), std::vector<uint8_t>({133, 133, 2, 3}));
}

TEST(RenderSetters, RowsColumnsAndPixels) {
    struct Case {
        const char* name;
        bool (CRender::*set)(CImage*, uint32_t);
        const char* picture;  // rows of a 4x3 image, '#' set
    };
    // Rows and columns count from 0, so the odd rows of a three-row image are just row 1. Each
    // picture is the rows written one after another, four characters to a row.
    const Case cases[] = {
        {"odd rows", &CRender::SetOddRows, "....####...."},
        {"even rows", &CRender::SetEvenRows, "####....####"},
        {"odd columns", &CRender::SetOddColumns, ".#.#.#.#.#.#"},
        {"even columns", &CRender::SetEvenColumns, "#.#.#.#.#.#."},
    };
    CRender render(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage image(8, 4, 3);
        (render.*c.set)(image.get(), 0x0FFFFFE7);
        std::string picture;
        // Only the full value 0xFF counts as set, so a pixel written with any other value appears
        // as a dot and fails the comparison.
        for (uint8_t b : image.bytes()) picture += b == 0xFF ? '#' : '.';
        EXPECT_EQ(picture, c.picture);
    }
    OwnedImage image(15, 4, 3);
    // The order matters where the two cross: the column is written after the row, so pixel 3,1
    // ends as 0x1F and not 0xFC00.
    render.SetRow(image.get(), 1, 0x40000001);
    render.SetColumn(image.get(), 3, 0x40000004);
    render.SetPixel(image.get(), 0, 2, 0x0FFFFFE7);
    // This pixel and the next lie just outside row 0 and must be dropped. Without a check on x,
    // column 4 of row 0 would be the same memory as column 0 of row 1, which is expected to hold
    // 0xFC00.
    render.SetPixel(image.get(), -1, 0, 0x0FFFFFE7);
    render.SetPixel(image.get(), 4, 0, 0x0FFFFFE7);
    const std::vector<uint32_t> expect = {0, 0, 0, 0x1F, 0xFC00, 0xFC00, 0xFC00, 0x1F, 0xFFFF, 0, 0, 0x1F};
    std::vector<uint32_t> got;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) got.push_back(image.Pixel(x, y));
    EXPECT_EQ(got, expect);
}

TEST(RenderBackground, FillsThenOverlaysTheImage) {
    CRender render(nullptr);
    OwnedImage back(8, 2, 1);
    back.Assign({0x85, 0x22});
    struct Case {
        uint32_t colour;
        bool withImage;
        std::vector<uint8_t> row;
    };
    // The rectangle covers columns 1 to 3 and the image is two pixels wide, so column 3 shows what
    // the fill did beneath it: 0xFF for a plain colour, but still 0 for a gradient colour, which
    // fills nothing here. Columns 0 and 4 lie outside and stay 0.
    const Case cases[] = {
        {0x0FFFFFE7, false, {0, 0xFF, 0xFF, 0xFF, 0}},
        // The background copy is opaque: the key value is copied too.
        {0x0FFFFFE7, true, {0, 0x85, 0x22, 0xFF, 0}},
        {colour::kVerticalGradient, true, {0, 0x85, 0x22, 0, 0}},
        {colour::kHorizontalGradient, false, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        OwnedImage target(8, 5, 1);
        EXPECT_TRUE(render.RenderBackground(1, 0, 3, 1, c.colour, target.get(), c.withImage ? back.get() : nullptr));
        EXPECT_EQ(target.bytes(), c.row);
    }
    // A missing target is reported as false, unlike PatBltIt, which returns true for a null image.
    // A missing background image is not an error and only leaves out the overlay.
    EXPECT_FALSE(render.RenderBackground(0, 0, 1, 1, 0, nullptr, back.get()));
}

TEST(RenderCopy, TransparentCopyOfKeyRunsMatchesPixelByPixel) {
    // Runs of key and other pixels of every length up to 5, starting and
    // ending at row ends, copied into part of a larger target: each pixel
    // is the source's unless that is the key, whatever run it sits in.
    CRender render(nullptr);
    struct Case {
        uint8_t depth;
        uint32_t key;
    };
    for (const Case& c : {Case{8, 133}, Case{15, 0x0421}, Case{24, 0x000421}}) {
        SCOPED_TRACE(testing::Message() << "depth " << int{c.depth});
        const int w = 41, h = 4;
        OwnedImage source(c.depth, w, h);
        uint32_t seed = 7;
        for (int y = 0; y < h; ++y) {
            int x = 0;
            // Odd rows begin with a key run and even rows with other pixels, so both kinds occur
            // at a row's start.
            bool key = (y & 1) != 0;
            while (x < w) {
                seed = seed * 1103515245u + 12345u;
                const int run = 1 + int((seed >> 16) % 5);
                // The values written for other pixels run from 0x10 to 0x73, so none of them can
                // equal 133 or 0x0421 and be skipped by accident.
                for (int n = 0; n < run && x < w; ++n, ++x)
                    source.SetPixel(x, y, key ? c.key : 0x10 + uint32_t(x + y * w) % 100);
                key = !key;
            }
        }
        // The copy lands at 3,1, which leaves a border of three columns on each side and one row
        // above and below. Comparing whole images then also catches a run that is carried past the
        // end of its row.
        OwnedImage target(c.depth, w + 6, h + 2, 0x66);
        OwnedImage expect(target);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (source.Pixel(x, y) != c.key) expect.SetPixel(x + 3, y + 1, source.Pixel(x, y));
        render.BitBltIt(target.get(), 3, 1, w, h, source.get(), 0, 0, colour::kDefault, colour::kKey16);
        std::ostringstream diff;
        EXPECT_EQ(image_kit::Diff(target.image(), expect.image(), diff), 0) << diff.str();

        // The same source moved within its own image, one pixel towards
        // its start: read before written, as from a snapshot.
        OwnedImage moved(source);
        OwnedImage snapshot(source);
        OwnedImage movedExpect(source);
        // The expected result comes from the same call with two separate images, where no overlap
        // can arise. Both targets start as copies of the source, because a skipped key pixel
        // leaves what was already there.
        render.BitBltIt(movedExpect.get(), 0, 0, w - 1, h, snapshot.get(), 1, 0, colour::kDefault, colour::kKey16);
        render.BitBltIt(moved.get(), 0, 0, w - 1, h, moved.get(), 1, 0, colour::kDefault, colour::kKey16);
        EXPECT_EQ(image_kit::Diff(moved.image(), movedExpect.image(), diff), 0) << diff.str();
    }
}

TEST(RenderCopy, MovesWithinOneImageReadBeforeTheyWrite) {
    // A 4x4 image of distinct pixels; a 3x3 block moved by one pixel in each
    // direction, opaque and transparent, matches a copy from a snapshot.
    CRender render(nullptr);
    const int moves[][2] = {{1, 1}, {-1, -1}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, -1}, {-1, 1}};
    for (uint8_t depth : {8, 15, 24}) {
        for (const auto& m : moves) {
            for (uint32_t colour : {0u, colour::kDefault}) {
                SCOPED_TRACE(testing::Message() << "depth " << int{depth} << " by " << m[0] << "," << m[1]
                                                << (colour ? " transparent" : " opaque"));
                OwnedImage image(depth, 4, 4);
                // The values 0x10 to 0x1F are all different, so any pixel read after being
                // overwritten is noticed. None is the key, so the transparent copy must give the
                // same image as the opaque one.
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) image.SetPixel(x, y, static_cast<uint32_t>(0x10 + y * 4 + x));
                const OwnedImage snapshot(image);
                OwnedImage expect(image);
                // Starts the block at 1 when it moves towards 0 and at 0 otherwise, so that the 3
                // by 3 block and its destination both fit in the 4 by 4 image. A move by -1 reads
                // columns 1 to 3 and writes 0 to 2. Nothing is clipped, which leaves overlap as
                // the only thing tested.
                const int sx = m[0] < 0 ? 1 : 0, sy = m[1] < 0 ? 1 : 0;
                // The cast is needed because the source is passed as a non-const pointer, while
                // the snapshot is kept const as the unmodified original.
                render.BitBltIt(expect.get(), sx + m[0], sy + m[1], 3, 3, const_cast<CImage*>(&snapshot.image()), sx,
                                sy, colour, colour::kKey16);
                render.BitBltIt(image.get(), sx + m[0], sy + m[1], 3, 3, image.get(), sx, sy, colour, colour::kKey16);
                std::ostringstream diff;
                EXPECT_EQ(image_kit::Diff(image.image(), expect.image(), diff), 0) << diff.str();
            }
        }
    }
}

namespace {

// A source of runs of key pixels (of every length to past the 32 pixels
// passed at once), near-keys (one of the key's two bytes; a 24-bit or wider
// pixel with the key's two bytes and others after them is the key) and
// other pixels.
OwnedImage KeyRuns(uint8_t depth, uint16_t w, uint16_t h, uint32_t seed) {
    // The seed is passed by value, so the runs below start from the same state as the pattern.
    // Bytes that are not overwritten later, such as the third byte of a 24-bit pixel, keep their
    // patterned value.
    OwnedImage image = Patterned(depth, w, h, seed);
    const int bpp = image.bpp();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w;) {
            seed = seed * 1103515245u + 12345u;
            // Kind 0 writes the key, in runs of 1 to 80 pixels; the others run for 1 to 9. Kinds 1
            // and 2 are near-keys and kind 3 leaves the pattern. A run is at least 1, which is
            // what moves x on, as the loop over x has no step of its own.
            const int kind = int(seed >> 28) % 4, run = 1 + int((seed >> 8) % (kind == 0 ? 80 : 9));
            for (int n = 0; n < run && x < w; ++n, ++x) {
                uint8_t* p = image.bytes().data() + (size_t(y) * w + size_t(x)) * size_t(bpp);
                if (kind == 3) continue;  // as patterned
                if (bpp == 1) {
                    p[0] = kind == 0 ? colour::kKey8 : uint8_t(colour::kKey8 + (kind == 1 ? 1 : -1));
                } else {
                    p[0] = uint8_t(colour::kKey16 >> 8);
                    p[1] = uint8_t(colour::kKey16);
                    // Each near-key differs from the key in one byte only, the first here and the
                    // second for kind 2. A comparison that looked at just one of the two bytes
                    // would wrongly skip one of these kinds.
                    if (kind == 1) p[0] ^= 0x40;
                    if (kind == 2) p[1] ^= 0x01;
                }
            }
        }
    return image;
}

// Decides by the first two bytes in memory, taken high byte first, and ignores any bytes after
// them. KeyRuns writes its keys in the same order, so the two must be changed together.
bool IsKeyPixel(const uint8_t* p, int bpp) {
    return bpp == 1 ? p[0] == colour::kKey8 : ((p[0] << 8) | p[1]) == colour::kKey16;
}

// A same-depth copy pixel by pixel: each pixel whose target and source lie
// in their images, the key left out when transparent.
void ReferenceCopy(OwnedImage& target, int x, int y, int w, int h, const OwnedImage& source, int sx, int sy,
                   bool transparent) {
    // The target's pixel size is used for the source too, so both images must have the same depth.
    const int bpp = target.bpp(), tw = target.image().width, th = target.image().height;
    const int sw = source.image().width, sh = source.image().height;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const int tx = x + i, ty = y + j, fx = sx + i, fy = sy + j;
            // This is plain clipping: a pixel counts only if both its ends lie inside. It agrees
            // with BitBltIt for a negative source corner but not for a negative target corner,
            // where BitBltIt moves the source and keeps the size.
            if (tx < 0 || ty < 0 || tx >= tw || ty >= th || fx < 0 || fy < 0 || fx >= sw || fy >= sh) continue;
            const uint8_t* p = source.bytes().data() + (size_t(fy) * sw + size_t(fx)) * size_t(bpp);
            if (transparent && IsKeyPixel(p, bpp)) continue;
            std::copy(p, p + bpp, target.bytes().begin() + (ptrdiff_t(ty) * tw + tx) * bpp);
        }
}

// The patterned copy pixel by pixel: row r takes mask word r mod height,
// column c its bit c mod 16 (mod 8 at a one-byte depth with a one-byte-wide
// mask), and the source is read at the target's row length.
void ReferenceMask(OwnedImage& target, int x, int y, int w, int h, const OwnedImage& source, int sy,
                   const std::vector<uint8_t>& words, bool sixteen) {
    const int bpp = target.bpp(), tw = target.image().width, th = target.image().height;
    const int sw = source.image().width;
    // Counts the bytes the source really has. Reading at the target's row length can run past them
    // even when the row number is valid, so the offset is checked against this total further down.
    const int64_t sourceBytes = int64_t(source.image().height) * sw * source.bpp();
    // A negative corner moves the source row and keeps the height; a
    // negative column starts at 0 and keeps the width.
    if (y < 0) {
        sy -= y;
        y = 0;
    }
    x = std::max(x, 0);
    const int rows = int(words.size() / 2);
    for (int j = 0; j < h && y + j < th; ++j) {
        const int srow = sy + j, tr = y + j;
        if (srow < 0 || srow >= source.image().height) continue;
        // The pattern is tied to the target image's row 0 and column 0, not to the rectangle's
        // corner. A rectangle that starts at row 1 therefore begins with the second word.
        const uint16_t word = uint16_t(words[2 * size_t(tr % rows)] << 8 | words[2 * size_t(tr % rows) + 1]);
        for (int c = x; c < x + w && c < tw; ++c) {
            if (!((word >> (sixteen ? c % 16 : c % 8)) & 1)) continue;
            // With a 40-pixel target row and a 29 by 6 source at one byte per pixel, row 4 starts
            // at byte 160 while the source ends at 174. Only columns up to 13 can be copied there,
            // and row 5, starting at 200, gives nothing.
            const int64_t at = (int64_t(srow) * tw + c) * bpp;
            if (c >= sw || at + bpp > sourceBytes) continue;
            std::copy(source.bytes().begin() + at, source.bytes().begin() + at + bpp,
                      target.bytes().begin() + (ptrdiff_t(tr) * tw + c) * bpp);
        }
    }
}

}  // namespace

TEST(RenderCopy, SameDepthCopiesMatchPixelByPixel) {
    // Widths about the 8 and 32 pixels checked at once, corners inside and
    // rectangles past the target's or the source's edges.
    struct Case {
        uint16_t tw, th, sw, sh;
        int x, y, w, h, sx, sy;
    };
    // Target corners are never negative here, because ReferenceCopy does not keep the width as
    // BitBltIt does. Negative source corners are fine: from -5,-2 to 3,0 with 64 by 4 pixels, both
    // sides start at target column 8 and row 2, with 59 columns and 2 rows left.
    const Case cases[] = {
        {1, 1, 1, 1, 0, 0, 1, 1, 0, 0},      {7, 3, 7, 3, 0, 0, 7, 3, 0, 0},       {33, 4, 33, 4, 0, 0, 33, 4, 0, 0},
        {100, 5, 97, 5, 2, 1, 95, 4, 1, 0},  {384, 6, 384, 6, 0, 0, 384, 6, 0, 0}, {64, 8, 80, 9, 5, 2, 200, 200, 3, 1},
        {41, 7, 131, 3, 0, 0, 130, 7, 9, 0}, {70, 4, 70, 4, 3, 0, 64, 4, -5, -2},  {96, 3, 96, 3, 31, 1, 33, 2, 63, 0},
        {50, 2, 50, 2, 49, 1, 9, 9, 0, 0},
    };
    CRender render(nullptr);
    uint32_t seed = 11;
    for (uint8_t depth : {1, 8, 15, 24, 32})
        for (bool transparent : {true, false})
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << "depth " << int{depth} << (transparent ? " keyed " : " opaque ")
                                                << c.w << "x" << c.h << " at " << c.x << "," << c.y << " from " << c.sx
                                                << "," << c.sy << " of " << c.sw << "x" << c.sh);
                // The seed moves on for each image, so source and target differ from each other
                // and from those of other cases, yet every run of the test sees the same bytes.
                OwnedImage source = KeyRuns(depth, c.sw, c.sh, seed += 7);
                OwnedImage target = Patterned(depth, c.tw, c.th, seed += 7);
                // Must be copied before the blit, so that both results start from the same
                // patterned target and a pixel that should be left alone is compared as well.
                OwnedImage expect(target);
                ReferenceCopy(expect, c.x, c.y, c.w, c.h, source, c.sx, c.sy, transparent);
                render.BitBltIt(target.get(), c.x, c.y, unsigned(c.w), unsigned(c.h), source.get(), c.sx, c.sy,
                                transparent ? colour::kDefault : 0, colour::kKey16);
                std::ostringstream diff;
                EXPECT_EQ(image_kit::Diff(target.image(), expect.image(), diff), 0) << diff.str();
            }
}

TEST(RenderMask, PatternedCopiesMatchPixelByPixel) {
    // Words with no, every, wrapping, alternating and scattered columns,
    // rectangles starting off the pattern's phase, sources narrower and
    // shorter than the target (its bytes end within a row).
    struct Case {
        uint16_t tw, th, sw, sh;
        int x, y, w, h, sy;
    };
    const Case cases[] = {
        {48, 4, 48, 4, 0, 0, 48, 4, 0},    {53, 5, 53, 5, 3, 1, 47, 4, 1},   {40, 6, 29, 6, 5, 0, 35, 6, 0},
        {30, 8, 30, 3, 0, 0, 30, 8, 0},    {45, 6, 30, 5, 1, -2, 44, 9, 0},  {64, 3, 64, 3, 17, 0, 9, 3, 0},
        {384, 2, 384, 2, 0, 0, 384, 2, 0}, {16, 16, 16, 16, 7, 9, 1, 16, 2},
    };
    // Two bytes make one row of the pattern, so these masks have one to six rows. In 0x8001 bits
    // 15 and 0 are set, which makes columns 15 and 16 neighbours across the point where the
    // pattern repeats.
    const std::vector<std::vector<uint8_t>> masks = {
        {0x00, 0x00},
        {0xFF, 0xFF},
        {0x80, 0x01, 0x00, 0xFF, 0xFF, 0x00},
        {0xAA, 0xAA, 0x55, 0x55},
        {0x12, 0x34, 0xF0, 0x0F, 0x7F, 0xFE, 0x00, 0x01, 0x80, 0x00},
        // Dense: from one to five columns of sixteen left out.
        {0xFD, 0xFD, 0xEF, 0xEF, 0xFF, 0xFE, 0x7F, 0xFF, 0x6D, 0xFF, 0x7B, 0xDE, 0xF7, 0xAF, 0xF2, 0xAF},
    };
    CRender render(nullptr);
    uint32_t seed = 5;
    for (uint8_t depth : {1, 8, 15, 24})
        for (const std::vector<uint8_t>& words : masks)
            for (uint16_t maskWidth : {1, 2})
                for (const Case& c : cases) {
                    // Eight-column reading needs both a one-byte depth and a one-byte-wide mask.
                    // The word 0x8001 then selects columns 0, 8, 16 and so on from its low byte;
                    // read as sixteen columns it selects 0, 15, 16, 31.
                    const bool sixteen = depth > 8 || maskWidth == 2;
                    SCOPED_TRACE(testing::Message() << "depth " << int{depth} << " mask width " << maskWidth
                                                    << " words " << words.size() / 2 << " " << c.w << "x" << c.h
                                                    << " at " << c.x << "," << c.y << " of " << c.sw << "x" << c.sh);
                    std::vector<uint8_t> bytes = words;
                    CImage mask;
                    mask.width = maskWidth;
                    // The row count comes from the bytes, two to a row, whichever mask width is
                    // tested.
                    mask.height = uint16_t(bytes.size() / 2);
                    mask.data = bytes.data();
                    mask.length = uint32_t(bytes.size());
                    OwnedImage source = Patterned(depth, c.sw, c.sh, seed += 3);
                    OwnedImage target = Patterned(depth, c.tw, c.th, seed += 3);
                    OwnedImage expect(target);
                    ReferenceMask(expect, c.x, c.y, c.w, c.h, source, c.sy, words, sixteen);
                    // The source column is passed as 0, since ReferenceMask takes no source column
                    // and reads the same column as it writes.
                    render.MaskBltIt(target.get(), c.x, c.y, unsigned(c.w), unsigned(c.h), source.get(), 0, c.sy, &mask,
                                     0, 0, 0);
                    std::ostringstream diff;
                    EXPECT_EQ(image_kit::Diff(target.image(), expect.image(), diff), 0) << diff.str();
                }
}

TEST(RenderFill, FillsMatchPixelByPixel) {
    // Pixels of one repeated byte (off, full on, grey) and of several, over
    // whole rows and parts of them, onto a patterned image.
    struct Rect {
        int x, y;
        unsigned w, h;
    };
    // Whole image, whole rows, an inner part, the last column alone, and two that need clipping:
    // -4,-1 with 12 by 3 leaves columns 0 to 7 of rows 0 and 1, and 30,4 with 99 by 9 leaves
    // columns 30 to 36 of row 4.
    const Rect rects[] = {{0, 0, 37, 5}, {0, 2, 37, 2}, {3, 1, 9, 3}, {36, 0, 1, 5}, {-4, -1, 12, 3}, {30, 4, 99, 9}};
    CRender render(nullptr);
    for (uint8_t depth : {1, 8, 15, 24})
        for (uint32_t colour : {colour::kOff, colour::kFullOn, 0x00777777u, 0x00123456u, 0x00565656u})
            for (const Rect& r : rects) {
                SCOPED_TRACE(testing::Message() << "depth " << int{depth} << " colour " << std::hex << colour
                                                << std::dec << " at " << r.x << "," << r.y << " " << r.w << "x" << r.h);
                OwnedImage image = Patterned(depth, 37, 5, 99);
                OwnedImage expect(image);
                // The expected pixel comes from the library's own conversion, so this test checks
                // where and how the fill writes, not whether a colour maps to the right value. The
                // fixed values in the earlier fill tests cover some of that.
                const uint32_t pixel = colour::ToPixel(colour, depth);
                // The casts to int keep the sum signed. With an unsigned height, a corner of -1
                // would turn into a huge number before the comparison.
                for (int y = std::max(r.y, 0); y < std::min<int>(r.y + int(r.h), 5); ++y)
                    for (int x = std::max(r.x, 0); x < std::min<int>(r.x + int(r.w), 37); ++x)
                        expect.SetPixel(x, y, pixel);
                render.PatBltIt(image.get(), r.x, r.y, r.w, r.h, colour);
                std::ostringstream diff;
                EXPECT_EQ(image_kit::Diff(image.image(), expect.image(), diff), 0) << diff.str();
            }
}
