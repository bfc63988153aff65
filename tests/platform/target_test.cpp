// Proves which machine the suite runs on. The board build must run as the
// board does (32-bit big-endian PowerPC), never quietly as a host build.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "support/board_build.h"

TEST(Target, BoardBuildRunsBigEndianWith32BitPointersAndLongs) {
    if (!signfw_test::board_build)
        GTEST_SKIP() << "host build: the board's byte order and sizes are checked in the PowerPC build (preset ppc)";

    // Look at memory, not only at what the compiler claims.
    const uint32_t word = 0x01020304;
    uint8_t bytes[4];
    std::memcpy(bytes, &word, sizeof bytes);
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[3], 0x04);
    EXPECT_TRUE(std::endian::native == std::endian::big);

    EXPECT_EQ(sizeof(void*), 4u);
    EXPECT_EQ(sizeof(long), 4u);
    EXPECT_EQ(sizeof(std::size_t), 4u);
#if !defined(__powerpc__) || defined(__powerpc64__)
    ADD_FAILURE() << "not built for 32-bit PowerPC";
#endif
}
