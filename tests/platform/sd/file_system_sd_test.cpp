// The SD card's file service over the card slot models: the shell-like
// operations, copies between card and flash, and the in-place format.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

#include "hw/byteorder.h"
#include "platform/sd/file_system_sd.h"
#include "platform/sd/sd_card.h"
#include "platform/sd/sd_card_format.h"
#include "support/sd_fixture.h"

using namespace sdtest;

namespace {

// Drives the card's file service and judges it by returned status, by the text gathered in
// console_, and by the bytes left on the card, in flash or in the image file. Most tests pass a
// body to with_media, which opens the media, runs the body and closes the media again. The helpers
// write, read and list card files through FileX calls on that same media, so setup and checks do
// not depend on the service's own copy and remove commands. The service is one global object: its
// directory and delete flag outlive a test and must be put back. The restore and card-size tests
// call the formatter with a context instead.
class FileService : public Rig {
protected:
    CFileSystem_SD& fs = g_FileSystem_SD;
    void TearDown() override {
        // The directory belongs to the global service object, so without this the next test would
        // start wherever this one stopped.
        fs.cd("\\");
        Rig::TearDown();
    }
    // Runs `body` with the service's media open.
    void with_media(std::function<void()> body) {
        // The assertions return only from the lambda they stand in. A failed open therefore skips
        // the body and the close, while a fatal failure inside the body still reaches media_close.
        run([&] {
            ASSERT_EQ(fs.media_open(), FX_SUCCESS);
            fs.cd("..");
            body();
            EXPECT_EQ(fs.media_close(), FX_SUCCESS);
        });
    }
    void write_file(const char* name, const std::vector<uint8_t>& bytes) {
        FX_MEDIA* m = fs.Media();
        // The status is ignored because the name need not exist yet. Without the delete, writing a
        // name a second time would fail at the create.
        fx_file_delete(m, name);
        ASSERT_EQ(fx_file_create(m, name), FX_SUCCESS) << name;
        FX_FILE f{};
        ASSERT_EQ(fx_file_open(m, &f, name, FX_OPEN_FOR_WRITE), FX_SUCCESS);
        // An empty vector leaves the newly created file at length zero, with no write call for
        // zero bytes.
        if (!bytes.empty()) {
            ASSERT_EQ(fx_file_write(&f, bytes.data(), ULONG(bytes.size())), FX_SUCCESS);
        }
        ASSERT_EQ(fx_file_close(&f), FX_SUCCESS);
    }
    // Reads in pieces of up to 4096 bytes until FileX reports the end: 120000 bytes take 29 full
    // pieces and one of 1216. A file that does not open also gives an empty vector, which the
    // tests use to check that a file is gone, so compare with known non-empty content where that
    // difference matters.
    std::vector<uint8_t> read_file(const char* name) {
        FX_FILE f{};
        std::vector<uint8_t> out;
        if (fx_file_open(fs.Media(), &f, name, FX_OPEN_FOR_READ) != FX_SUCCESS) return out;
        uint8_t buf[4096];
        ULONG got = 0;
        while (fx_file_read(&f, buf, sizeof buf, &got) == FX_SUCCESS && got) out.insert(out.end(), buf, buf + got);
        fx_file_close(&f);
        return out;
    }
    // Walks the media's current directory. The set puts names in sorted order, so comparisons do
    // not depend on the order of directory entries.
    std::set<std::string> names() {
        std::set<std::string> out;
        char name[FX_MAX_LONG_NAME_LEN];
        for (UINT st = fx_directory_first_entry_find(fs.Media(), name); st == FX_SUCCESS;
             st = fx_directory_next_entry_find(fs.Media(), name))
            out.insert(name);
        return out;
    }
    std::vector<uint8_t> flash_file(const char* name) {
        tfshdr* h = mon_tfsstat(name);
        // A name that flash does not hold gives an empty vector. Otherwise the bytes are copied
        // out, so the result stays valid when flash changes later.
        if (!h) return {};
        return std::vector<uint8_t>(tfs::data(h), tfs::data(h) + tfs::size(h));
    }
};

TEST_F(FileService, RemovePatternsDeleteExactlyTheirMatches) {
    struct Case {
        const char* pattern;
        UINT result;
        std::set<std::string> left;
    };
    const std::set<std::string> all = {"A1", "AB", "CB", "X.BIN", "YY.BIN"};
    // The star matches at the start or the end of a pattern. In the middle it does not: A*B
    // returns 4, FileX's not-found status, and even AB stays on the card.
    const Case cases[] = {
        {"A*", 0, {"CB", "X.BIN", "YY.BIN"}},
        {"*.BIN", 0, {"A1", "AB", "CB"}},
        {"*B", 0, {"A1", "X.BIN", "YY.BIN"}},
        {"A*B", 4, all},
        {"Q*", 4, all},
        {"CB", 0, {"A1", "AB", "X.BIN", "YY.BIN"}},
    };
    with_media([&] {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.pattern);
            // Each case removes some of the files, so the whole set is written again before the
            // next pattern.
            for (const std::string& n : all) write_file(n.c_str(), {1, 2, 3});
            // rm takes a format string, so the pattern goes in as an argument.
            EXPECT_EQ(fs.rm("%s", k.pattern), k.result);
            EXPECT_EQ(names(), k.left);
            // The loop runs over a finished copy of the names, so the deletes cannot disturb a
            // directory search in progress.
            for (const std::string& n : names()) fx_file_delete(fs.Media(), n.c_str());
        }
    });
}

