// Files and directories on FAT16 and FAT32 RAM cards.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "hw/byteorder.h"
#include "support/fat_fixture.h"

using namespace fattest;

// Runs the file API against cards held in memory, every FatBoth test once on FAT16 and once on
// FAT32. SetUp mounts the card and TearDown closes it, so leftover trouble shows as a failed
// close. The tests store and fetch whole files with the card's put, get and list, and call the fx_
// functions directly where a status or a handle matters. Some also look beneath the API: at the
// disk's request counters, at raw directory bytes, or, in the separate FatDriver test, at requests
// made to fail.
class FatBoth : public ::testing::TestWithParam<bool> {
protected:
    FatBoth() : card(GetParam() ? fat32_layout() : fat16_layout()) {}
    void SetUp() override { ASSERT_EQ(card.open(), FX_SUCCESS); }
    void TearDown() override {
        // Skips the close when nothing is mounted, for example after a failed mount or an
        // assertion that stopped the test between close and open.
        if (card.media.fx_media_impl) {
            EXPECT_EQ(card.close(), FX_SUCCESS);
        }
    }
    Card card;
};

INSTANTIATE_TEST_SUITE_P(Fat, FatBoth, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "FAT32" : "FAT16"; });

TEST_P(FatBoth, MountsWithTheExpectedType) {
    EXPECT_EQ(card.media.fx_media_32_bit_FAT, GetParam() ? 1U : 0U);
    ULONG free_bytes = 0;
    ASSERT_EQ(fx_media_space_available(&card.media, &free_bytes), FX_SUCCESS);
    // On FAT32 the root directory is itself a cluster chain and takes one cluster of the data
    // area; the FAT16 root lies outside it.
    ULONG used_by_root = GetParam() ? 1 : 0;
    EXPECT_EQ(free_bytes,
              (card.media.fx_media_total_clusters - used_by_root) * card.media.fx_media_sectors_per_cluster * 512);
}

TEST_P(FatBoth, WriteReadAcrossClustersInOddPieces) {
    auto data = pattern(5 * 2048 + 777, 1);
    ASSERT_EQ(fx_file_create(&card.media, "TRANSLATIONTABLE.HEX"), FX_SUCCESS);
    FX_FILE f{};
    ASSERT_EQ(fx_file_open(&card.media, &f, "translationtable.hex", FX_OPEN_FOR_WRITE), FX_SUCCESS);
    // The pieces grow 1, 4, 13, 40, 121, 364, 1093, 1379 and so on, so writes begin and end at odd
    // places in sectors and clusters. at must advance before step changes, or the next piece would
    // not start where the last one ended.
    for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 1901 + 1) {
        size_t n = std::min(step, data.size() - at);
        ASSERT_EQ(fx_file_write(&f, data.data() + at, n), FX_SUCCESS);
    }
    ASSERT_EQ(fx_file_close(&f), FX_SUCCESS);
    EXPECT_EQ(card.get("TranslationTable.HEX"), data);

    // Seeks: absolute, from the end, forward and back, then overwrite in the middle.
    ASSERT_EQ(fx_file_open(&card.media, &f, "TRANSLATIONTABLE.HEX", FX_OPEN_FOR_WRITE), FX_SUCCESS);
    uint8_t b[600];
    ULONG got;
    struct Step {
        UINT from;
        ULONG off;
        ULONG expect;
    };
    // Each step starts where the last one ended, so the order matters. With 11017 bytes: 4095,
    // then 10 before the end is 11007, then 5000 back is 6007, and a jump far beyond the end stops
    // at 11017.
    const Step steps[] = {{FX_SEEK_BEGIN, 4095, 4095},
                          {FX_SEEK_END, 10, data.size() - 10},
                          {FX_SEEK_BACK, 5000, data.size() - 5010},
                          {FX_SEEK_FORWARD, 1u << 30, data.size()}};
    for (const Step& s : steps) {
        ASSERT_EQ(fx_file_relative_seek(&f, s.off, s.from), FX_SUCCESS);
        EXPECT_EQ(f.fx_file_offset, s.expect);
    }
    EXPECT_EQ(fx_file_read(&f, b, 1, &got), FX_END_OF_FILE);
    // 600 bytes from 2000 cross the sector borders at 2048 and 2560, so the read starts and ends
    // inside a sector.
    ASSERT_EQ(fx_file_seek(&f, 2000), FX_SUCCESS);
    ASSERT_EQ(fx_file_read(&f, b, sizeof b, &got), FX_SUCCESS);
    ASSERT_EQ(got, sizeof b);
    EXPECT_TRUE(std::equal(b, b + sizeof b, data.begin() + 2000));
    auto patch = pattern(3000, 7);
    ASSERT_EQ(fx_file_seek(&f, 1500), FX_SUCCESS);
    // Bytes 1500 to 4499 lie inside the file, so this replaces contents without changing the size;
    // data gets the same patch and stays the model.
    ASSERT_EQ(fx_file_write(&f, patch.data(), patch.size()), FX_SUCCESS);
    std::copy(patch.begin(), patch.end(), data.begin() + 1500);
    ASSERT_EQ(fx_file_seek(&f, data.size()), FX_SUCCESS);
    ASSERT_EQ(fx_file_write(&f, patch.data(), 100), FX_SUCCESS);  // append past a cluster end
    data.insert(data.end(), patch.begin(), patch.begin() + 100);
    ASSERT_EQ(fx_file_close(&f), FX_SUCCESS);
    EXPECT_EQ(card.get("TRANSLATIONTABLE.HEX"), data);
}

