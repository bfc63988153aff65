// A power cut at every block of a card file's replace, through the board's
// own driver and its FAT-area cache: the next mount leaves the card as
// fsck.fat wants it and the file old or new.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/sd/card_replace.h"
#include "support/sd_fixture.h"

using namespace sdtest;

namespace {

class SdCardCut : public Rig {};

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

// The card loses power after k blocks of a file's replace, for every k the
// replace writes (the driver's FAT-area cache goes with the power). The next
// mount mends what the cut left: fsck.fat finds nothing, no lost cluster and
// no FAT copies that differ, and the file is the old one or the new one.
TEST_F(SdCardCut, ACutAtAnyBlockOfAReplaceLeavesACleanCardAfterTheNextMount) {
    if (std::system("command -v fsck.fat >/dev/null 2>&1 || test -x /usr/sbin/fsck.fat") != 0)
        GTEST_SKIP() << "fsck.fat not installed";
    const auto old = pattern(40000, 1), fresh = pattern(70000, 2);
    auto write_old = [&] {
        ASSERT_EQ(mount(), FX_SUCCESS);
        ASSERT_EQ(fx_directory_create(&media_, "DIR"), FX_SUCCESS);
        ASSERT_EQ(card_replace::Replace(&media_, "DIR\\A.BIN", old.data(), old.size()), FX_SUCCESS);
        ASSERT_EQ(fx_media_close(&media_), FX_SUCCESS);
    };
    int sawOld = 0, sawNew = 0;
    run([&] {
        write_old();
        const auto pristine = read_front(image_);
        for (long k = 0;; ++k) {
            SCOPED_TRACE("cut after " + std::to_string(k) + " blocks");
            std::fstream(image_, std::ios::binary | std::ios::in | std::ios::out).write(pristine.data(), kFront);
            media_ = FX_MEDIA{};
            ctx_ = SD_CARD_CONTEXT{};
            ASSERT_EQ(mount(), FX_SUCCESS);
            card().faults.blocks_before_cut = k;
            const UINT st = card_replace::Replace(&media_, "DIR\\A.BIN", fresh.data(), fresh.size());
            const bool finished = card().faults.blocks_before_cut > 0;
            card().faults.blocks_before_cut = -1;
            fx_media_abort(&media_);

            media_ = FX_MEDIA{};
            ctx_ = SD_CARD_CONTEXT{};
            ASSERT_EQ(mount(), FX_SUCCESS);
            card_replace::Recover(&media_);
            FX_FILE f{};
            ASSERT_EQ(fx_file_open(&media_, &f, "DIR\\A.BIN", FX_OPEN_FOR_READ), FX_SUCCESS);
            std::vector<uint8_t> got(f.fx_file_size);
            ULONG n = 0;
            if (!got.empty()) {
                ASSERT_EQ(fx_file_read(&f, got.data(), ULONG(got.size()), &n), FX_SUCCESS);
            }
            fx_file_close(&f);
            ASSERT_EQ(fx_media_close(&media_), FX_SUCCESS);
            ASSERT_TRUE(got == old || got == fresh) << got.size() << " bytes";
            (got == old ? sawOld : sawNew)++;
            std::string out;
            ASSERT_EQ(fsck_card(image_, dir_, &out), 0) << out;
            if (finished) {
                EXPECT_EQ(st, FX_SUCCESS);
                EXPECT_TRUE(got == fresh);
                break;
            }
            ASSERT_LT(k, 2000);
        }
    });
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

}  // namespace
