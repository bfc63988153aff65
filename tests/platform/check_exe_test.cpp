/*
 * Feeds built ELF images to the firmware check, which wants an executable with the revision
 * section and a revision of at least 3.08, and must refuse damaged images without reading past
 * them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comms/check_exe.h"
#include "support/elf_image.h"

namespace {

TEST(CheckEXE, AcceptsExecutablesFromRevision308) {
    struct Case {
        uint16_t type;
        const char* section;
        const char* rev;
        bool ok;
    } cases[] = {
        {2, ".z5_rev_id", "QB20139 FIRMWARE REV 3.08", true},
        {2, ".z5_rev_id", "QB20139 FIRMWARE REV 4.10", true},
        {2, ".z5_rev_id", "QB20139 FIRMWARE REV 3.07", false},
        {1, ".z5_rev_id", "QB20139 FIRMWARE REV 3.08", false},  // relocatable
        {2, ".other_id", "QB20139 FIRMWARE REV 3.08", false},
        {2, ".z5_rev_id", "QB20139 FIRMWARE REV", false},  // too short
    };
    for (const Case& c : cases) {
        auto v = testimg::elf(c.type, c.section, c.rev);
        EXPECT_EQ(c.ok, CheckEXE(v.data(), v.size())) << c.rev << " " << c.section;
    }
    // Truncated images and a section table pointing past the end.
    auto v = testimg::elf(2, ".z5_rev_id", "QB20139 FIRMWARE REV 3.08");
    // 40 bytes end inside the 52-byte ELF32 header; the last size lacks a single byte.
    for (size_t n : {size_t(0), size_t(40), size_t(100), v.size() - 1}) EXPECT_FALSE(CheckEXE(v.data(), n)) << n;
    // Offset 32 holds the section table's position, here so high that adding a table size wraps in
    // 32 bits.
    bo::put_be32(&v[32], 0xFFFFFFF0u);
    EXPECT_FALSE(CheckEXE(v.data(), v.size()));
}

}  // namespace
