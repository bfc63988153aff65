// Calibration files: 24-bit bitmaps converted top-down and unpadded, raw
// files, and the channel files saved in flash or on a card, with the
// bitmap's fields checked before anything is copied.
#include "diagnostics/records/calibrate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hw/byteorder.h"
#include "hw/tfs_header.h"
#include "platform/buffers.h"
#include "platform/monitor.h"
#include "platform/sd/card_replace.h"
#include "sim_kernel.h"
#include "support/fat_fixture.h"
#include "support/monitor_fixture.h"
#include "tx_api.h"

namespace {

// A bitmap of w x h pixels, 24 bits each unless told; pixel (x, y) from
// the top is B = x, G = y, R = 0x80 + x + y.
std::vector<uint8_t> bitmap(int w, int h, int bits = 24) {
    unsigned row = (unsigned(w) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> b(54 + row * unsigned(h), 0);
    b[0] = 'B';
    b[1] = 'M';
    bo::put_le32(b.data() + 2, uint32_t(b.size()));
    bo::put_le32(b.data() + 10, 54);
    bo::put_le32(b.data() + 14, 40);
    bo::put_le32(b.data() + 18, uint32_t(w));
    bo::put_le32(b.data() + 22, uint32_t(h));
    bo::put_le16(b.data() + 26, 1);
    bo::put_le16(b.data() + 28, uint16_t(bits));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = b.data() + 54 + row * unsigned(h - 1 - y) + unsigned(x) * 3;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t(0x80 + x + y);
        }
    return b;
}

std::vector<uint8_t> top_down(int w, int h) {
    std::vector<uint8_t> out;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) out.insert(out.end(), {uint8_t(x), uint8_t(y), uint8_t(0x80 + x + y)});
    return out;
}

FX_MEDIA* g_card = nullptr;
FX_MEDIA* card() { return g_card; }

class Calibration : public montest::Monitor {
protected:
    void SetUp() override {
        montest::Monitor::SetUp();
        g_card = nullptr;
        cal_.SetData(data_.data(), 45);
        cal_.SetCardMedia(&card);
        cal_.channel = CCalibrate::kRed;
    }
    // The shared work buffer is taken on a kernel thread, as on the board.
    void on_thread(std::function<void()> fn) {
        static std::function<void()> body;
        static bool done;
        static TX_THREAD thread;
        alignas(8) static unsigned char stack[65536];
        body = std::move(fn);
        done = false;
        thread = TX_THREAD{};
        sim::KernelOptions o;
        o.application_define = [](void*) {
            InitBuffers();
            tx_thread_create(
                &thread, const_cast<CHAR*>("cal"),
                [](ULONG) {
                    body();
                    done = true;
                },
                0, stack, sizeof stack, 5, 5, TX_NO_TIME_SLICE, TX_AUTO_START);
        };
        sim::kernel_boot(o);
        for (int i = 0; i < 1000 && !done; i++) sim::run_ticks(10);
        sim::kernel_shutdown();
        ASSERT_TRUE(done);
    }
    void store(const char* name, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(0, mon_tfsadd(name, nullptr, nullptr, bytes.data(), int(bytes.size())));
    }
    static std::vector<uint8_t> flash(const char* name) {
        tfshdr* h = mon_tfsstat(name);
        if (!h) return {};
        return std::vector<uint8_t>(tfs::data(h), tfs::data(h) + tfs::size(h));
    }
    // 45 bytes of calibration data, then a guard that must stay as it is.
    std::vector<uint8_t> data_ = std::vector<uint8_t>(45 + 64, 0xEE);
    CCalibrate cal_;
};

TEST_F(Calibration, BitmapRowsBecomeTopDownWithoutTheirFill) {
    std::vector<uint8_t> bmp = bitmap(5, 3);
    std::vector<uint8_t> out(45);
    EXPECT_TRUE(cal_.ConvertBitmap(bmp.data(), uint32_t(bmp.size()), out.data(), 45));
    EXPECT_EQ(out, top_down(5, 3));
    struct Case {
        const char* what;
        std::vector<uint8_t> bmp;
        uint32_t outSize;
    } refused[] = {
        {"another depth", bitmap(5, 3, 32), 45},
        {"short of its last row", std::vector<uint8_t>(bmp.begin(), bmp.end() - 2), 45},
        {"larger than the data", bitmap(400, 400), 45},
        {"no rows", bitmap(5, 0), 45},
        {"header only", std::vector<uint8_t>(bmp.begin(), bmp.begin() + 20), 45},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> untouched(64, 0x11);
        EXPECT_FALSE(cal_.ConvertBitmap(c.bmp.data(), uint32_t(c.bmp.size()), untouched.data(), c.outSize));
        EXPECT_EQ(untouched, std::vector<uint8_t>(64, 0x11));
    }
    std::vector<uint8_t> offset = bmp;
    bo::put_le32(offset.data() + 10, 0xFFFFFFF0u);
    EXPECT_FALSE(cal_.ConvertBitmap(offset.data(), uint32_t(offset.size()), out.data(), 45)) << "offset past the file";
}

