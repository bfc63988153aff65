// Outside tools (mtools, dosfstools) and this file system agree on images.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "sim_host.h"
#include "support/fat_fixture.h"

using namespace fattest;

namespace {

// Succeeds if the shell finds the tool on PATH or an executable of that name sits in /usr/sbin.
// That directory is often missing from an ordinary user's PATH, which is also why run() appends
// it.
bool have(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1 || test -x /usr/sbin/" + tool;
    return std::system(cmd.c_str()) == 0;
}

std::string run(const std::string& cmd, int* status = nullptr) {
    // TZ=UTC makes touch and mcopy read and store the same wall-clock time, so the timestamp test
    // does not depend on the machine's zone. The trailing 2>&1 puts tool errors into the returned
    // text, which the tests print on failure. A command with its own > redirect sends its errors
    // to that file too.
    std::string full = "MTOOLS_SKIP_CHECK=1 TZ=UTC PATH=$PATH:/usr/sbin " + cmd + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // This is the raw wait status from pclose, not an exit code, so compare it only with 0. It is
    // -1 if the pipe could not be opened.
    int st = p ? pclose(p) : -1;
    if (status) *status = st;
    return out;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostTools : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("mtype") || !have("mdir") || !have("mcopy") || !have("fsck.fat") || !have("mkfs.fat"))
            GTEST_SKIP() << "mtools/dosfstools not installed";
        // mkdtemp overwrites the X's in place, so the template must be a writable array.
        char tmpl[] = "/tmp/fat_tools_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        image = dir + "/card.img";
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when dir is still empty and there is
        // nothing to remove.
        if (!dir.empty()) run("rm -rf " + dir);
    }
    UINT mount() {
        disk.path = image;
        return fx_media_open(&media, "SD CARD", sim::image_disk_driver, &disk, cache.data(), cache.size());
    }
    // mtools takes the partition's byte offset after @@: 63 sectors of 512 bytes is 32256. The 63
    // must match the partition start in the image, as must the skip in fsck().
    std::string at() const { return "-i " + image + "@@" + std::to_string(63 * 512) + " "; }
    // fsck.fat has no offset option: check a copy of the partition.
    std::string fsck(int* status) {
        // The copy is made anew on each call, so it shows the image as it is now. Close the media
        // first, or sectors still in its cache are not in the file.
        run("dd if=" + image + " of=" + dir + "/part.img bs=512 skip=63 status=none");
        return run("fsck.fat -n " + dir + "/part.img", status);
    }
    // Each step runs only if the ones before it succeeded, and the first failing status is
    // returned. The close status counts only after a good write.
    UINT put(const std::string& name, const std::vector<uint8_t>& data) {
        UINT r = fx_file_create(&media, name.c_str());
        FX_FILE f{};
        if (!r) r = fx_file_open(&media, &f, name.c_str(), FX_OPEN_FOR_WRITE);
        if (!r) r = fx_file_write(&f, data.data(), data.size());
        UINT c = r ? 0 : fx_file_close(&f);
        return r ? r : c;
    }

    std::string dir, image;
    sim::ImageDisk disk;
    FX_MEDIA media{};
    std::vector<UCHAR> cache = std::vector<UCHAR>(8192);
};

}  // namespace