TEST_F(FileService, CardToFlashCopyAndCompare) {
    // With the 51200-byte chunk used further down, this size needs two full chunks and a last one
    // of 17600 bytes, so the copy has to loop and to handle a short end.
    const auto big = pattern(120000, 7);
    with_media([&] {
        write_file("BIG.BIN", big);
        console_.clear();
        EXPECT_EQ(fs.cp("BIG.BIN", "/tfs/%s", "BIG.BIN"), 0u);
        EXPECT_TRUE(console_has("name:BIG.BIN\r\nsize:120000\r\n")) << console_;
        EXPECT_EQ(flash_file("BIG.BIN"), big);
        EXPECT_EQ(fs.cmp("/tfs/BIG.BIN", "BIG.BIN"), 0u);
        auto other = big;
        // Byte 100000 lies in the second 51200-byte chunk, so a compare that looked at the first
        // chunk alone would miss the changed bit.
        other[100000] ^= 1;
        write_file("OTHER.BIN", other);
        EXPECT_EQ(fs.cmp("/tfs/BIG.BIN", "OTHER.BIN"), FS_SD_DIFFERENT);
        EXPECT_EQ(fs.cmp("BIG.BIN", "OTHER.BIN"), FS_SD_DIFFERENT);
        // A missing flash file is a failure, not an empty file.
        write_file("EMPTY.BIN", {});
        EXPECT_EQ(fs.cmp("/tfs/NONE.BIN", "EMPTY.BIN"), FS_SD_FAILED);
        // Exactly one chunk: the empty second read still matches.
        write_file("C1.BIN", pattern(51200, 3));
        EXPECT_EQ(fs.cp("C1.BIN", "C2.BIN"), 0u);
        EXPECT_EQ(fs.cmp("C1.BIN", "C2.BIN"), 0u);
        // Back from flash to the card.
        EXPECT_EQ(fs.cp("/tfs/BIG.BIN", "BACK.BIN"), 0u);
        EXPECT_EQ(read_file("BACK.BIN"), big);
        EXPECT_EQ(fs.mv("BACK.BIN", "MOVED.BIN"), 0u);
        EXPECT_EQ(read_file("MOVED.BIN"), big);
        // The file held 120000 bytes before the move, so an empty result here means the old name
        // no longer leads to them.
        EXPECT_TRUE(read_file("BACK.BIN").empty());
    });
}