// A card pays for every request: whole sectors over clusters that follow
// one another go out (and come back) as one request, and a fragmented file
// as one request per stretch.
TEST_P(FatBoth, WholeSectorRunsAreOneRequestPerContiguousStretch) {
    const ULONG cb = card.media.fx_media_sectors_per_cluster * 512;
    const auto whole = pattern(40 * cb, 3);
    ASSERT_EQ(fx_file_create(&card.media, "WHOLE.BIN"), FX_SUCCESS);
    FX_FILE f{};
    ASSERT_EQ(fx_file_open(&card.media, &f, "WHOLE.BIN", FX_OPEN_FOR_WRITE), FX_SUCCESS);
    // The counters run on for the card's whole life, so each check takes a difference.
    unsigned long before = card.disk.writes;
    ASSERT_EQ(fx_file_write(&f, whole.data(), whole.size()), FX_SUCCESS);
    // The data alone needs one request, so updates of the FAT and the directory must not have gone
    // out yet at this point.
    EXPECT_EQ(card.disk.writes - before, 1UL);
    ASSERT_EQ(fx_file_close(&f), FX_SUCCESS);

    // Two files grown a cluster at a time in turn: each one's clusters alternate.
    const auto a = pattern(6 * cb, 4), b = pattern(6 * cb, 5);
    ASSERT_EQ(fx_file_create(&card.media, "A.BIN"), FX_SUCCESS);
    ASSERT_EQ(fx_file_create(&card.media, "B.BIN"), FX_SUCCESS);
    FX_FILE fa{}, fb{};
    ASSERT_EQ(fx_file_open(&card.media, &fa, "A.BIN", FX_OPEN_FOR_WRITE), FX_SUCCESS);
    ASSERT_EQ(fx_file_open(&card.media, &fb, "B.BIN", FX_OPEN_FOR_WRITE), FX_SUCCESS);
    for (ULONG i = 0; i < 6; ++i) {
        ASSERT_EQ(fx_file_write(&fa, a.data() + i * cb, cb), FX_SUCCESS);
        ASSERT_EQ(fx_file_write(&fb, b.data() + i * cb, cb), FX_SUCCESS);
    }
    // Going over A again allocates nothing, so only its data is written: six separate clusters,
    // six requests.
    ASSERT_EQ(fx_file_seek(&fa, 0), FX_SUCCESS);
    before = card.disk.writes;
    ASSERT_EQ(fx_file_write(&fa, a.data(), a.size()), FX_SUCCESS);
    EXPECT_EQ(card.disk.writes - before, 6UL);
    ASSERT_EQ(fx_file_close(&fa), FX_SUCCESS);
    ASSERT_EQ(fx_file_close(&fb), FX_SUCCESS);

    before = card.disk.reads;
    std::vector<uint8_t> back(whole.size());
    ULONG got = 0;
    ASSERT_EQ(fx_file_open(&card.media, &f, "WHOLE.BIN", FX_OPEN_FOR_READ), FX_SUCCESS);
    ASSERT_EQ(fx_file_read(&f, back.data(), back.size(), &got), FX_SUCCESS);
    ASSERT_EQ(fx_file_close(&f), FX_SUCCESS);
    EXPECT_EQ(back, whole);
    EXPECT_LE(card.disk.reads - before, 2UL);  // the entry's sector may be read too
    EXPECT_EQ(card.get("A.BIN"), a);
    EXPECT_EQ(card.get("B.BIN"), b);
}

