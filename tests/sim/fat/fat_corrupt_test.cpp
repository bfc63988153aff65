// Damaged cards give a clear status, never a crash, hang or stray write.
#include <algorithm>
#include <cstring>
#include <functional>

#include "hw/byteorder.h"
#include "support/fat_fixture.h"

using namespace fattest;

namespace {

// Builds a small FAT16 card in memory, edits its bytes while it is unmounted and mounts it again
// to see how the file system answers. The first test takes its damage from a table: each row's
// function gets pointers to the boot sector, the first FAT and the root directory, and the two
// statuses tell whether the mount or the later open must report it. The second test writes
// directory slots by hand with lfn_slot, short_slot and checksum_of. Both tests close the card
// before they touch the image and open it afterwards.
struct Corruption {
    const char* what;
    std::function<void(uint8_t* boot, uint8_t* fat, uint8_t* root)> damage;
    UINT open_status;  // of the media
    UINT file_status;  // of opening F.BIN (when the media opened)
};

}  // namespace

// Each row changes one field at its FAT offset. In the boot sector 11 holds the bytes per sector,
// 13 the sectors per cluster, 16 the number of FATs and 22 the sectors per FAT; in a directory
// entry 26 is the first cluster and 28 the size. A FAT16 link takes 2 bytes, so 2 * 4 is the link
// of cluster 4: F.BIN runs 2, 3, 4, and pointing 4 back to 2 closes a loop.
TEST(FatCorrupt, EachDamagedImageGivesItsStatus) {
    // F.BIN (3 clusters from cluster 2), and directory D (cluster 5) with one file.
    const Corruption cases[] = {
        {"no boot signature", [](uint8_t* b, uint8_t*, uint8_t*) { b[511] = 0; }, FX_BOOT_ERROR, 0},
        {"1024 bytes per sector", [](uint8_t* b, uint8_t*, uint8_t*) { bo::put_le16(b, 11, 1024); }, FX_MEDIA_INVALID,
         0},
        {"3 sectors per cluster", [](uint8_t* b, uint8_t*, uint8_t*) { b[13] = 3; }, FX_MEDIA_INVALID, 0},
        {"no sectors per cluster", [](uint8_t* b, uint8_t*, uint8_t*) { b[13] = 0; }, FX_MEDIA_INVALID, 0},
        {"FAT outside the partition", [](uint8_t* b, uint8_t*, uint8_t*) { bo::put_le16(b, 22, 0xFFFF); },
         FX_MEDIA_INVALID, 0},
        {"no FATs", [](uint8_t* b, uint8_t*, uint8_t*) { b[16] = 0; }, FX_MEDIA_INVALID, 0},
        {"FAT too small for the clusters", [](uint8_t* b, uint8_t*, uint8_t*) { bo::put_le16(b, 22, 2); },
         FX_MEDIA_INVALID, 0},
        {"chain loops", [](uint8_t*, uint8_t* f, uint8_t*) { bo::put_le16(f, 2 * 4, 2); }, FX_SUCCESS, FX_FILE_CORRUPT},
        {"chain past the last cluster", [](uint8_t*, uint8_t* f, uint8_t*) { bo::put_le16(f, 2 * 3, 0xFFF0); },
         FX_SUCCESS, FX_FILE_CORRUPT},
        {"chain into a free cluster", [](uint8_t*, uint8_t* f, uint8_t*) { bo::put_le16(f, 2 * 3, 100); }, FX_SUCCESS,
         FX_FILE_CORRUPT},
        {"size beyond the chain", [](uint8_t*, uint8_t*, uint8_t* r) { bo::put_le32(r, 28, 0xFFFFFFF0U); }, FX_SUCCESS,
         FX_FILE_CORRUPT},
        {"size without clusters", [](uint8_t*, uint8_t*, uint8_t* r) { bo::put_le16(r, 26, 0); }, FX_SUCCESS,
         FX_FILE_CORRUPT},
        {"first cluster past the end", [](uint8_t*, uint8_t*, uint8_t* r) { bo::put_le16(r, 26, 0xFFF5); }, FX_SUCCESS,
         FX_FILE_CORRUPT},
        {"directory chain loops", [](uint8_t*, uint8_t* f, uint8_t*) { bo::put_le16(f, 2 * 5, 5); }, FX_SUCCESS,
         FX_SUCCESS},
    };
    for (const Corruption& c : cases) {
        SCOPED_TRACE(c.what);
        Card card(fat16_layout());
        ASSERT_EQ(card.open(), FX_SUCCESS);
        // Must be stored first: the rows expect F.BIN in clusters 2 to 4 and in the first root
        // entry.
        ASSERT_EQ(card.put("F.BIN", pattern(1024 * 2 + 100, 1)), FX_SUCCESS);
        ASSERT_EQ(fx_directory_create(&card.media, "D"), FX_SUCCESS);
        ASSERT_EQ(card.put("D/inner.txt", pattern(10, 2)), FX_SUCCESS);
        // The offsets come from the sound mount, so a row that damages the boot sector, such as
        // its FAT size, does not shift where the edits and the copy below land.
        const size_t base = size_t(card.disk.partition_start) * 512;
        const size_t fat = base + card.media.fx_media_reserved_sectors * 512;
        const size_t fat_len = card.media.fx_media_sectors_per_fat * 512;
        const size_t root = base + card.media.fx_media_root_sector_start * 512;
        // Closing before the edit keeps anything the mount still holds from overwriting the damage
        // later.
        ASSERT_EQ(card.close(), FX_SUCCESS);
        uint8_t* img = card.disk.bytes.data();
        ASSERT_EQ(bo::get_le16(img + fat, 2 * 5), 0xFFFF);  // D sits at cluster 5
        c.damage(img + base, img + fat, img + root);
        std::memcpy(img + fat + fat_len, img + fat, fat_len);  // both copies agree
        const auto before = card.disk.bytes;

        EXPECT_EQ(card.open(), c.open_status);
        if (c.open_status != FX_SUCCESS) continue;
        UINT st;
        card.get("F.BIN", &st);
        EXPECT_EQ(st, c.file_status);
        // Walking the looping directory ends; creating in it stays within bounds.
        FX_LOCAL_PATH lp{};
        // D's first cluster comes from its directory entry, so D can be entered even when its FAT
        // link points to itself. The results of the listing and the create are not compared; what
        // counts is that both return.
        if (fx_directory_local_path_set(&card.media, &lp, "D") == FX_SUCCESS) {
            card.list();
            fx_file_create(&card.media, "another file with a long name");
            // While D is the local path, F.BIN below would be looked up in D and not in the root.
            fx_directory_local_path_clear(&card.media);
        }
        // A corrupt file can still be deleted, as the firmware does.
        if (c.file_status == FX_FILE_CORRUPT) {
            EXPECT_EQ(fx_file_delete(&card.media, "F.BIN"), FX_SUCCESS);
        }
        EXPECT_EQ(card.close(), FX_SUCCESS);
        EXPECT_EQ(card.disk.bytes.size(), before.size());
    }
}