// The soak test's numbered copies stay on the card unless the delete flag
// (set from the console) asks for them to be removed after their compare.
TEST_F(FileService, SoakPassKeepsOrDeletesItsCopiesByTheDeleteFlag) {
    // One source fits in a single 51200-byte chunk; the other needs a second chunk of 18800 bytes.
    const auto one = pattern(3000, 1), two = pattern(70000, 2);
    ASSERT_EQ(mon_tfsadd("TEST1.BIN", nullptr, "", one.data(), int(one.size())), 0);
    ASSERT_EQ(mon_tfsadd("TEST2.BIN", nullptr, "", two.data(), int(two.size())), 0);
    with_media([&] {
        for (uint8_t flag : {0, 1}) {
            SCOPED_TRACE(int(flag));
            console_.clear();
            fs.SetDeleteFlag(flag);
            fs.SoakStart();
            fs.SoakPass(1);
            fs.SoakPass(2);
            EXPECT_TRUE(console_has(flag ? "filex sd worker thread startup with delete\r\n"
                                         : "filex sd worker thread startup without delete\r\n"));
            EXPECT_TRUE(console_has("Count:0\r\n") && console_has("Count:1\r\n")) << console_;
            EXPECT_FALSE(console_has("differs") || console_has("failed")) << console_;
            for (const char* copy : {"/TEST1/1.BIN", "/TEST1/2.BIN", "/TEST2/2.BIN"})
                EXPECT_EQ(read_file(copy).empty(), flag == 1) << copy;
            // Being non-empty is not enough for the larger source: its copy must have all 70000
            // bytes when the flag is off.
            EXPECT_EQ(read_file("/TEST2/2.BIN").size(), flag ? 0u : two.size());
            fs.SetDeleteFlag(0);
            // The first round leaves its copies on the card, and the second must start without
            // them. The results are not checked, because after the deleting round there may be
            // nothing left to match.
            fs.rm("/TEST1/*");
            fs.rm("/TEST2/*");
        }
    });
}

TEST_F(FileService, FlashToFlashCopyLeavesTheCardAlone) {
    const auto data = pattern(3000, 9);
    ASSERT_EQ(mon_tfsadd("SRC.BIN", nullptr, "", data.data(), int(data.size())), 0);
    with_media([&] {
        // This snapshot shows any file the copy puts on the card, whether a temporary one or a
        // destination sent to the wrong side.
        auto before = names();
        EXPECT_EQ(fs.cp("/tfs/SRC.BIN", "/tfs/DST.BIN"), 0u);
        EXPECT_EQ(flash_file("DST.BIN"), data);
        EXPECT_EQ(names(), before);
        EXPECT_EQ(fs.mv("/tfs/DST.BIN", "/tfs/DST2.BIN"), 0u);
        EXPECT_EQ(mon_tfsstat("DST.BIN"), nullptr);
        EXPECT_EQ(flash_file("DST2.BIN"), data);
    });
}

TEST_F(FileService, CopiesThatCannotWorkLeaveEverythingAsItWas) {
    with_media([&] {
        const auto keep = pattern(2000, 5);
        write_file("KEEP.BIN", keep);
        // Source missing: the destination is not deleted first.
        EXPECT_EQ(fs.cp("MISSING.BIN", "KEEP.BIN"), FS_SD_FAILED);
        EXPECT_EQ(fs.mv("MISSING.BIN", "KEEP.BIN"), FS_SD_FAILED);
        EXPECT_EQ(fs.cp("/tfs/MISSING.BIN", "KEEP.BIN"), FS_SD_FAILED);
        // One check covers the three failed calls above, since any of them that touched the
        // destination first would have changed these bytes.
        EXPECT_EQ(read_file("KEEP.BIN"), keep);
        // Onto itself.
        EXPECT_EQ(fs.cp("KEEP.BIN", "KEEP.BIN"), FS_SD_FAILED);
        EXPECT_EQ(fs.mv("KEEP.BIN", "%s", "KEEP.BIN"), FS_SD_FAILED);
        EXPECT_EQ(read_file("KEEP.BIN"), keep);
        // A destination longer than the name field is refused, not cut.
        std::string longname(51, 'N');
        EXPECT_EQ(fs.cp("KEEP.BIN", "%s", longname.c_str()), FS_SD_FAILED);
        EXPECT_EQ(names().count(longname.substr(0, 50)), 0u);
        // Larger than free plus dead flash: refused without a restart.
        write_file("HUGE.BIN", pattern(2 * 1024 * 1024, 1));
        console_.clear();
        EXPECT_EQ(fs.cp("HUGE.BIN", "/tfs/HUGE.BIN"), FS_SD_FAILED);
        EXPECT_EQ(mon_tfsstat("HUGE.BIN"), nullptr);
        // A copy to flash that goes ahead prints a name line, as the BIG.BIN copy does, so its
        // absence shows the refusal came before that point.
        EXPECT_FALSE(console_has("name:")) << console_;
    });
}

