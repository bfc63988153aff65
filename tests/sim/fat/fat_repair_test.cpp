// A mount mends what a write cut short leaves on the card, and leaves a
// sound card byte for byte as it was.
#include <cstring>

#include "hw/byteorder.h"
#include "support/fat_fixture.h"

using namespace fattest;

namespace {

struct Areas {
    size_t fat, fat_len, root;
};

Areas areas_of(Card& card) {
    const size_t base = size_t(card.disk.partition_start) * 512;
    return {base + card.media.fx_media_reserved_sectors * 512, card.media.fx_media_sectors_per_fat * 512,
            base + card.media.fx_media_root_sector_start * 512};
}

}  // namespace

TEST(FatRepair, MountMendsWhatACutWriteLeaves) {
    Card card(fat16_layout());
    ASSERT_EQ(card.open(), FX_SUCCESS);
    const auto keep = pattern(3000, 1), named = pattern(2000, 2), inner = pattern(100, 3);
    ASSERT_EQ(card.put("KEEP.BIN", keep), FX_SUCCESS);  // clusters 2-4
    ASSERT_EQ(card.put("a long name file.txt", named), FX_SUCCESS);
    ASSERT_EQ(fx_directory_create(&card.media, "D"), FX_SUCCESS);
    ASSERT_EQ(card.put("D/inner.bin", inner), FX_SUCCESS);
    ULONG space = 0;
    ASSERT_EQ(fx_media_space_available(&card.media, &space), FX_SUCCESS);
    const auto listed = card.list();
    const Areas a = areas_of(card);
    ASSERT_EQ(card.close(), FX_SUCCESS);
    uint8_t* img = card.disk.bytes.data();
    uint8_t* fat1 = img + a.fat;
    uint8_t* fat2 = img + a.fat + a.fat_len;
    ASSERT_EQ(bo::get_le16(fat1, 2 * 4), 0xFFFF);  // KEEP.BIN ends at cluster 4

    // Lost clusters in both copies, a cluster only the second copy holds, a
    // file chain longer than its size and a long-name slot with no short entry.
    for (uint8_t* fat : {fat1, fat2}) {
        bo::put_le16(fat, 2 * 5000, 5001);
        bo::put_le16(fat, 2 * 5001, 0xFFFF);
        bo::put_le16(fat, 2 * 4, 6000);
        bo::put_le16(fat, 2 * 6000, 0xFFFF);
    }
    bo::put_le16(fat2, 2 * 7000, 0xFFFF);
    size_t free_slot = a.root;
    while (img[free_slot] != 0) free_slot += 32;
    img[free_slot] = 0x41;
    img[free_slot + 11] = 0x0F;
    img[free_slot + 13] = 0x5A;

    ASSERT_EQ(card.open(), FX_SUCCESS);
    ULONG after = 0;
    EXPECT_EQ(fx_media_space_available(&card.media, &after), FX_SUCCESS);
    EXPECT_EQ(after, space);
    EXPECT_EQ(card.list(), listed);
    EXPECT_EQ(card.get("KEEP.BIN"), keep);
    EXPECT_EQ(card.get("a long name file.txt"), named);
    EXPECT_EQ(card.get("D/inner.bin"), inner);
    ASSERT_EQ(card.close(), FX_SUCCESS);
    EXPECT_EQ(std::memcmp(fat1, fat2, a.fat_len), 0) << "the copies are in step";
    EXPECT_EQ(bo::get_le16(fat1, 2 * 4), 0xFFFF) << "KEEP.BIN's chain is cut at its size";
    for (unsigned c : {5000u, 5001u, 6000u, 7000u}) EXPECT_EQ(bo::get_le16(fat1, 2 * c), 0u) << c;
    EXPECT_EQ(img[free_slot], 0xE5) << "the orphaned slot is free";

    // A sound card is left as it is.
    const auto sound = card.disk.bytes;
    ASSERT_EQ(card.open(), FX_SUCCESS);
    ASSERT_EQ(card.close(), FX_SUCCESS);
    EXPECT_TRUE(card.disk.bytes == sound);
}

TEST(FatRepair, CardThatRefusesWritesMountsUnchanged) {
    Card card(fat16_layout());
    ASSERT_EQ(card.open(), FX_SUCCESS);
    const Areas a = areas_of(card);
    ASSERT_EQ(card.close(), FX_SUCCESS);
    bo::put_le16(card.disk.bytes.data() + a.fat, 2 * 5000, 0xFFFF);  // lost, in the first copy only
    const auto before = card.disk.bytes;
    card.disk.writes_left = 0;  // every write fails
    ASSERT_EQ(card.open(), FX_SUCCESS);
    EXPECT_EQ(card.list(), std::vector<std::string>{});
    card.close();
    EXPECT_TRUE(card.disk.bytes == before);
}