namespace {

// A long-name slot of `text` (up to 13 characters) with the given order byte.
std::vector<uint8_t> lfn_slot(uint8_t order, const char* text, uint8_t checksum) {
    std::vector<uint8_t> s(32, 0);
    s[0] = order;
    // This attribute value is what marks a slot as part of a long name.
    s[11] = 0x0F;
    s[13] = checksum;
    static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    size_t n = std::strlen(text);
    for (size_t i = 0; i < 13; ++i) bo::put_le16(s.data(), offsets[i], i < n ? uint8_t(text[i]) : i == n ? 0 : 0xFFFF);
    return s;
}

// Takes the name in its stored form, 8 plus 3 characters padded with blanks and without a dot.
// First cluster and size stay 0, which makes it an empty file that opens without a cluster chain.
std::vector<uint8_t> short_slot(const char name11[12]) {
    std::vector<uint8_t> s(32, 0);
    std::memcpy(s.data(), name11, 11);
    s[11] = 0x20;
    return s;
}

uint8_t checksum_of(const char name11[12]) {
    uint8_t sum = 0;
    // Rotates the sum right by one bit, then adds the next byte modulo 256. For "SH": 0x53 rotates
    // to 0xA9, and adding 0x48 gives 0xF1.
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + uint8_t(name11[i]));
    return sum;
}

}  // namespace

TEST(FatCorrupt, DamagedLongNameSlotsFallBackToTheShortName) {
    const char* kShort = "SHORT   TXT";
    const uint8_t sum = checksum_of(kShort);
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> slots;  // ahead of the short entry
        const char* listed;
    };
    // Slots are stored with the last part of the name first: 0x42 is part 2 with the 0x40 mark for
    // last, followed by part 1. 0x55 claims part 21, beyond the 20 parts that a name of 255
    // characters can need.
    const Case cases[] = {
        {"sound two-slot name",
         {lfn_slot(0x42, "slots", sum), lfn_slot(0x01, "long name in ", sum)},
         "long name in slots"},
        // Order 0 (0x80: 0x00 would end the directory) after the order-1 slot:
        // once wrote 13 bytes ahead of the name.
        {"order 0 after order 1", {lfn_slot(0x41, "name", sum), lfn_slot(0x80, "intruder", sum)}, "SHORT.TXT"},
        {"order 0 marked last", {lfn_slot(0x40, "name", sum)}, "SHORT.TXT"},
        {"order past the limit", {lfn_slot(0x55, "name", sum)}, "SHORT.TXT"},
        {"orders skip one", {lfn_slot(0x43, "c", sum), lfn_slot(0x01, "a", sum)}, "SHORT.TXT"},
        {"another name's checksum", {lfn_slot(0x42, "b", sum), lfn_slot(0x01, "a", uint8_t(sum + 1))}, "SHORT.TXT"},
        {"sequence left open", {lfn_slot(0x42, "b", sum)}, "SHORT.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Card card(fat16_layout());
        ASSERT_EQ(card.open(), FX_SUCCESS);
        const size_t root = (size_t(card.disk.partition_start) + card.media.fx_media_root_sector_start) * 512;
        ASSERT_EQ(card.close(), FX_SUCCESS);
        uint8_t* at = card.disk.bytes.data() + root;
        for (const auto& s : c.slots) at = std::copy(s.begin(), s.end(), at);
        auto e = short_slot(kShort);
        // A long name belongs to the short entry right behind its slots, so nothing may come
        // between them.
        std::copy(e.begin(), e.end(), at);

        ASSERT_EQ(card.open(), FX_SUCCESS);
        EXPECT_EQ(card.list(), std::vector<std::string>{c.listed});
        UINT st;
        // The name shown by the listing must also open: the long one for the sound case, the short
        // one for the others.
        card.get(c.listed, &st);
        EXPECT_EQ(st, FX_SUCCESS);
        // Creating walks the same slots.
        EXPECT_EQ(fx_file_create(&card.media, "a file with a long name"), FX_SUCCESS);
        EXPECT_EQ(fx_file_create(&card.media, c.listed), FX_ALREADY_CREATED);
        EXPECT_EQ(card.close(), FX_SUCCESS);
    }
}
