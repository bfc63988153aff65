// The file service's card-ready flag around the operations that take the
// card away from the rest of the system: the in-place format and the soak
// test's start.
#include "platform/sd/file_system_sd.h"
#include "platform/sd/sd_card_format.h"
#include "support/sd_fixture.h"

using namespace sdtest;

namespace {

// Records the flag at every initialise request of the driver and can fail
// the n-th one.
struct Spy {
    // One entry for each initialise request, in order, including one that is made to fail.
    std::vector<bool> ready_at_init;
    // Counted from 1; 0 fails none, because the list already has an entry when the two are
    // compared.
    unsigned fail_init = 0;
};
Spy g_spy;

// Stands in front of the real card driver. A request chosen to fail gets an I/O error and never
// reaches that driver; everything else is passed on.
void spy_driver(FX_MEDIA* m) {
    if (m->fx_media_driver_request == FX_DRIVER_INIT) {
        g_spy.ready_at_init.push_back(g_FileSystem_SD.CardReadyFlag());
        if (g_spy.ready_at_init.size() == g_spy.fail_init) {
            m->fx_media_driver_status = FX_IO_ERROR;
            return;
        }
    }
    _fx_sd_card_driver(m);
}

class CardReady : public Rig {
protected:
    CFileSystem_SD& fs = g_FileSystem_SD;
    // The file service is a global, so a flag left set would carry over into the next test.
    void TearDown() override {
        fs.SetCardReady(false);
        Rig::TearDown();
    }
};

TEST_F(CardReady, FormatClearsTheFlagAndRestoresItOnlyAfterTheReopen) {
    struct Case {
        const char* name;
        unsigned fail_init;  // 0 none, 2 the reopen after the format
        bool ready_after;
    };
    const Case cases[] = {{"reopened", 0, true}, {"reopen fails", 2, false}};
    std::vector<uint32_t> results;
    std::vector<std::vector<bool>> seen;
    std::vector<bool> after;
    run([&] {
        for (const Case& k : cases) {
            ASSERT_EQ(fs.media_open(), FX_SUCCESS) << k.name;
            // Installed after the open, so that open is not recorded and the two entries expected
            // below are the format and the reopen.
            fs.Media()->fx_media_driver_entry = spy_driver;
            fs.SetCardReady(true);
            g_spy = {};
            g_spy.fail_init = k.fail_init;
            results.push_back(fs.media_format());
            seen.push_back(g_spy.ready_at_init);
            // Read before the close, so it shows what the format itself left.
            after.push_back(fs.CardReadyFlag());
            fs.media_close();
        }
    });
    // A failed ASSERT inside the lambda leaves only the lambda, so the number of results is
    // checked before they are indexed.
    ASSERT_EQ(results.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(seen[i], (std::vector<bool>{false, false})) << "format and reopen run with the flag clear";
        EXPECT_EQ(after[i], cases[i].ready_after);
    }
    EXPECT_EQ(results[0], 0u);
    EXPECT_NE(results[1], 0u) << "a failed reopen is no success";
    EXPECT_TRUE(console_has("fx_media_open failed:0x"));
}

TEST_F(CardReady, RefusedFormatLeavesTheFlagAlone) {
    FX_MEDIA m{};
    SD_CARD_CONTEXT c{};
    c.media = &m;
    m.fx_media_bytes_per_sector = 512;
    m.fx_media_hidden_sectors = 233;
    // A media description filled in by hand, with no card opened: 1500000000 / 512 + 234 gives
    // 2929921 sectors.
    m.fx_media_total_sectors = ULONG(uint64_t(1500) * 1000000 / 512 + 234);
    bool ready = true;
    // The flag is passed by pointer, and a refusal, here code 10, must come back before it is
    // cleared.
    EXPECT_EQ(sd_new_card_format(&c, 0, &ready), 10u);
    EXPECT_TRUE(ready);
}

TEST_F(CardReady, SoakStartClearsTheFlag) {
    // Starts true, so the check below also fails if the lambda stops before reading the flag.
    bool after = true;
    run([&] {
        ASSERT_EQ(fs.media_open(), FX_SUCCESS);
        fs.SetCardReady(true);
        fs.SoakStart();
        after = fs.CardReadyFlag();
        fs.media_close();
    });
    EXPECT_FALSE(after);
    EXPECT_TRUE(console_has("filex sd worker thread startup without delete\r\n"));
}

}  // namespace