// Without a card the bitmap is converted and saved as the flash file
// "FACE0\RED.BIN"; a 400x400 bitmap does not fit the 45 bytes.
TEST_F(Calibration, BitmapLoadsSaveToFlashWithoutACard) {
    store("CAL5X3.BMP", bitmap(5, 3));
    store("BIG.BMP", bitmap(400, 400));
    store("DEEP.BMP", bitmap(5, 3, 16));
    int loaded = -1, big = -1, deep = -1;
    on_thread([&] {
        loaded = cal_.LoadCalFile("CAL5X3.BMP", true);
        cal_.face = 1;
        big = cal_.LoadCalFile("BIG.BMP", true);
        deep = cal_.LoadCalFile("DEEP.BMP", true);
    });
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(flash("FACE0\\RED.BIN"), top_down(5, 3));
    EXPECT_EQ(big, 0);
    EXPECT_EQ(deep, 0);
    EXPECT_EQ(mon_tfsstat("FACE1\\RED.BIN"), nullptr) << "nothing saved";
    EXPECT_EQ(std::vector<uint8_t>(data_.begin() + 45, data_.end()), std::vector<uint8_t>(64, 0xEE));

    cal_.channel = 3;
    EXPECT_EQ(cal_.SaveCalData(), 0) << "two channels";
    EXPECT_EQ(mon_tfsstat("FACE1\\RED.BIN"), nullptr);
}

TEST_F(Calibration, RawFilesLoadWholeOrNotAtAll) {
    std::vector<uint8_t> raw(45);
    for (size_t i = 0; i < raw.size(); i++) raw[i] = uint8_t(i * 7);
    store("RAW.CAL", raw);
    store("LONG.CAL", std::vector<uint8_t>(46, 0x55));
    int ok = -1, longer = -1, missing = -1;
    cal_.channel = CCalibrate::kBlue | 0x30;
    cal_.face = 12;
    on_thread([&] {
        ok = cal_.LoadCalFile("RAW.CAL", false);
        longer = cal_.LoadCalFile("LONG.CAL", false);
        missing = cal_.LoadCalFile("NONE.CAL", false);
    });
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(flash("FACE12\\BLUE.BIN"), raw);
    EXPECT_EQ(longer, 0);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(std::vector<uint8_t>(data_.begin(), data_.begin() + 45), raw) << "the longer file left it";
    EXPECT_EQ(std::vector<uint8_t>(data_.begin() + 45, data_.end()), std::vector<uint8_t>(64, 0xEE));
}

// Files that are no raw calibration, read from flash or from the card,
// leave the calibration in use as it was and save nothing: one for a bigger
// sign, an empty one, and bitmaps (small enough to fit, or of 8 bits a
// pixel) loaded raw. The card's reader used to fill the data before it
// found a file too long.
TEST_F(Calibration, FilesThatAreNoRawCalibrationLeaveTheCalibrationInUse) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"BIG.CAL", std::vector<uint8_t>(400 * 400 * 3, 0x55)},
        {"EMPTY.CAL", {}},
        {"TINY.BMP", bitmap(1, 1)},
        {"DEEP8.BMP", bitmap(2, 2, 8)},
    };
    cal_.SetData(data_.data(), uint32_t(data_.size()));  // room for the small bitmaps
    ASSERT_LE(bitmap(2, 2, 8).size(), data_.size());
    fattest::Card c(fattest::fat16_layout());
    ASSERT_EQ(c.open(), FX_SUCCESS);
    for (const Case& k : cases) {
        store(k.name, k.bytes);
        ASSERT_EQ(k.bytes.empty() ? fx_file_create(&c.media, k.name) : c.put(k.name, k.bytes), FX_SUCCESS);
    }
    for (FX_MEDIA* media : {static_cast<FX_MEDIA*>(nullptr), &c.media}) {
        g_card = media;
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (media ? " on the card" : " in flash"));
            std::fill(data_.begin(), data_.end(), 0xEE);
            int loaded = -1;
            on_thread([&] { loaded = cal_.LoadCalFile(k.name, false); });
            EXPECT_EQ(loaded, 0);
            EXPECT_EQ(data_, std::vector<uint8_t>(45 + 64, 0xEE)) << "the calibration in use is kept";
        }
    }
    EXPECT_EQ(mon_tfsstat("FACE0\\RED.BIN"), nullptr) << "nothing saved";
    UINT st = 0;
    c.get("FACE0\\RED.BIN", &st);
    EXPECT_NE(st, FX_SUCCESS);
    EXPECT_EQ(c.close(), FX_SUCCESS);

    // Raw bytes that only begin like a bitmap load.
    std::vector<uint8_t> raw(60, 0x33);
    raw[0] = 'B';
    raw[1] = 'M';
    store("BM.CAL", raw);
    g_card = nullptr;
    int loaded = -1;
    on_thread([&] { loaded = cal_.LoadCalFile("BM.CAL", false); });
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(std::vector<uint8_t>(data_.begin(), data_.begin() + 60), raw);
    std::vector<uint8_t> saved = flash("FACE0\\RED.BIN");
    ASSERT_EQ(saved.size(), data_.size());
    EXPECT_EQ(std::vector<uint8_t>(saved.begin(), saved.begin() + 60), raw);
}