TEST_F(FileService, DirectoriesAndListing) {
    with_media([&] {
        // The clock is set by hand so that the listing can be compared literally. FAT stores
        // seconds in steps of two, and 30 is even, so it comes back unchanged.
        ASSERT_EQ(fx_system_date_set(2024, 3, 5), FX_SUCCESS);
        ASSERT_EQ(fx_system_time_set(14, 7, 30), FX_SUCCESS);
        EXPECT_EQ(fs.mkdir("A"), 0u);
        EXPECT_EQ(fs.cd("A"), 0u);
        EXPECT_EQ(fs.mkdir("B"), 0u);
        EXPECT_EQ(fs.cd("B"), 0u);
        write_file("F.TXT", {'h', 'e', 'l', 'l', 'o'});
        console_.clear();
        EXPECT_EQ(fs.pwd(), 0u);
        EXPECT_EQ(console_, "\r\\A\\B\r\n");
        console_.clear();
        fs.ls();
        EXPECT_TRUE(console_has("\r      Size  Date        Time      Attr   Name\r\n")) << console_;
        EXPECT_TRUE(console_has("         5  03/05/2024  14/07/30         F.TXT\r\n")) << console_;
        console_.clear();
        EXPECT_EQ(fs.cat("F.TXT"), 0u);
        EXPECT_EQ(console_, "\r\nhello\r\n");
        FILESYSTEM_SD_FILE_INFO info{};
        EXPECT_EQ(fs.find(&info, "F.TXT"), 0u);
        EXPECT_EQ(info.size, 5u);
        // The lookup is case-sensitive: F.TXT exists, yet the lower-case spelling fails.
        EXPECT_EQ(fs.find(&info, "f.txt"), FS_SD_FAILED);
        EXPECT_EQ(fs.cd(".."), 0u);
        console_.clear();
        fs.pwd();
        EXPECT_EQ(console_, "\r\\A\r\n");
        console_.clear();
        fs.ls();
        EXPECT_TRUE(console_has("<dir>  B\r\n")) << console_;
        EXPECT_EQ(fs.cd(".."), 0u);
        console_.clear();
        fs.pwd();
        EXPECT_EQ(console_, "\r\\\r\n");
        // The overlong path must be refused without changing directory, because the rename that
        // follows finds A relative to the root.
        EXPECT_EQ(fs.cd(std::string(700, 'x').c_str()), FS_SD_FAILED);
        EXPECT_EQ(fs.rename("A", "Z"), 0u);
        EXPECT_EQ(fs.media_defrag(), FS_SD_NOT_SUPPORTED);
        EXPECT_EQ(fs.media_fsck(), 0u);
        console_.clear();
        EXPECT_EQ(fs.media_free(), 0u);
        EXPECT_TRUE(console_has("\rbyte free:")) << console_;
    });
}