TEST_P(FatBoth, RenameDeleteAndStatuses) {
    ASSERT_EQ(card.put("DIAGNOSTICS.XML", pattern(9000, 2)), FX_SUCCESS);
    ASSERT_EQ(card.put("a.txt", pattern(10, 3)), FX_SUCCESS);
    EXPECT_EQ(fx_file_create(&card.media, "Diagnostics.xml"), FX_ALREADY_CREATED);
    // The target name is taken, here in the same case as stored; the refused rename must leave
    // both files usable, as the next lines show.
    EXPECT_EQ(fx_file_rename(&card.media, "a.txt", "DIAGNOSTICS.XML"), FX_ALREADY_CREATED);
    ASSERT_EQ(fx_file_rename(&card.media, "diagnostics.xml", "Renamed Long Name.xml"), FX_SUCCESS);
    UINT st;
    card.get("DIAGNOSTICS.XML", &st);
    EXPECT_EQ(st, FX_NOT_FOUND);
    EXPECT_EQ(card.get("RENAMED LONG NAME.XML"), pattern(9000, 2));
    FX_FILE f{};
    ASSERT_EQ(fx_file_open(&card.media, &f, "a.txt", FX_OPEN_FOR_READ), FX_SUCCESS);
    // One open handle blocks three things: deleting the file, writing through a handle opened for
    // reading, and opening the same handle again.
    EXPECT_EQ(fx_file_delete(&card.media, "a.txt"), FX_ACCESS_ERROR);  // still open
    EXPECT_EQ(fx_file_write(&f, "x", 1), FX_ACCESS_ERROR);
    EXPECT_EQ(fx_file_open(&card.media, &f, "a.txt", FX_OPEN_FOR_READ), FX_ACCESS_ERROR);
    ASSERT_EQ(fx_file_close(&f), FX_SUCCESS);
    EXPECT_EQ(fx_file_close(&f), FX_NOT_OPEN);
    ULONG before, after;
    // Measured around the delete alone, so the gain in free space comes from the clusters of the
    // 9000-byte file.
    fx_media_space_available(&card.media, &before);
    ASSERT_EQ(fx_file_delete(&card.media, "renamed long name.xml"), FX_SUCCESS);
    fx_media_space_available(&card.media, &after);
    EXPECT_GT(after, before);
    EXPECT_EQ(fx_file_delete(&card.media, "nothing"), FX_NOT_FOUND);
    EXPECT_EQ(fx_file_create(&card.media, "bad*name"), FX_INVALID_NAME);
    // The refused create and the failed delete must leave no entry behind.
    EXPECT_EQ(card.list(), std::vector<std::string>{"a.txt"});
}

