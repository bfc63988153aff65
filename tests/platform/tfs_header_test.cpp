#include <gtest/gtest.h>

#include "hw/tfs_header.h"

// The header is read big-endian at fixed offsets, whatever the host order.
TEST(TfsHeader, FieldsAreBigEndianAtTheirOffsets) {
    alignas(4) uint8_t h[tfs::kHeaderBytes + 4] = {};
    h[0] = 0x01;  // header length 0x0100
    h[1] = 0x00;
    h[4] = 0x00, h[5] = 0x01, h[6] = 0x02, h[7] = 0x03;
    h[8] = 0x00, h[9] = 0x20, h[10] = 0x00, h[11] = 0x40;
    h[20] = 0x5A, h[21] = 0x00, h[22] = 0x00, h[23] = 0x01;
    h[28] = 'A', h[29] = 'B';
    h[204] = 0x00, h[205] = 0x10, h[206] = 0x00, h[207] = 0x00;
    h[256] = 0xEE;
    auto* hdr = reinterpret_cast<const tfshdr*>(h);
    EXPECT_EQ(0x100u, tfs::header_size(hdr));
    EXPECT_EQ(0x00010203u, tfs::size(hdr));
    EXPECT_EQ(0x00200040u, tfs::flags(hdr));
    EXPECT_EQ(0x5A000001u, tfs::mod_time(hdr));
    EXPECT_STREQ("AB", tfs::name(hdr));
    EXPECT_EQ(0x00100000u, tfs::unpacked_size(hdr));
    EXPECT_EQ(0xEE, tfs::data(hdr)[0]);
    h[11] = 0;  // not compressed: the unpacked size is the stored size
    EXPECT_EQ(0x00010203u, tfs::unpacked_size(hdr));
}

TEST(TfsHeader, FlagLettersHaveDistinctBits) {
    uint32_t seen = 0;
    for (auto& f : tfs::kFlagLetters) {
        EXPECT_EQ(0u, seen & f.bit) << f.letter;
        seen |= f.bit;
    }
    EXPECT_EQ(0x600052u | tfs::kFlagInPlace | tfs::kFlagMonrc, seen);
}
