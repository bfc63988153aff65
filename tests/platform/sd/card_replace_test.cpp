// A card file replaced whole: no scratch is left by a replace that fails,
// and a card whose writes stop at any point of a replace (a power cut) holds
// the old or the new file under its name once it is mounted again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sd/card_replace.h"
#include "support/fat_fixture.h"

using fattest::Card;
using fattest::pattern;

namespace {

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(CardReplace, ReplacesAndLeavesNoScratch) {
    Card card(fattest::fat16_layout());
    ASSERT_EQ(card.open(), FX_SUCCESS);
    const auto old = pattern(3000, 1), fresh = pattern(7000, 2);
    ASSERT_EQ(card.put("CONFIG.XML", old), FX_SUCCESS);
    ASSERT_EQ(card_replace::Replace(&card.media, "CONFIG.XML", fresh.data(), fresh.size()), FX_SUCCESS);
    EXPECT_EQ(card.get("CONFIG.XML"), fresh);
    ASSERT_EQ(card_replace::Replace(&card.media, "NEW.TXT", nullptr, 0), FX_SUCCESS);
    EXPECT_EQ(Sorted(card.list()), (std::vector<std::string>{"CONFIG.XML", "NEW.TXT"}));

    // Refused at the commit (a name no file can have), or for want of room:
    // the scratch goes too, and what was there stays.
    struct Case {
        const char* name;
        size_t size;
    };
    const Case refused[] = {{".", 7}, {"..", 7}, {"BIG.BIN", 9u << 20}};
    for (const Case& c : refused) {
        const auto data = pattern(c.size, 3);
        EXPECT_NE(card_replace::Replace(&card.media, c.name, data.data(), data.size()), FX_SUCCESS) << c.name;
        EXPECT_EQ(Sorted(card.list()), (std::vector<std::string>{"CONFIG.XML", "NEW.TXT"})) << c.name;
    }
    EXPECT_EQ(card.get("CONFIG.XML"), fresh);
    EXPECT_EQ(card.close(), FX_SUCCESS);
}

// The given time is the file's, whatever the file system's clock says.
TEST(CardReplace, TheFileKeepsTheGivenTime) {
    Card card(fattest::fat16_layout());
    ASSERT_EQ(card.open(), FX_SUCCESS);
    ASSERT_EQ(fx_system_date_set(2031, 5, 6), FX_SUCCESS);
    const auto data = pattern(600, 7);
    const card_replace::Stamp when{2023, 11, 14, 22, 13, 20};
    ASSERT_EQ(card_replace::Replace(&card.media, "NOTES.TXT", data.data(), data.size(), &when), FX_SUCCESS);
    CHAR name[FX_MAX_LONG_NAME_LEN];
    UINT attr, y, mo, d, h, mi, s;
    ULONG size;
    ASSERT_EQ(fx_directory_first_full_entry_find(&card.media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s),
              FX_SUCCESS);
    EXPECT_STREQ(name, "NOTES.TXT");
    EXPECT_EQ(std::vector<UINT>({y, mo, d, h, mi, s}), std::vector<UINT>({2023, 11, 14, 22, 13, 20}));
    EXPECT_EQ(card.get("NOTES.TXT"), data);
    EXPECT_EQ(card.close(), FX_SUCCESS);
}

// The card stops taking writes after k of them, for every k a replace
// makes; the FAT layer's unsaved state is lost with the media, as at a power
// cut. Mounted again and recovered, the name holds the old or the new file,
// and nothing else is left.
TEST(CardReplace, APowerCutAtAnyWriteLeavesOldOrNew) {
    const auto old = pattern(5000, 4), fresh = pattern(9000, 5);
    int sawOld = 0, sawNew = 0;
    for (long k = 0;; ++k) {
        Card card(fattest::fat16_layout());
        ASSERT_EQ(card.open(), FX_SUCCESS);
        ASSERT_EQ(fx_directory_create(&card.media, "MSG"), FX_SUCCESS);
        ASSERT_EQ(card.put("MSG\\A.XML", old), FX_SUCCESS);
        ASSERT_EQ(fx_media_flush(&card.media), FX_SUCCESS);
        card.disk.writes_left = k;
        const UINT st = card_replace::Replace(&card.media, "MSG\\A.XML", fresh.data(), fresh.size());
        const bool finished = card.disk.writes_left > 0;
        card.disk.writes_left = -1;
        // The power is gone: the media is let go without another write.
        fx_media_abort(&card.media);
        card.media = FX_MEDIA{};
        ASSERT_EQ(card.open(), FX_SUCCESS) << k;
        card_replace::Recover(&card.media);
        UINT got = 0;
        const auto now = card.get("MSG\\A.XML", &got);
        ASSERT_EQ(got, FX_SUCCESS) << "no file under its name after " << k << " writes";
        ASSERT_TRUE(now == old || now == fresh) << k;
        (now == old ? sawOld : sawNew)++;
        ASSERT_EQ(fx_directory_default_set(&card.media, "MSG"), FX_SUCCESS);
        EXPECT_EQ(card.list(), (std::vector<std::string>{".", "..", "A.XML"})) << k;
        if (finished) {
            EXPECT_EQ(st, FX_SUCCESS);
            EXPECT_EQ(now, fresh);
            break;
        }
        ASSERT_LT(k, 1000);
    }
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

}  // namespace