TEST_P(FatBoth, DirectoriesPathsAndWalk) {
    ASSERT_EQ(fx_directory_create(&card.media, "MSG"), FX_SUCCESS);
    ASSERT_EQ(fx_directory_create(&card.media, "/MSG/Second Level"), FX_SUCCESS);
    EXPECT_EQ(fx_directory_create(&card.media, "msg"), FX_ALREADY_CREATED);
    ASSERT_EQ(card.put("\\MSG\\NEWS.Z5M", pattern(100, 4)), FX_SUCCESS);
    ASSERT_EQ(card.put("MSG/Second Level/deep.bin", pattern(3, 5)), FX_SUCCESS);
    EXPECT_EQ(fx_directory_delete(&card.media, "MSG"), FX_DIR_NOT_EMPTY);
    // A missing directory on the way to a name gives FX_INVALID_PATH, unlike a missing last part,
    // which gives FX_NOT_FOUND.
    EXPECT_EQ(fx_file_create(&card.media, "NOPE/x"), FX_INVALID_PATH);

    FX_LOCAL_PATH lp{};
    // From here on names without a leading separator start in MSG, so news.z5m is found there and
    // ".." leads back to the root.
    ASSERT_EQ(fx_directory_local_path_set(&card.media, &lp, "\\MSG"), FX_SUCCESS);
    EXPECT_EQ(card.get("news.z5m"), pattern(100, 4));
    EXPECT_EQ(card.get("../MSG/Second Level/DEEP.BIN"), pattern(3, 5));
    CHAR name[FX_MAX_LONG_NAME_LEN];
    UINT attr, y, mo, d, h, mi, s;
    ULONG size;
    ASSERT_EQ(fx_directory_first_full_entry_find(&card.media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s),
              FX_SUCCESS);
    EXPECT_STREQ(name, ".");
    EXPECT_EQ(attr, FX_DIRECTORY);
    ASSERT_EQ(fx_directory_local_path_clear(&card.media), FX_SUCCESS);
    EXPECT_EQ(card.list(), std::vector<std::string>{"MSG"});

    ASSERT_EQ(fx_directory_default_set(&card.media, "MSG"), FX_SUCCESS);
    // The listing follows the order on the card: the two dot entries first, then the names as they
    // were created.
    EXPECT_EQ(card.list(), (std::vector<std::string>{".", "..", "Second Level", "NEWS.Z5M"}));
    // The default directory has to return to the root before the paths below, which start with
    // MSG, can be found.
    ASSERT_EQ(fx_directory_default_set(&card.media, "\\"), FX_SUCCESS);
    // Works from the inside out, because a directory that still has entries cannot be deleted.
    ASSERT_EQ(fx_file_delete(&card.media, "MSG/Second Level/deep.bin"), FX_SUCCESS);
    ASSERT_EQ(fx_directory_delete(&card.media, "MSG/Second Level"), FX_SUCCESS);
    ASSERT_EQ(fx_file_delete(&card.media, "MSG/NEWS.Z5M"), FX_SUCCESS);
    ASSERT_EQ(fx_directory_delete(&card.media, "MSG"), FX_SUCCESS);
    EXPECT_TRUE(card.list().empty());
}

TEST_P(FatBoth, WalkThatDeletesEachEntrySeesEveryOne) {
    std::vector<std::string> made;
    for (int i = 0; i < 40; ++i) {  // enough to grow past one directory cluster
        // Each name is 17 or 18 characters long and needs two long-name slots and a short entry,
        // so 40 files take 120 entries or 3840 bytes.
        made.push_back("File number " + std::to_string(i) + ".dat");
        ASSERT_EQ(card.put(made.back(), pattern(1, unsigned(i))), FX_SUCCESS);
    }
    std::vector<std::string> seen;
    CHAR name[FX_MAX_LONG_NAME_LEN];
    // The walk goes on from entries that have just been deleted. Comparing seen with made in order
    // catches a skipped name as well as one seen twice.
    for (UINT r = fx_directory_first_entry_find(&card.media, name); r == FX_SUCCESS;
         r = fx_directory_next_entry_find(&card.media, name)) {
        seen.push_back(name);
        ASSERT_EQ(fx_file_delete(&card.media, name), FX_SUCCESS);
    }
    EXPECT_EQ(seen, made);
    EXPECT_TRUE(card.list().empty());
}

TEST_P(FatBoth, DatesComeFromTheSystemClock) {
    ASSERT_EQ(fx_system_date_set(2024, 2, 29), FX_SUCCESS);
    ASSERT_EQ(fx_system_time_set(13, 45, 31), FX_SUCCESS);
    // A refused date or time must leave the clock as it was: the file stored next still gets the
    // values set above.
    EXPECT_EQ(fx_system_date_set(2024, 13, 1), FX_INVALID_DATE);
    EXPECT_EQ(fx_system_time_set(24, 0, 0), FX_INVALID_TIME);
    ASSERT_EQ(card.put("stamp.txt", pattern(5, 1)), FX_SUCCESS);
    CHAR name[FX_MAX_LONG_NAME_LEN];
    UINT attr, y, mo, d, h, mi, s;
    ULONG size;
    ASSERT_EQ(fx_directory_first_full_entry_find(&card.media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s),
              FX_SUCCESS);
    EXPECT_STREQ(name, "stamp.txt");
    EXPECT_EQ(size, 5U);
    EXPECT_EQ(attr & FX_ARCHIVE, FX_ARCHIVE);
    // FAT keeps seconds in steps of two, so 31 is stored as 30.
    EXPECT_EQ(std::vector<UINT>({y, mo, d, h, mi, s}), std::vector<UINT>({2024, 2, 29, 13, 45, 30}));
}