TEST_F(HostTools, OurVolumesPassFsckAndReadBackInMtools) {
    for (bool fat32 : {false, true}) {
        SCOPED_TRACE(fat32 ? "FAT32" : "FAT16");
        ASSERT_EQ(sim::image_create(image, fat32 ? fat32_layout() : fat16_layout()), FX_SUCCESS);
        ASSERT_EQ(mount(), FX_SUCCESS);
        ASSERT_EQ(fx_directory_create(&media, "MSG"), FX_SUCCESS);
        // Interleaved growth fragments both files.
        ASSERT_EQ(fx_file_create(&media, "TRANSLATIONTABLE.HEX"), FX_SUCCESS);
        ASSERT_EQ(fx_file_create(&media, "MSG/Fragmented Message.z5m"), FX_SUCCESS);
        FX_FILE a{}, b{};
        ASSERT_EQ(fx_file_open(&media, &a, "TRANSLATIONTABLE.HEX", FX_OPEN_FOR_WRITE), FX_SUCCESS);
        ASSERT_EQ(fx_file_open(&media, &b, "MSG/Fragmented Message.z5m", FX_OPEN_FOR_WRITE), FX_SUCCESS);
        auto da = pattern(20000, 1), db = pattern(17000, 2);
        // Ten rounds of 2000 and 1700 bytes use up exactly the 20000 and 17000 byte patterns. With
        // both files open, each round takes clusters after the other file's last ones.
        for (size_t i = 0; i < 10; ++i) {
            ASSERT_EQ(fx_file_write(&a, da.data() + i * 2000, 2000), FX_SUCCESS);
            ASSERT_EQ(fx_file_write(&b, db.data() + i * 1700, 1700), FX_SUCCESS);
        }
        ASSERT_EQ(fx_file_close(&a), FX_SUCCESS);
        ASSERT_EQ(fx_file_close(&b), FX_SUCCESS);
        ASSERT_EQ(put("DIAGNOSTICS.XML", pattern(3000, 3)), FX_SUCCESS);
        ASSERT_EQ(put("gone.txt", pattern(5000, 4)), FX_SUCCESS);
        // The deleted file leaves a freed entry and a freed chain behind. Its clusters must not
        // show up as lost in fsck.fat, nor its name in the listing.
        ASSERT_EQ(fx_file_delete(&media, "gone.txt"), FX_SUCCESS);
        // The rename also moves the entry from the root into MSG, so two directories change.
        ASSERT_EQ(fx_file_rename(&media, "DIAGNOSTICS.XML", "MSG/Diagnostics Renamed.xml"), FX_SUCCESS);
        ASSERT_EQ(fx_media_close(&media), FX_SUCCESS);

        int st = -1;
        std::string out = fsck(&st);
        EXPECT_EQ(st, 0) << out;
        // The -/ makes mdir descend into subdirectories; without it the two names inside MSG would
        // not be listed.
        out = run("mdir -/ " + at() + "::");
        EXPECT_NE(out.find("TRANSLATIONTABLE.HEX"), std::string::npos) << out;
        EXPECT_NE(out.find("Fragmented Message.z5m"), std::string::npos) << out;
        EXPECT_NE(out.find("Diagnostics Renamed.xml"), std::string::npos) << out;
        EXPECT_EQ(out.find("gone.txt"), std::string::npos) << out;
        // The second pass finds b.out left by the first, and -n lets mcopy overwrite it without
        // asking. The inner quotes keep the name with a space as one shell word.
        run("mcopy -n " + at() + "\"::MSG/Fragmented Message.z5m\" " + dir + "/b.out");
        run("mtype " + at() + "::TRANSLATIONTABLE.HEX > " + dir + "/a.out");
        EXPECT_EQ(read_all(dir + "/a.out"), std::string(da.begin(), da.end()));
        EXPECT_EQ(read_all(dir + "/b.out"), std::string(db.begin(), db.end()));
    }
}

// Long-name sets start a sector of their own rather than straddle two; the
// end markers passed over must not hide them from other readers.
TEST_F(HostTools, EntrySetsMovedToTheNextSectorStayVisible) {
    for (bool fat32 : {false, true}) {
        SCOPED_TRACE(fat32 ? "FAT32" : "FAT16");
        ASSERT_EQ(sim::image_create(image, fat32 ? fat32_layout() : fat16_layout()), FX_SUCCESS);
        ASSERT_EQ(mount(), FX_SUCCESS);
        ASSERT_EQ(fx_directory_create(&media, "SUB"), FX_SUCCESS);
        ASSERT_EQ(put("X.TXT", pattern(10, 3)), FX_SUCCESS);
        // Three slots each (two long-name slots and the entry), after two
        // slots taken ("SUB" and "X.TXT", or "." and ".."): the fifth would
        // straddle the first sector's end.
        std::vector<std::string> names;
        // Each name has 21 characters, and a long-name slot holds 13, hence two slots. A 512-byte
        // sector has 16 slots of 32 bytes: two taken plus four sets of three make 14, so the fifth
        // set finds only two left.
        for (int i = 0; i < 7; ++i) names.push_back("Sector straddle " + std::to_string(i) + ".bin");
        for (const std::string& n : names) {
            ASSERT_EQ(put(n, pattern(100, 1)), FX_SUCCESS);
            ASSERT_EQ(put("SUB/" + n, pattern(100, 2)), FX_SUCCESS);
        }
        ASSERT_EQ(fx_media_close(&media), FX_SUCCESS);
        int st = -1;
        std::string out = fsck(&st);
        EXPECT_EQ(st, 0) << out;
        const std::string root = run("mdir -/ " + at() + "::");
        for (const std::string& n : names) {
            size_t seen = 0;
            // Here at is a position in the listing and hides the fixture's method of that name.
            // Each file was put in the root and in SUB, so a recursive listing must show its name
            // twice; one hidden copy makes it 1.
            for (size_t at = root.find(n); at != std::string::npos; at = root.find(n, at + 1)) ++seen;
            EXPECT_EQ(seen, 2U) << n << "\n" << root;
        }
    }
}