// With a card the channel files go to FACE<n> on it, faces of two digits
// whole; a load finds them there.
TEST_F(Calibration, CardSavesGoToTheFaceFolderAndLoadFromThere) {
    fattest::Card c(fattest::fat16_layout());
    ASSERT_EQ(c.open(), FX_SUCCESS);
    g_card = &c.media;
    store("CAL5X3.BMP", bitmap(5, 3));
    ASSERT_EQ(c.put("CAL5X3.BMP", bitmap(5, 3)), FX_SUCCESS);
    ASSERT_EQ(c.put("ONLYCARD.BMP", bitmap(5, 3)), FX_SUCCESS);
    int loaded = -1, onlyCard = -1, face12 = -1;
    on_thread([&] {
        loaded = cal_.LoadCalFile("CAL5X3.BMP", true);
        onlyCard = cal_.LoadCalFile("ONLYCARD.BMP", true);
        cal_.face = 12;
        cal_.channel = CCalibrate::kIntensity;
        face12 = cal_.SaveCalData();
    });
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(onlyCard, 0) << "the file must be in flash";
    EXPECT_EQ(face12, 1);
    EXPECT_EQ(c.get("FACE0\\RED.BIN"), top_down(5, 3));
    EXPECT_EQ(c.get("FACE12\\INTENSITY.BIN"), top_down(5, 3));
    EXPECT_EQ(mon_tfsstat("FACE0\\RED.BIN"), nullptr);
    std::vector<uint8_t> back(45);
    EXPECT_TRUE(cal_.LoadFile(0, "RED.BIN", back.data(), 45));
    EXPECT_EQ(back, top_down(5, 3));
    EXPECT_FALSE(cal_.LoadFile(0, "BLUE.BIN", back.data(), 45));

    // A save again replaces the file, leaving no other behind.
    data_[0] = 0x42;
    cal_.face = 0;
    cal_.channel = CCalibrate::kRed;
    on_thread([&] { EXPECT_EQ(cal_.SaveCalData(), 1); });
    EXPECT_EQ(c.get("FACE0\\RED.BIN")[0], 0x42);
    UINT st = 0;
    c.get("FACE0\\CAL.NEW", &st);
    EXPECT_NE(st, FX_SUCCESS);
    EXPECT_EQ(c.close(), FX_SUCCESS);
}