TEST_F(FileService, FormatWritesAFreshFat16Volume) {
    // 99 is not an expected result, so a body that stopped before the format cannot pass the check
    // after it.
    uint32_t result = 99;
    with_media([&] {
        write_file("OLD.BIN", {1, 2, 3});
        console_.clear();
        result = fs.media_format();
        // The media is still open here: the format has to leave it usable, since with_media lists
        // it and then expects a successful close.
        EXPECT_TRUE(names().empty());
    });
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(console_has("\n\n FORMATTING Estimated Card Size: 513 MByte card\r\n")) << console_;
    EXPECT_TRUE(console_has(" *** CLEARING FAT SECTORS *** ")) << console_;
    EXPECT_TRUE(console_has("\n\n SUCCESSFUL RE-FORMAT! \r\n")) << console_;
    std::ifstream in(image_, std::ios::binary);
    std::vector<uint8_t> b(512);
    // The sector is read from the image file after the media is closed, so what counts is what
    // reached the card and not what a cache holds.
    in.seekg(std::streamoff(kPartition) * 512);
    in.read(reinterpret_cast<char*>(b.data()), 512);
    EXPECT_EQ(std::string(b.begin() + 3, b.begin() + 11), "QNV     ");
    EXPECT_EQ(std::string(b.begin() + 43, b.begin() + 54), "SD CARD    ");
    EXPECT_EQ(std::string(b.begin() + 54, b.begin() + 62), "FAT16   ");
    EXPECT_EQ(bo::get_le16(b.data(), 17), 512u);
    // 32 sectors of 512 bytes make clusters of 16384 bytes.
    EXPECT_EQ(b[13], 32u);
    in.close();
    std::string part = dir_ + "/part.img";
    std::string cmd =
        "dd if=" + image_ + " of=" + part + " bs=512 skip=233 status=none && fsck.fat -n " + part + " >/dev/null 2>&1";
    // The boot sector checks above have already run, so a machine without the tool loses only the
    // full volume check.
    if (std::system("command -v fsck.fat >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "fsck.fat not installed";
    }
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "fsck.fat reports the volume";
}

// Mode 255 puts back a new 512 MB card's master boot record and partition
// boot sector (the volume itself comes from a later format).
TEST_F(FileService, RestoreModeWritesTheDefaultBootSectors) {
    const std::vector<uint8_t> zeros(512, 0);
    uint32_t result = 99;
    run([&] {
        ASSERT_EQ(mount(), FX_SUCCESS);
        // The mount comes first because it needs these sectors. Wiping both afterwards means the
        // values checked later can only come from the restore.
        ASSERT_EQ(sd_card_write_sector(&ctx_, 0, 1, zeros.data()), 0u);
        ASSERT_EQ(sd_card_write_sector(&ctx_, kPartition, 1, zeros.data()), 0u);
        console_.clear();
        result = sd_new_card_format(&ctx_, 255, nullptr);
        EXPECT_EQ(ctx_.flags & SD_FLAG_BOOT_WRITE, 0);
        fx_media_close(&media_);
    });
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(console_,
              "\r!! WRITING DEFAULT MASTER BOOT RECORD -- 512MB CARD !!\r\n"
              "\r!! WRITING DEFAULT PARTITION BOOT SECTOR -- 512MB CARD !!\r\n"
              "\r\n!! BOOT SECTORS RESTORED -- PLEASE reset THEN EXECUTE A format -f0 or format -f1 !!\r\n");
    std::ifstream in(image_, std::ios::binary);
    std::vector<uint8_t> mbr(512), pbs(512);
    in.read(reinterpret_cast<char*>(mbr.data()), 512);
    in.seekg(std::streamoff(kPartition) * 512);
    in.read(reinterpret_cast<char*>(pbs.data()), 512);
    const uint8_t entry[8] = {0x00, 0x03, 0x2D, 0x00, 0x06, 0x08, 0xE8, 0xE2};
    EXPECT_TRUE(std::equal(entry, entry + 8, mbr.begin() + 446));
    // The partition's first sector and its length are 32-bit little-endian values at bytes 8 and
    // 12 of the entry that starts at 446.
    EXPECT_EQ(bo::get_le32(mbr.data(), 454), 233u);
    EXPECT_EQ(bo::get_le32(mbr.data(), 458), 1002263u);
    EXPECT_EQ(std::count(mbr.begin(), mbr.begin() + 446, 0), 446);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
    EXPECT_TRUE(std::equal(jump, jump + 3, pbs.begin()));
    // The restored sector has a blank name here and NO NAME as its label, unlike the sector a full
    // format writes.
    EXPECT_EQ(std::string(pbs.begin() + 3, pbs.begin() + 11), "        ");
    struct Field {
        unsigned offset, bytes;
        uint32_t value;
    };
    // Offset, width and expected value of each boot sector field. The start at 28 and the length
    // at 32 must agree with the partition entry, and the zero at 19 sends readers to the 32-bit
    // length. The 123 sectors per FAT follow from the rest: 1002263 less 1 reserved, 246 FAT and
    // 32 root sectors leaves 1001984, or 31312 clusters; with two reserved entries of two bytes
    // each, that is 62628 bytes, just under 123 sectors.
    const Field fields[] = {{11, 2, 512}, {13, 1, 32},      {14, 2, 1},    {16, 1, 2},    {17, 2, 512},
                            {19, 2, 0},   {21, 1, 0xF8},    {22, 2, 123},  {24, 2, 63},   {26, 2, 16},
                            {28, 4, 233}, {32, 4, 1002263}, {36, 1, 0x80}, {38, 1, 0x29}, {39, 4, 0xFC303DA9}};
    for (const Field& f : fields) {
        uint32_t v = f.bytes == 1   ? pbs[f.offset]
                     : f.bytes == 2 ? bo::get_le16(pbs.data(), f.offset)
                                    : bo::get_le32(pbs.data(), f.offset);
        EXPECT_EQ(v, f.value) << "offset " << f.offset;
    }
    EXPECT_EQ(std::string(pbs.begin() + 43, pbs.begin() + 54), "NO NAME    ");
    EXPECT_EQ(std::string(pbs.begin() + 54, pbs.begin() + 62), "FAT16   ");
    EXPECT_EQ(pbs[510], 0x55);
    EXPECT_EQ(pbs[511], 0xAA);
}

// A card that refuses the write: the restore stops at the first sector,
// says which, and leaves the boot-write flag clear.
TEST_F(FileService, RestoreModeReportsAFailedWrite) {
    uint32_t result = 99;
    run([&] {
        ASSERT_EQ(mount(), FX_SUCCESS);
        card().faults.write_crc_failures = -1;
        console_.clear();
        result = sd_new_card_format(&ctx_, 255, nullptr);
        EXPECT_EQ(ctx_.flags & SD_FLAG_BOOT_WRITE, 0);
        // Writes must work again before the close, which may still have data to put on the card.
        card().faults.write_crc_failures = 0;
        fx_media_close(&media_);
    });
    EXPECT_EQ(result, 1u);
    EXPECT_TRUE(console_has("write of Master Boot Record failed: sd_card_format()\r\n")) << console_;
    // This text belongs to the second write, so its absence shows that the restore did not go on
    // after the first one failed.
    EXPECT_FALSE(console_has("PARTITION BOOT SECTOR")) << console_;
}

TEST_F(FileService, FormatRefusesCardSizesOutsideItsRanges) {
    struct Case {
        unsigned mb;
        uint32_t result;
    };
    const Case cases[] = {{1500, 10}, {3000, 10}, {1000, 10}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mb);
        // The context is filled in by hand and not mounted, so the refusal has to come from the
        // sector counts alone.
        FX_MEDIA m{};
        SD_CARD_CONTEXT c{};
        c.media = &m;
        m.fx_media_bytes_per_sector = 512;
        m.fx_media_hidden_sectors = 233;
        // The extra sector makes up for the division rounding down. For 1500 it gives 2929688
        // sectors after the hidden ones, or 1500000256 bytes; one sector fewer would fall just
        // short of 1500 million and could print as 1499.
        m.fx_media_total_sectors = ULONG(uint64_t(k.mb) * 1000000 / 512 + 233 + 1);
        console_.clear();
        EXPECT_EQ(sd_new_card_format(&c, 0, nullptr), k.result);
        EXPECT_EQ(console_,
                  "\n\n NO FORMAT -- UNSUPPORTED SD Card Size: approx " + std::to_string(k.mb) + " MByte card\r\n");
    }
}

}  // namespace