// A file's own stamp overrides the system clock's and survives a remount;
// bad values and a file open for writing are refused.
TEST_P(FatBoth, AFileTakesItsOwnStamp) {
    // Sets the clock to another year, so a stamp taken from it by mistake would show.
    ASSERT_EQ(fx_system_date_set(2030, 1, 1), FX_SUCCESS);
    ASSERT_EQ(card.put("own.txt", pattern(5, 1)), FX_SUCCESS);
    ASSERT_EQ(fx_file_date_time_set(&card.media, "own.txt", 2023, 11, 14, 22, 13, 21), FX_SUCCESS);
    // FAT dates begin with 1980, which makes 1979 the first year too early.
    EXPECT_EQ(fx_file_date_time_set(&card.media, "own.txt", 1979, 1, 1, 0, 0, 0), FX_INVALID_DATE);
    EXPECT_EQ(fx_file_date_time_set(&card.media, "own.txt", 2023, 1, 1, 0, 60, 0), FX_INVALID_TIME);
    EXPECT_EQ(fx_file_date_time_set(&card.media, "none.txt", 2023, 1, 1, 0, 0, 0), FX_NOT_FOUND);
    FX_FILE f{};
    ASSERT_EQ(fx_file_create(&card.media, "busy.txt"), FX_SUCCESS);
    ASSERT_EQ(fx_file_open(&card.media, &f, "busy.txt", FX_OPEN_FOR_WRITE), FX_SUCCESS);
    EXPECT_EQ(fx_file_date_time_set(&card.media, "busy.txt", 2023, 1, 1, 0, 0, 0), FX_ACCESS_ERROR);
    ASSERT_EQ(fx_file_close(&f), FX_SUCCESS);
    ASSERT_EQ(card.close(), FX_SUCCESS);
    ASSERT_EQ(card.open(), FX_SUCCESS);
    CHAR name[FX_MAX_LONG_NAME_LEN];
    UINT attr, y, mo, d, h, mi, s;
    ULONG size;
    ASSERT_EQ(fx_directory_first_full_entry_find(&card.media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s),
              FX_SUCCESS);
    // own.txt was created before busy.txt, so it is the first entry of the root.
    EXPECT_STREQ(name, "own.txt");
    EXPECT_EQ(std::vector<UINT>({y, mo, d, h, mi, s}), std::vector<UINT>({2023, 11, 14, 22, 13, 20}));
}

