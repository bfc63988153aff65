// A power cut at every block of a card file's replace or first write,
// through the board's own driver and its FAT-area cache: the next mount
// leaves the card as fsck.fat wants it and the file old or new.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/sd/card_replace.h"
#include "support/sd_fixture.h"

using namespace sdtest;

namespace {

// The front of the card: the partition's FAT, root and first clusters,
// which hold all these tests write.
constexpr std::streamsize kFront = std::streamsize(kPartition) * 512 + (8 << 20);

std::vector<char> read_front(const std::string& image) {
    std::vector<char> front(static_cast<size_t>(kFront));
    std::ifstream(image, std::ios::binary).read(front.data(), kFront);
    return front;
}

// fsck.fat -n on the card's partition: its exit status, and its output. Past
// the front the copy is a hole.
int fsck_card(const std::string& image, const std::string& dir, std::string* out) {
    const auto front = read_front(image);
    const std::string part = dir + "/part.img";
    const std::streamsize skip = std::streamsize(kPartition) * 512;
    std::ofstream(part, std::ios::binary | std::ios::trunc).write(front.data() + skip, kFront - skip);
    std::filesystem::resize_file(part, std::filesystem::file_size(image) - uintmax_t(skip));
    const int rc = std::system(("PATH=$PATH:/usr/sbin fsck.fat -n " + part + " >" + dir + "/fsck.txt 2>&1").c_str());
    std::ifstream o(dir + "/fsck.txt");
    out->assign(std::istreambuf_iterator<char>(o), {});
    return rc;
}

class SdCardCut : public Rig {
protected:
    // Runs `step` on the card `pristine` holds with the power cut after k
    // blocks (the driver's FAT-area cache goes with the power), for every k
    // until the step ends uncut. After each cut the card is mounted again and
    // `look` checks it (given the step's status and whether it ended); then
    // fsck.fat must find nothing: no lost cluster, no FAT copies that differ.
    void cut_at_every_block(const std::vector<char>& pristine, const std::function<UINT()>& step,
                            const std::function<void(UINT, bool)>& look) {
        for (long k = 0;; ++k) {
            SCOPED_TRACE("cut after " + std::to_string(k) + " blocks");
            std::fstream(image_, std::ios::binary | std::ios::in | std::ios::out).write(pristine.data(), kFront);
            media_ = FX_MEDIA{};
            ctx_ = SD_CARD_CONTEXT{};
            ASSERT_EQ(mount(), FX_SUCCESS);
            card().faults.blocks_before_cut = k;
            const UINT st = step();
            const bool finished = card().faults.blocks_before_cut > 0;
            card().faults.blocks_before_cut = -1;
            fx_media_abort(&media_);

            media_ = FX_MEDIA{};
            ctx_ = SD_CARD_CONTEXT{};
            ASSERT_EQ(mount(), FX_SUCCESS);
            look(st, finished);
            if (HasFatalFailure()) return;
            ASSERT_EQ(fx_media_close(&media_), FX_SUCCESS);
            std::string out;
            ASSERT_EQ(fsck_card(image_, dir_, &out), 0) << out;
            if (finished) return;
            ASSERT_LT(k, 2000);
        }
    }