TEST_F(HostTools, MkfsAndMcopyImagesReadBack) {
    for (bool fat32 : {false, true}) {
        SCOPED_TRACE(fat32 ? "FAT32" : "FAT16");
        sim::CardLayout l = fat32 ? fat32_layout() : fat16_layout();
        {
            std::vector<uint8_t> mbr(512);
            // The partition runs from sector 63 to the end of the image.
            sim::write_mbr(mbr.data(), 63, l.total_sectors - 63, fat32);
            std::ofstream out(image, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(mbr.data()), 512);
            // Writing just the last byte gives the file its full length, and the gap before it
            // reads as zeros. The truncation on opening drops the volume of the previous pass.
            out.seekp(std::streamoff(l.total_sectors) * 512 - 1);
            out.put('\0');
        }
        int st = -1;
        // mkfs.fat counts the offset in sectors but the volume size in 1024-byte blocks, hence the
        // division by 2.
        std::string out = run(std::string("mkfs.fat --offset=63 -F ") + (fat32 ? "32 -s 1 " : "16 -s 2 ") + image +
                                  " " + std::to_string((l.total_sectors - 63) / 2),
                              &st);
        ASSERT_EQ(st, 0) << out;
        auto data = pattern(12345, 9);
        {
            std::ofstream f(dir + "/src.bin", std::ios::binary);
            f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        }
        // FAT stores modification times in steps of two seconds, so the even 30 survives the round
        // trip exactly; an odd second would not.
        run("touch -d '2021-07-04 10:20:30' " + dir + "/src.bin");
        run("mmd " + at() + "::/Sub\\ Directory");
        // Without -m the copy would carry the current time instead of that of src.bin.
        out = run("mcopy -m " + at() + dir + "/src.bin \"::/Sub Directory/A Long Mtools Name.bin\"", &st);
        ASSERT_EQ(st, 0) << out;
        ASSERT_EQ(mount(), FX_SUCCESS);
        EXPECT_EQ(media.fx_media_32_bit_FAT, fat32 ? 1U : 0U);
        FX_LOCAL_PATH lp{};
        // The case differs from the name mtools wrote, so this checks that lookup ignores case.
        // The search and the open below are relative to this path, and lp must stay in scope until
        // the path is cleared.
        ASSERT_EQ(fx_directory_local_path_set(&media, &lp, "SUB DIRECTORY"), FX_SUCCESS);
        CHAR name[FX_MAX_LONG_NAME_LEN];
        UINT attr, y, mo, d, h, mi, s;
        ULONG size;
        UINT r = fx_directory_first_full_entry_find(&media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s);
        // Passes over other entries such as "." and "..". If the name never turns up, the loop
        // ends with the error status and the assertion after it fails.
        while (r == FX_SUCCESS && std::string(name) != "A Long Mtools Name.bin")
            r = fx_directory_next_full_entry_find(&media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s);
        ASSERT_EQ(r, FX_SUCCESS);
        EXPECT_EQ(size, data.size());
        EXPECT_EQ(std::vector<UINT>({y, mo, d, h, mi, s}), std::vector<UINT>({2021, 7, 4, 10, 20, 30}));
        FX_FILE f{};
        ASSERT_EQ(fx_file_open(&media, &f, "a long mtools name.BIN", FX_OPEN_FOR_READ), FX_SUCCESS);
        // Ten spare bytes let a read that runs past the end of the file show up as a wrong length.
        std::vector<uint8_t> back(data.size() + 10);
        ULONG got = 0;
        ASSERT_EQ(fx_file_read(&f, back.data(), back.size(), &got), FX_SUCCESS);
        back.resize(got);
        EXPECT_EQ(back, data);
        fx_file_close(&f);
        fx_directory_local_path_clear(&media);
        ASSERT_EQ(fx_media_close(&media), FX_SUCCESS);
    }
}

// Uses no fixture, so it runs even where mtools and dosfstools are not installed.
TEST(DefaultCard, CreatedOnceInTheDataFolder) {
    char tmpl[] = "/tmp/fat_card_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    sim::set_data_dir(tmpl);
    const std::string path = sim::card_image_path();
    ASSERT_EQ(sim::image_ensure_default(path), FX_SUCCESS);
    sim::ImageDisk disk;
    disk.path = path;
    FX_MEDIA media{};
    std::vector<UCHAR> cache(51200);
    ASSERT_EQ(fx_media_open(&media, "SD CARD", sim::image_disk_driver, &disk, cache.data(), cache.size()), FX_SUCCESS);
    EXPECT_EQ(media.fx_media_32_bit_FAT, 0U);
    // 1002263 sectors at 32 a cluster give at most 31320 clusters, within FAT16's range, which
    // agrees with the flag checked above.
    EXPECT_EQ(media.fx_media_sectors_per_cluster, 32U);
    EXPECT_EQ(media.fx_media_hidden_sectors, 233U);
    EXPECT_EQ(media.fx_media_total_sectors, 1002263U);
    // A marker: if the second image_ensure_default made the card again, this file would be gone.
    ASSERT_EQ(fx_file_create(&media, "KEEP.ME"), FX_SUCCESS);
    ASSERT_EQ(fx_media_close(&media), FX_SUCCESS);
    ASSERT_EQ(sim::image_ensure_default(path), FX_SUCCESS);  // already there: untouched
    ASSERT_EQ(fx_media_open(&media, "SD CARD", sim::image_disk_driver, &disk, cache.data(), cache.size()), FX_SUCCESS);
    FX_FILE f{};
    EXPECT_EQ(fx_file_open(&media, &f, "keep.me", FX_OPEN_FOR_READ), FX_SUCCESS);
    fx_file_close(&f);
    ASSERT_EQ(fx_media_close(&media), FX_SUCCESS);
    run(std::string("rm -rf ") + tmpl);
}