// A card save cut at every write it makes (the card stops taking them, the
// FAT layer's unsaved state lost as at a power cut): mounted again and
// recovered, the channel file loads as the old or the new calibration, and
// no scratch is left beside it.
TEST_F(Calibration, ACardSaveCutAtAnyWriteLeavesTheOldOrTheNewCalibration) {
    const std::vector<uint8_t> old(45, 0x11), fresh(45, 0x22);
    int sawOld = 0, sawNew = 0;
    for (long k = 0;; ++k) {
        SCOPED_TRACE("cut after " + std::to_string(k) + " writes");
        fattest::Card c(fattest::fat16_layout());
        ASSERT_EQ(c.open(), FX_SUCCESS);
        ASSERT_EQ(fx_directory_create(&c.media, "FACE0"), FX_SUCCESS);
        ASSERT_EQ(c.put("FACE0\\RED.BIN", old), FX_SUCCESS);
        ASSERT_EQ(fx_media_flush(&c.media), FX_SUCCESS);
        g_card = &c.media;
        std::copy(fresh.begin(), fresh.end(), data_.begin());
        c.disk.writes_left = k;
        const int saved = cal_.SaveCalData();
        const bool finished = c.disk.writes_left > 0;
        c.disk.writes_left = -1;
        fx_media_abort(&c.media);
        c.media = FX_MEDIA{};
        ASSERT_EQ(c.open(), FX_SUCCESS);
        card_replace::Recover(&c.media);
        std::vector<uint8_t> back(45);
        ASSERT_TRUE(cal_.LoadFile(0, "RED.BIN", back.data(), 45)) << "no calibration";
        ASSERT_TRUE(back == old || back == fresh);
        (back == old ? sawOld : sawNew)++;
        ASSERT_EQ(fx_directory_default_set(&c.media, "FACE0"), FX_SUCCESS);
        EXPECT_EQ(c.list(), (std::vector<std::string>{".", "..", "RED.BIN"}));
        if (finished) {
            EXPECT_EQ(saved, 1);
            EXPECT_EQ(back, fresh);
            break;
        }
        ASSERT_LT(k, 1000);
    }
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

// At start-up a card may still be mounting when the display task looks for
// the channel files: the load waits for the card, once and bounded.
int g_pendingPolls = 0;  // polls the card stays pending; -1: never mounts
fattest::Card* g_mounting = nullptr;
bool card_pending() {
    if (g_pendingPolls < 0) return true;
    if (g_pendingPolls > 0 && --g_pendingPolls > 0) return true;
    g_card = &g_mounting->media;
    return false;
}

TEST_F(Calibration, TheStartUpLoadWaitsForTheCardsMount) {
    fattest::Card c(fattest::fat16_layout());
    ASSERT_EQ(c.open(), FX_SUCCESS);
    ASSERT_EQ(fx_directory_create(&c.media, "FACE1"), FX_SUCCESS);
    ASSERT_EQ(c.put("FACE1\\RED.BIN", top_down(5, 3)), FX_SUCCESS);
    std::vector<uint8_t> inFlash(45, 0x5A);
    store("FACE1\\RED.BIN", inFlash);
    struct Case {
        int polls;
        std::vector<uint8_t> want;
        unsigned long waited;
    } cases[] = {
        {3, top_down(5, 3), 2 * CCalibrate::kCardPollTicks},
        {-1, inFlash, CCalibrate::kCardWaitTicks},  // never mounts: flash after the bound
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.polls);
        g_card = nullptr;
        g_mounting = &c;
        g_pendingPolls = k.polls;
        CCalibrate cal;
        cal.SetCardMedia(&card);
        cal.SetCardPending(&card_pending);
        std::vector<uint8_t> first(45), second(45);
        unsigned long firstTicks = 0, secondTicks = 0;
        on_thread([&] {
            ULONG t0 = tx_time_get();
            EXPECT_TRUE(cal.LoadFile(1, "RED.BIN", first.data(), 45));
            ULONG t1 = tx_time_get();
            EXPECT_TRUE(cal.LoadFile(1, "RED.BIN", second.data(), 45));
            firstTicks = t1 - t0;
            secondTicks = tx_time_get() - t1;
        });
        EXPECT_EQ(first, k.want);
        EXPECT_EQ(second, k.want);
        EXPECT_EQ(firstTicks, k.waited);
        EXPECT_EQ(secondTicks, 0u) << "decided once";
    }
    g_card = nullptr;
    EXPECT_EQ(c.close(), FX_SUCCESS);
}

TEST_F(Calibration, ValueAndCursor) {
    cal_.a = 1;
    cal_.b = 2;
    cal_.c = 3;
    cal_.x = 9;
    cal_.y = 4;
    EXPECT_EQ(cal_.GetCalValue(), 0x010203u);
    EXPECT_EQ(cal_.channel, 0);
    cal_.ResetCursor();
    EXPECT_EQ(cal_.x, 0);
    EXPECT_EQ(cal_.y, 0);
    cal_.width = 5;
    cal_.SetImageData(4, 2, 0xABCDEF, data_.data());
    EXPECT_EQ(data_[42], 0xAB);
    EXPECT_EQ(data_[44], 0xEF);
    cal_.SetImageData(0, 3, 0x123456, data_.data());
    EXPECT_EQ(data_[45], 0xEE) << "outside the data";
}

}  // namespace