TEST_P(FatBoth, PersistsAcrossCloseAndOpen) {
    ASSERT_EQ(fx_directory_create(&card.media, "LOGS"), FX_SUCCESS);
    ASSERT_EQ(card.put("LOGS/LOG.XML", pattern(70000, 9)), FX_SUCCESS);
    FX_FILE f{};
    ASSERT_EQ(fx_file_create(&card.media, "open at close"), FX_SUCCESS);
    ASSERT_EQ(fx_file_open(&card.media, &f, "open at close", FX_OPEN_FOR_WRITE), FX_SUCCESS);
    ASSERT_EQ(fx_file_write(&f, "hello", 5), FX_SUCCESS);
    ASSERT_EQ(card.close(), FX_SUCCESS);  // closes the file too
    // The media's close has already ended this handle, so closing it again finds nothing open.
    EXPECT_EQ(fx_file_close(&f), FX_NOT_OPEN);
    ASSERT_EQ(card.open(), FX_SUCCESS);
    EXPECT_EQ(card.get("logs\\log.xml"), pattern(70000, 9));
    EXPECT_EQ(card.get("OPEN AT CLOSE"), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
}

TEST_P(FatBoth, FullDiskRefusesTheWriteAndKeepsOtherFiles) {
    ASSERT_EQ(card.put("keep.bin", pattern(4000, 11)), FX_SUCCESS);
    ULONG free_bytes;
    ASSERT_EQ(fx_media_space_available(&card.media, &free_bytes), FX_SUCCESS);
    ASSERT_EQ(fx_file_create(&card.media, "filler"), FX_SUCCESS);
    FX_FILE f{};
    ASSERT_EQ(fx_file_open(&card.media, &f, "filler", FX_OPEN_FOR_WRITE), FX_SUCCESS);
    std::vector<uint8_t> big(free_bytes + 1, 0x5A);
    // One byte more than fits is refused as a whole: the size stays 0, and the next write through
    // the same handle can still use every free byte.
    EXPECT_EQ(fx_file_write(&f, big.data(), big.size()), FX_NO_MORE_SPACE);
    EXPECT_EQ(f.fx_file_size, 0U);
    ASSERT_EQ(fx_file_write(&f, big.data(), free_bytes), FX_SUCCESS);  // to the last cluster
    // Starts at 1 so that the 0 checked below must come from the call.
    ULONG left = 1;
    fx_media_space_available(&card.media, &left);
    EXPECT_EQ(left, 0U);
    // The file now ends exactly at a cluster's end and no cluster is free, so not even one byte
    // more fits.
    EXPECT_EQ(fx_file_write(&f, "x", 1), FX_NO_MORE_SPACE);
    ASSERT_EQ(fx_file_close(&f), FX_SUCCESS);
    EXPECT_EQ(card.get("keep.bin"), pattern(4000, 11));
    EXPECT_EQ(card.get("filler").size(), free_bytes);
}

// Creates and deletes in one directory, against a model: a name is taken in
// any case, each create that may go ahead does, and the listing and the
// short names stay sound while what a create learnt of the directory is
// used, dropped and learnt again.
TEST_P(FatBoth, CreatesAndDeletesInOneDirectoryFollowTheModel) {
    ASSERT_EQ(fx_directory_create(&card.media, "D"), FX_SUCCESS);
    FX_LOCAL_PATH lp{};
    ASSERT_EQ(fx_directory_local_path_set(&card.media, &lp, "D"), FX_SUCCESS);
    // Numbers come in pairs that differ only in case: 0 gives "Report number 0.txt" and 1 "REPORT
    // NUMBER 0.TXT"; 2 gives "F2.BIN" and 3 "f2.bin". The 160 numbers used below thus make 80
    // different files.
    auto pool = [](unsigned i) {
        switch (i % 4) {
            case 0: return "Report number " + std::to_string(i) + ".txt";      // one short basis for all
            case 1: return "REPORT NUMBER " + std::to_string(i - 1) + ".TXT";  // case 0's name in upper case
            case 2: return "F" + std::to_string(i) + ".BIN";
            default: return "f" + std::to_string(i - 1) + ".bin";  // case 2's in lower case
        }
    };
    auto upper = [](std::string n) {
        for (char& c : n) c = char(std::toupper(static_cast<unsigned char>(c)));
        return n;
    };
    std::map<std::string, std::string> model;  // upper-case name -> name as made
    uint32_t x = 12345;
    for (int op = 0; op < 600; ++op) {
        // A fixed generator makes each run repeat the same operations. The name comes from the
        // bits above 8 and the choice from those above 20; 7 of 10 values create, the others
        // delete.
        x = x * 1103515245U + 12345U;
        std::string n = pool((x >> 8) % 160);
        SCOPED_TRACE(std::to_string(op) + ": " + n);
        if ((x >> 20) % 10 < 7) {
            UINT st = fx_file_create(&card.media, n.c_str());
            EXPECT_EQ(st, model.count(upper(n)) ? UINT(FX_ALREADY_CREATED) : UINT(FX_SUCCESS));
            // The key ignores case, but the value keeps the spelling of the create that succeeded,
            // as the listing must show it.
            if (st == FX_SUCCESS) model[upper(n)] = n;
        } else {
            UINT st = fx_file_delete(&card.media, n.c_str());
            EXPECT_EQ(st, model.count(upper(n)) ? UINT(FX_SUCCESS) : UINT(FX_NOT_FOUND));
            model.erase(upper(n));
        }
        if (op % 100 == 99 || op == 599) {
            std::vector<std::string> want, got = card.list();
            for (const auto& [u, name] : model) want.push_back(name);
            want.push_back(".");
            want.push_back("..");
            // Deletes free slots that later creates may take, so the order on the card says
            // nothing and both lists are sorted.
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, want);
        }
    }
    EXPECT_EQ(fx_directory_local_path_clear(&card.media), FX_SUCCESS);
    // The short names (those fsck.fat checks for doubles) are all different,
    // and every file opens by its name in another case.
    ASSERT_EQ(card.close(), FX_SUCCESS);
    // The card is closed, so the image holds the final state; the layout values are still read
    // from the media structure.
    const FX_MEDIA& m = card.media;
    const uint8_t* part = card.disk.bytes.data() + size_t(card.disk.partition_start) * 512;
    // Reads the FAT entry of a cluster: 2 bytes on FAT16, 4 on FAT32, where the upper 4 bits are
    // not part of the link.
    auto link = [&](uint32_t c) {
        const uint8_t* fat = part + size_t(m.fx_media_reserved_sectors) * 512;
        return m.fx_media_32_bit_FAT ? bo::get_le32(fat, c * 4) & 0x0FFFFFFF : bo::get_le16(fat, c * 2);
    };
    // Cluster numbers start at 2, so cluster 2 is the first of the data area.
    auto cluster_at = [&](uint32_t c) {
        return part + (size_t(m.fx_media_data_sector_start) + size_t(c - 2) * m.fx_media_sectors_per_cluster) * 512;
    };
    auto entries = [&](uint32_t first) {  // 0: the FAT16 root
        std::vector<const uint8_t*> out;
        if (first == 0) {
            const uint8_t* root = part + size_t(m.fx_media_root_sector_start) * 512;
            for (unsigned i = 0; i < m.fx_media_root_directory_entries; ++i) out.push_back(root + 32 * i);
            return out;
        }
        for (uint32_t c = first; c >= 2 && c < 0x0FFFFFF0 && out.size() < 65536; c = link(c))
            for (unsigned i = 0; i < m.fx_media_sectors_per_cluster * 16; ++i) out.push_back(cluster_at(c) + 32 * i);
        return out;
    };
    // Looks for D by its blank-padded 11-byte short name. The first cluster is split in the entry,
    // low half at 26 and high half at 20.
    uint32_t d_cluster = 0;
    for (const uint8_t* e : entries(m.fx_media_32_bit_FAT ? m.fx_media_root_cluster_32 : 0))
        if (std::memcmp(e, "D          ", 11) == 0)
            d_cluster = bo::get_le16(e, 26) | uint32_t(bo::get_le16(e, 20)) << 16;
    ASSERT_NE(d_cluster, 0u);
    std::set<std::string> shorts;
    size_t used = 0;
    for (const uint8_t* e : entries(d_cluster)) {
        // A first byte of 0 ends the directory, while 0xE5 on the next line marks a single deleted
        // entry; attribute 0x0F marks a long-name slot, which has no short name to check.
        if (e[0] == 0) break;
        if (e[0] == 0xE5 || (e[11] & 0x3F) == 0x0F) continue;
        ++used;
        shorts.insert(std::string(reinterpret_cast<const char*>(e), 11));
    }
    // The two extra entries are "." and "..", which the model does not hold.
    EXPECT_EQ(used, model.size() + 2);
    // The set drops doubles, so equal counts mean that no short name occurs twice.
    EXPECT_EQ(shorts.size(), used);
    ASSERT_EQ(card.open(), FX_SUCCESS);
    for (const auto& [u, name] : model) {
        UINT st;
        // Asks with the upper-case key, so a file made in lower or mixed case must be found
        // without regard to case.
        card.get("D/" + u, &st);
        EXPECT_EQ(st, FX_SUCCESS) << u;
    }
}

