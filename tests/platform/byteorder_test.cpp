/*
 * Checks that multi-byte fields are stored and read in the stated byte order, at odd offsets too.
 */
#include <gtest/gtest.h>

#include "hw/byteorder.h"

TEST(ByteOrder, FieldsAtAnyOffset) {
    uint8_t rec[9] = {};
    bo::put_be32(rec, 1, 0x01020304);
    bo::put_le16(rec, 5, 0xA1B2);
    bo::put_be16(rec, 7, 0xC3D4);
    const uint8_t want[9] = {0, 1, 2, 3, 4, 0xB2, 0xA1, 0xC3, 0xD4};
    EXPECT_EQ(0, memcmp(rec, want, 9));
    EXPECT_EQ(bo::get_be32(rec, 1), 0x01020304u);
    EXPECT_EQ(bo::get_le32(rec, 1), 0x04030201u);
    EXPECT_EQ(bo::get_le16(rec, 5), 0xA1B2);
    EXPECT_EQ(bo::get_be16(rec, 7), 0xC3D4);
    // Bytes become EF BE AD DE, and the read without an offset starts at 0.
    bo::put_le32(rec, 0, 0xDEADBEEF);
    EXPECT_EQ(bo::get_be32(rec), 0xEFBEADDEu);
}
