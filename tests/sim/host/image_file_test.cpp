/*
 * Checks image files on the host: their size and disk use, data surviving a reopen, reads at the
 * end, replacement and read-only opening. Each test works on a card.img in a temporary directory
 * of its own, made before it and removed after it, so no image carries over from one test to
 * another.
 */
#include "sim_image_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/signfw-image-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

constexpr uint64_t kCard = 512ull * 1024 * 1024;

// The default card is this size; writing it out would cost the disk space
// and the time of every test that makes one.
TEST_F(ImageFileTest, CreatedImageHasItsSizeWithoutTakingTheSpace) {
    std::string path = dir + "/card.img";
    sim::ImageFile f;
    ASSERT_TRUE(f.create(path, kCard));
    EXPECT_EQ(f.size(), kCard);
    EXPECT_EQ(sim::image_file_size(path), kCard);
    struct stat sb {};
    ASSERT_EQ(::stat(path.c_str(), &sb), 0);
    // st_blocks counts units of 512 bytes, so the 512 MiB image may occupy less than 1 MiB.
    EXPECT_LT(uint64_t(sb.st_blocks) * 512, 1024u * 1024u);

    uint8_t last[512];
    // Filled with a non-zero value so that a read that stores nothing cannot pass for zeros.
    std::memset(last, 0xAA, sizeof last);
    ASSERT_TRUE(f.read_at(kCard - 512, last, sizeof last));
    EXPECT_EQ(std::vector<uint8_t>(last, last + 512), std::vector<uint8_t>(512, 0));
}

TEST_F(ImageFileTest, WritesReachTheFileAndReadsStopAtItsEnd) {
    std::string path = dir + "/card.img";
    std::vector<uint8_t> block(512);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7 + 1);
    {
        // The scope destroys the writer first, so the data below comes through a separate object
        // opened on the file.
        sim::ImageFile f;
        ASSERT_TRUE(f.create(path, 1 << 20));
        ASSERT_TRUE(f.write_at(300 * 512, block.data(), block.size()));
        ASSERT_TRUE(f.sync());
    }
    sim::ImageFile f;
    ASSERT_TRUE(f.open_existing(path));
    std::vector<uint8_t> back(512);
    ASSERT_TRUE(f.read_at(300 * 512, back.data(), back.size()));
    EXPECT_EQ(back, block);
    // A block that runs past the end is not a block.
    EXPECT_FALSE(f.read_at((1 << 20) - 256, back.data(), back.size()));
    EXPECT_FALSE(f.read_at(1 << 20, back.data(), 1));
}

TEST_F(ImageFileTest, CreateReplacesAnImageAndOpenNeedsOne) {
    std::string path = dir + "/card.img";
    sim::ImageFile f;
    EXPECT_FALSE(f.open_existing(path));
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(sim::image_file_size(path), std::nullopt);

    uint8_t b = 0x5A;
    ASSERT_TRUE(f.create(path, 4096));
    ASSERT_TRUE(f.write_at(0, &b, 1));
    // Creating over a longer image must shorten it and clear the 0x5A at its start.
    ASSERT_TRUE(f.create(path, 1024));
    EXPECT_EQ(f.size(), 1024u);
    ASSERT_TRUE(f.read_at(0, &b, 1));
    EXPECT_EQ(b, 0);

    sim::ImageFile ro;
    // Passing false opens the image without write access, so the write below must be refused.
    ASSERT_TRUE(ro.open_existing(path, false));
    EXPECT_FALSE(ro.write_at(0, &b, 1));
}

}  // namespace