TEST(FatDriver, FailedRequestsAnswerIoError) {
    Card card(fat16_layout());
    ASSERT_EQ(card.open(), FX_SUCCESS);
    ASSERT_EQ(card.put("a.bin", pattern(10000, 1)), FX_SUCCESS);
    // With no writes left the next one fails; -1 below lifts the limit again.
    card.disk.writes_left = 0;
    EXPECT_EQ(card.put("b.bin", pattern(10, 1)), FX_IO_ERROR);
    card.disk.writes_left = -1;
    FX_FILE f{};
    ASSERT_EQ(fx_file_open(&card.media, &f, "a.bin", FX_OPEN_FOR_READ), FX_SUCCESS);
    // A busy disk fails the read through a handle opened while it still worked, and the flush as
    // well.
    card.disk.busy = true;
    uint8_t buf[3000];
    ULONG got = 1;
    EXPECT_EQ(fx_file_read(&f, buf, sizeof buf, &got), FX_IO_ERROR);
    EXPECT_EQ(fx_media_flush(&card.media), FX_IO_ERROR);
    card.disk.busy = false;
    // The handle outlives the failed read: once the disk answers again it closes normally, and
    // a.bin reads back unharmed.
    ASSERT_EQ(fx_file_close(&f), FX_SUCCESS);
    EXPECT_EQ(card.get("a.bin"), pattern(10000, 1));
    ASSERT_EQ(card.close(), FX_SUCCESS);
    // Set only after the close, so that the failure falls on the mount alone.
    card.disk.busy = true;
    EXPECT_EQ(card.open(), FX_IO_ERROR);
}