    // The file's bytes; `st` says whether it opened.
    std::vector<uint8_t> read_file(const char* path, UINT* st) {
        FX_FILE f{};
        *st = fx_file_open(&media_, &f, path, FX_OPEN_FOR_READ);
        if (*st != FX_SUCCESS) return {};
        std::vector<uint8_t> got(f.fx_file_size);
        ULONG n = 0;
        if (!got.empty() && fx_file_read(&f, got.data(), ULONG(got.size()), &n) != FX_SUCCESS) got.clear();
        fx_file_close(&f);
        return got;
    }
};

// The card loses power after k blocks of a file's replace, for every k the
// replace writes. The next mount mends what the cut left: the card is clean
// and the file is the old one or the new one. A folder's entries go to the
// card as they are written; the root's wait in the FAT-area cache, which
// orders them with the FAT.
TEST_F(SdCardCut, ACutAtAnyBlockOfAReplaceLeavesACleanCardAfterTheNextMount) {
    if (std::system("command -v fsck.fat >/dev/null 2>&1 || test -x /usr/sbin/fsck.fat") != 0)
        GTEST_SKIP() << "fsck.fat not installed";
    const auto old = pattern(40000, 1), fresh = pattern(70000, 2);
    const std::vector<const char*> paths = {"DIR\\A.BIN", "A.BIN"};
    std::vector<int> sawOld(paths.size()), sawNew(paths.size());
    run([&] {
        for (size_t p = 0; p < paths.size(); ++p) {
            const char* path = paths[p];
            SCOPED_TRACE(path);
            ASSERT_EQ(mount(), FX_SUCCESS);
            const UINT made = fx_directory_create(&media_, "DIR");
            ASSERT_TRUE(made == FX_SUCCESS || made == FX_ALREADY_CREATED);
            ASSERT_EQ(card_replace::Replace(&media_, path, old.data(), old.size()), FX_SUCCESS);
            ASSERT_EQ(fx_media_close(&media_), FX_SUCCESS);
            auto replace = [&] { return card_replace::Replace(&media_, path, fresh.data(), fresh.size()); };
            cut_at_every_block(read_front(image_), replace, [&](UINT st, bool finished) {
                card_replace::Recover(&media_);
                UINT opened;
                const auto got = read_file(path, &opened);
                ASSERT_EQ(opened, FX_SUCCESS);
                ASSERT_TRUE(got == old || got == fresh) << got.size() << " bytes";
                (got == old ? sawOld[p] : sawNew[p])++;
                if (finished) {
                    EXPECT_EQ(st, FX_SUCCESS);
                    EXPECT_TRUE(got == fresh);
                }
            });
            if (HasFatalFailure()) return;
        }
    });
    for (size_t p = 0; p < paths.size(); ++p) {
        EXPECT_GT(sawOld[p], 0) << paths[p];
        EXPECT_GT(sawNew[p], 0) << paths[p];
    }
}

// A new file written and closed, cut at every block: the next mount leaves
// a clean card and the file absent, empty (its entry made, nothing more)
// or whole. In the root its entry sector waits in the FAT-area cache with
// the FAT sectors that take its clusters: it must not reach the card ahead
// of them.
TEST_F(SdCardCut, ACutAtAnyBlockOfANewFilesWriteLeavesItAbsentEmptyOrWhole) {
    if (std::system("command -v fsck.fat >/dev/null 2>&1 || test -x /usr/sbin/fsck.fat") != 0)
        GTEST_SKIP() << "fsck.fat not installed";
    const auto data = pattern(70000, 3);
    const std::vector<const char*> paths = {"DIR\\B.BIN", "B.BIN"};
    std::vector<int> sawWhole(paths.size());
    run([&] {
        ASSERT_EQ(mount(), FX_SUCCESS);
        ASSERT_EQ(fx_directory_create(&media_, "DIR"), FX_SUCCESS);
        ASSERT_EQ(fx_media_close(&media_), FX_SUCCESS);
        const auto pristine = read_front(image_);
        for (size_t p = 0; p < paths.size(); ++p) {
            const char* path = paths[p];
            SCOPED_TRACE(path);
            auto write = [&] {
                FX_FILE f{};
                UINT st = fx_file_create(&media_, path);
                if (st == FX_SUCCESS) st = fx_file_open(&media_, &f, path, FX_OPEN_FOR_WRITE);
                if (st == FX_SUCCESS) st = fx_file_write(&f, data.data(), ULONG(data.size()));
                const UINT closed = f.fx_file_id ? fx_file_close(&f) : st;
                return st == FX_SUCCESS ? closed : st;
            };
            cut_at_every_block(pristine, write, [&](UINT st, bool finished) {
                UINT opened;
                const auto got = read_file(path, &opened);
                ASSERT_TRUE(opened == FX_SUCCESS || opened == FX_NOT_FOUND) << opened;
                ASSERT_TRUE(got.empty() || got == data) << got.size() << " bytes";
                if (got == data) ++sawWhole[p];
                if (finished) {
                    EXPECT_EQ(st, FX_SUCCESS);
                    EXPECT_TRUE(got == data);
                }
            });
            if (HasFatalFailure()) return;
        }
    });
    for (size_t p = 0; p < paths.size(); ++p) EXPECT_GT(sawWhole[p], 0) << paths[p];
}

}  // namespace
