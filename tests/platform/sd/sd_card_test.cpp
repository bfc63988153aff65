// The SD card driver end to end: initialisation, the FAT file system over
// it, its caches and read-ahead, and the card and host faults it survives.
#include <cstring>
#include <fstream>

#include "hw/byteorder.h"
#include "hw/sd_host.h"
#include "support/sd_fixture.h"

using namespace sdtest;
using sim::SdCommand;

namespace {

// Adds nothing to Rig. It exists so that the tests carry their own suite name, and each TEST_F
// starts from a freshly built rig.
class SdCard : public Rig {};

TEST_F(SdCard, InitialisationSendsTheCommandSequenceAndTagsTheContext) {
    // Two busy answers mean three CMD55/ACMD41 pairs in the log: two that are told to wait and a
    // third that finds the card ready. The loop below that builds the expected list counts the
    // same three.
    card().set_acmd41_busy(2);
    card().reset();
    // 99 is not a status these tests expect, so a body that did not run, or stopped early, cannot
    // pass for success.
    uint32_t result = 99;
    run([&] { result = sd_card_init(&ctx_); });
    ASSERT_EQ(result, 0u);
    const uint16_t rca = card().rca();
    // Addressed commands carry the card address in the upper half of the argument: an address of
    // 0x1234 is sent as 0x12340000.
    const uint32_t a = uint32_t(rca) << 16;
    // Each entry is command index, argument and whether it was an application command. Order
    // counts, because the whole log is compared with this list.
    std::vector<SdCommand> want = {{12, 0, false}, {12, 0, false}, {0, 0, false}};
    for (int i = 0; i < 3; ++i) {
        // CMD55 announces an application command. Its argument is 0 here because the card has no
        // address until CMD3 has been answered; the CMD55 ahead of ACMD6 further down carries the
        // address.
        want.push_back({55, 0, false});
        want.push_back({41, 0x0FF00000, true});
    }
    // Once the address is known, CMD9 has to come before CMD7, since a card gives its CSD only
    // while it is not selected. CMD16 then sets 512-byte blocks, and ACMD6 with argument 2 selects
    // the four-bit bus.
    want.insert(
        want.end(),
        {{2, 0, false}, {3, 0, false}, {9, a, false}, {7, a, false}, {16, 512, false}, {55, a, false}, {6, 2, true}});
    EXPECT_EQ(card().log, want);
    // Each clock setting is written twice, first bare and then with the top bit set: 0 then
    // 0x80000000, and 3 then 0x80000003.
    EXPECT_EQ(host().clock_writes, (std::vector<uint32_t>{0, 0x80000000, 3, 0x80000003}));
    EXPECT_EQ(std::memcmp(ctx_.tag, "SDRV", 4), 0);
    // The context keeps the card address as two bytes, high byte first, whatever the byte order of
    // the machine that runs the test.
    EXPECT_EQ(uint16_t(ctx_.rca[0] << 8 | ctx_.rca[1]), rca);
    EXPECT_EQ(ctx_.cid[0], card().cid()[0]);
    EXPECT_EQ(sd_card_get_vender_id(&ctx_), card().cid()[0] >> 24);
    EXPECT_EQ(host().bus_read(hw::sd_host::kCommand, 4), 0u) << "command word left at 0";
}

// Runs the initialisation against cards it must turn down. Status 2 goes with a card that answers
// but is too large, status 3 with one that does not become ready or does not answer.
TEST_F(SdCard, CardsThatCannotBeUsedFailInitialisation) {
    struct Case {
        const char* name;
        std::function<void(sim::SdCard&)> setup;
        uint32_t status;
        const char* line;
    };
    // The lambdas in the table capture these arrays by reference, so they have to be filled before
    // the loop runs and live until it ends.
    uint32_t v2[4], big[4];
    // The size is in 512-byte sectors: 8 * 1024 * 1024 * 2 is 16,777,216 sectors, which makes 8
    // GB.
    sim::SdCard::csd_v2(8u * 1024 * 1024 * 2, v2);  // 8 GB high-capacity
    sim::SdCard::csd_v1(uint64_t(4) << 21, big);    // 4 GB standard
    const Case cases[] = {
        {"never ready", [](sim::SdCard& c) { c.faults.never_ready = true; }, 3, nullptr},
        {"high capacity", [&](sim::SdCard& c) { c.set_csd(v2); }, 2, "card above 2 GB"},
        {"4 GB standard", [&](sim::SdCard& c) { c.set_csd(big); }, 2, "card above 2 GB"},
        {"no answers", [](sim::SdCard& c) { c.faults.command_timeouts = -1; }, 3, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The framework calls SetUp and TearDown once per test, not once per table row. Tearing
        // down first and setting up again gives each row a new card, log and console, and leaves
        // one rig standing for the framework's own TearDown.
        TearDown();
        SetUp();
        k.setup(card());
        card().reset();
        uint32_t result = 99;
        run([&] { result = sd_card_init(&ctx_); });
        EXPECT_EQ(result, k.status);
        if (k.line) {
            EXPECT_TRUE(console_has(k.line)) << console_;
        }
        if (k.status == 3) {
            // Each try sends one CMD55 before it fails, so counting them counts the tries. A card
            // that stays busy and one that stays silent both come to five.
            size_t cmd55 = 0;
            for (auto& c : card().log) cmd55 += !c.app && c.index == 55;
            EXPECT_EQ(cmd55, 5u) << "five tries";
            // A failed initialisation must leave the context untagged, or later calls would take
            // it for a working card.
            EXPECT_NE(std::memcmp(ctx_.tag, "SDRV", 4), 0);
        }
    }
}

// Another FAT implementation writes the file, so a mistake that the driver's read and write paths
// had in common could not hide here. The test also watches the read-ahead through the host's count
// of queue writes.
TEST_F(SdCard, FileCopiedInWithMtoolsReadsBackThroughTheDriver) {
    if (std::system("command -v mcopy >/dev/null 2>&1") != 0) GTEST_SKIP() << "mtools not installed";
    std::vector<uint8_t> data = pattern(300 * 1024, 7);
    std::string src = dir_ + "/big.bin";
    std::ofstream(src, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // The number after the @@ is a byte offset, which takes mcopy past the partition table to the
    // file system inside the card image.
    std::string cmd =
        "MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + "@@" + std::to_string(kPartition * 512) + " " + src + " ::BIG.BIN";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    // A failed ASSERT returns only from this lambda. The checks after run() are still made, so
    // they must not rely on the body having finished.
    run([&] {
        ASSERT_EQ(mount(), FX_SUCCESS) << console_;
        FX_FILE f{};
        ASSERT_EQ(fx_file_open(&media_, &f, "BIG.BIN", FX_OPEN_FOR_READ), FX_SUCCESS);
        std::vector<uint8_t> got(data.size());
        ULONG n = 0;
        // Half of 300 KB is 153,600 bytes, or 300 whole sectors, so the second read begins exactly
        // on the sector after the first one's last.
        const ULONG half = ULONG(data.size() / 2);
        ASSERT_EQ(fx_file_read(&f, got.data(), half, &n), FX_SUCCESS);
        ASSERT_EQ(n, half);
        // The count is taken after the first read and before the second. If it stands still across
        // the second, the sectors that read needed had been queued already.
        unsigned long queued = host().queue_writes;
        ULONG m = 0;
        ASSERT_EQ(fx_file_read(&f, got.data() + half, ULONG(data.size()) - half, &m), FX_SUCCESS);
        ASSERT_EQ(m, ULONG(data.size()) - half);
        EXPECT_EQ(host().queue_writes, queued) << "the second sequential read found its sectors queued";
        EXPECT_TRUE(got == data) << "byte-identical";
        // A jump back to the start empties the queue and walks the chain again.
        ASSERT_EQ(fx_file_seek(&f, 0), FX_SUCCESS);
        ASSERT_EQ(fx_file_read(&f, got.data(), 4096, &n), FX_SUCCESS);
        // The count in queued still dates from before the second read, which was shown to add
        // nothing, so the growth comes from the jump back.
        EXPECT_GT(host().queue_writes, queued);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4096, data.begin()));
        fx_file_close(&f);
        EXPECT_EQ(fx_media_close(&media_), FX_SUCCESS);
    });
    // The context outlives the closed media, so its counters can still be read here.
    EXPECT_GT(ctx_.read_cache_hits, 0u) << "FAT lookups came from the cache";
}

// Follows one file from creation to a fresh mount. FAT and directory sectors must stay in the
// cache until the flush, while the file's data goes straight to the card.
TEST_F(SdCard, FatAreaWritesReachTheCardOnlyAtFlushOncePerDirtySector) {
    std::vector<uint8_t> data = pattern(40 * 1024, 3);
    run([&] {
        ASSERT_EQ(mount(), FX_SUCCESS) << console_;
        // Both ends are absolute card sectors and both belong to the window, so it holds last -
        // first + 1 sectors. That is why the loops over cache_state below run up to and including
        // last - first.
        const uint32_t first = ctx_.cache_first, last = ctx_.cache_last;
        // Counts the card writes that fell inside the window. The log holds a sector once per
        // write, so a sector sent twice counts as two.
        auto in_window = [&] {
            size_t n = 0;
            for (uint32_t s : card().written_sectors) n += s >= first && s <= last;
            return n;
        };
        // Drops whatever the mount wrote, so that the counts below belong to the file operations
        // alone.
        card().written_sectors.clear();
        ASSERT_EQ(fx_file_create(&media_, "A.TXT"), FX_SUCCESS);
        FX_FILE f{};
        ASSERT_EQ(fx_file_open(&media_, &f, "A.TXT", FX_OPEN_FOR_WRITE), FX_SUCCESS);
        ASSERT_EQ(fx_file_write(&f, data.data(), ULONG(data.size())), FX_SUCCESS);
        EXPECT_EQ(in_window(), 0u) << "FAT and directory changes wait in the cache";
        EXPECT_GT(card().written_sectors.size(), 0u) << "file data went to the card";
        size_t dirty = 0;
        // cache_state has one entry per window sector, with index 0 standing for cache_first. The
        // other bits in an entry do not matter here, hence the mask.
        for (uint32_t i = 0; i <= last - first; ++i) dirty += (ctx_.cache_state[i] & SD_CACHE_DIRTY) != 0;
        ASSERT_GT(dirty, 0u);
        ASSERT_EQ(fx_file_close(&f), FX_SUCCESS);
        // The log is emptied after the close and the dirty sectors are counted again, because
        // closing a file can itself change its directory entry. Only then do the flush's writes
        // and the count describe the same moment.
        card().written_sectors.clear();
        size_t dirty_now = 0;
        for (uint32_t i = 0; i <= last - first; ++i) dirty_now += (ctx_.cache_state[i] & SD_CACHE_DIRTY) != 0;
        ASSERT_EQ(fx_media_flush(&media_), FX_SUCCESS);
        // Equal numbers show that the flush skipped no dirty sector and sent no unchanged one.
        EXPECT_EQ(in_window(), dirty_now);
        std::vector<uint32_t> w = card().written_sectors;
        // adjacent_find sees only neighbouring equals, so the copy is sorted first. The log itself
        // stays in the order of writing.
        std::sort(w.begin(), w.end());
        EXPECT_EQ(std::adjacent_find(w.begin(), w.end()), w.end()) << "each sector written once";
        for (uint32_t i = 0; i <= last - first; ++i) EXPECT_FALSE(ctx_.cache_state[i] & SD_CACHE_DIRTY);
        EXPECT_EQ(fx_media_close(&media_), FX_SUCCESS);
        // The card now holds it all: a fresh mount reads it back.
        ASSERT_EQ(mount(), FX_SUCCESS);
        ASSERT_EQ(fx_file_open(&media_, &f, "A.TXT", FX_OPEN_FOR_READ), FX_SUCCESS);
        std::vector<uint8_t> got(data.size());
        ULONG n = 0;
        ASSERT_EQ(fx_file_read(&f, got.data(), ULONG(got.size()), &n), FX_SUCCESS);
        EXPECT_TRUE(got == data);
        fx_media_close(&media_);
    });
}

// The file system orders its writes so that a power cut leaves a consistent
// volume; the cache hands them to the card in that order, not by sector
// number. A sector written again behind others sends those first.
TEST_F(SdCard, FlushKeepsTheOrderTheFileSystemWrote) {
    run([&] {
        ASSERT_EQ(mount(), FX_SUCCESS);
        // Driver requests count sectors from the start of the partition, while the context and the
        // card's log count from the start of the card. Subtracting kPartition turns one into the
        // other.
        const ULONG first = ctx_.cache_first - kPartition;  // logical
        // Three different fill bytes let the read-back at the end tell which of several writes to
        // a sector was the last to arrive.
        std::vector<UCHAR> a(512, 0xA1), b(512, 0xB2), c(512, 0xC3);
        struct Step {
            ULONG sector;  // from the window's start
            UCHAR* data;
            std::vector<uint32_t> sent;  // by this request (from the window's start)
        };
        // The root directory, then the second FAT, then the first, then the
        // directory again (behind the others), then the first FAT twice running.
        const ULONG fat1 = 3, fat2 = ctx_.sectors_per_fat + 3, dir = ctx_.cache_fat_sectors + 1;
        ASSERT_LT(dir, ctx_.cache_last - ctx_.cache_first);
        // The fourth step rewrites dir while fat2 and fat1 wait behind it, so all three go out in
        // the order they were queued and the new dir starts a new queue. The last two steps write
        // fat1 twice; it is already at the end of the queue, so its data is replaced in place and
        // nothing is sent.
        std::vector<Step> steps = {
            {dir, a.data(), {}},  {fat2, b.data(), {}},
            {fat1, c.data(), {}}, {dir, b.data(), {uint32_t(dir), uint32_t(fat2), uint32_t(fat1)}},
            {fat1, a.data(), {}}, {fat1, c.data(), {}}};
        for (const Step& st : steps) {
            card().written_sectors.clear();
            ASSERT_EQ(request(FX_DRIVER_WRITE, first + st.sector, 1, st.data), FX_SUCCESS);
            std::vector<uint32_t> sent;
            // Taking cache_first away turns the card's absolute sectors into the offsets that the
            // steps are written in.
            for (uint32_t s : card().written_sectors) sent.push_back(s - ctx_.cache_first);
            EXPECT_EQ(sent, st.sent) << st.sector;
        }
        card().written_sectors.clear();
        ASSERT_EQ(request(FX_DRIVER_FLUSH), FX_SUCCESS);
        std::vector<uint32_t> sent;
        for (uint32_t s : card().written_sectors) sent.push_back(s - ctx_.cache_first);
        // Two writes for three requests: dir was queued again by the fourth step, and the two
        // writes of fat1 behind it became one.
        EXPECT_EQ(sent, (std::vector<uint32_t>{uint32_t(dir), uint32_t(fat1)}));
        // What the card holds is the last of each.
        std::vector<UCHAR> got(512);
        // This call goes below the file system's driver entry and takes an absolute card sector,
        // so kPartition is not taken off. The expected bytes are 0xB2 for dir and 0xC3 for fat1,
        // from the last write of each.
        ASSERT_EQ(sd_card_read_sector(&ctx_, ctx_.cache_first + dir, 1, got.data()), 0u);
        EXPECT_EQ(got, b);
        ASSERT_EQ(sd_card_read_sector(&ctx_, ctx_.cache_first + fat1, 1, got.data()), 0u);
        EXPECT_EQ(got, c);
        card().written_sectors.clear();
        ASSERT_EQ(request(FX_DRIVER_FLUSH), FX_SUCCESS);
        EXPECT_TRUE(card().written_sectors.empty()) << "nothing is sent twice";
        // A write past the window (data, or a folder's entries) goes to the
        // card at once; queued FAT changes go ahead of it, a queued
        // directory sector alone waits.
        const ULONG past = ctx_.cache_last - kPartition + 1;
        // The same sector as past, given as an offset from the start of the window so that it can
        // be compared with the log.
        const uint32_t beyond = ctx_.cache_last + 1 - ctx_.cache_first;
        struct Direct {
            std::vector<ULONG> queued;
            std::vector<uint32_t> sent;
        };
        // The rows depend on each other. In the first, dir waits alone and only the outside sector
        // is sent. It is then still queued when the second row puts fat1 behind it, so that row
        // sends dir, fat1 and the outside sector.
        const Direct directs[] = {{{dir}, {beyond}}, {{fat1}, {uint32_t(dir), uint32_t(fat1), beyond}}};
        for (const Direct& d : directs) {
            for (ULONG q : d.queued) ASSERT_EQ(request(FX_DRIVER_WRITE, first + q, 1, a.data()), FX_SUCCESS);
            card().written_sectors.clear();
            ASSERT_EQ(request(FX_DRIVER_WRITE, past, 1, c.data()), FX_SUCCESS);
            std::vector<uint32_t> direct;
            for (uint32_t s : card().written_sectors) direct.push_back(s - ctx_.cache_first);
            EXPECT_EQ(direct, d.sent);
        }
        fx_media_close(&media_);
    });
}

// One rewrite behind others needs no flush: a directory entry made naming
// no cluster, then given its clusters behind FAT sectors that only take free
// ones. Its earlier copy is never sent; the FAT goes first. Anything else
// (FAT that frees, an entry renamed or already naming clusters) flushes.
TEST_F(SdCard, AMadeEntryGivenFreeClustersIsSentOnceAfterTheFat) {
    struct Case {
        const char* what;
        // A FAT16 entry takes two bytes, so cluster 768 lies at byte 1536 of the FAT, the first
        // entry of its sector 3. That is why fat1 is 3 below and the value is put at offset 0.
        uint16_t fat_on_card, fat_then;  // the FAT entry of cluster 768
        const char *made, *then;         // the entry's 8.3 name
        uint16_t made_cluster;
        bool flushes;
    };
    // The first row is the one that needs no flush, and each other row changes one condition of
    // it. In the freeing row the FAT entry goes from 0x0301, a link to cluster 769, to 0, which
    // marks the cluster free.
    const Case cases[] = {
        {"a file made, then written", 0, 0xFFFF, "A       BIN", "A       BIN", 0, false},
        {"FAT that frees", 0x0301, 0, "A       BIN", "A       BIN", 0, true},
        {"an entry renamed", 0, 0xFFFF, "A       BIN", "B       BIN", 0, true},
        {"an entry naming clusters", 0, 0xFFFF, "A       BIN", "A       BIN", 9, true},
    };
    run([&] {
        ASSERT_EQ(mount(), FX_SUCCESS);
        const ULONG first = ctx_.cache_first - kPartition;  // logical
        const uint32_t fat1 = 3, dir = ctx_.cache_fat_sectors + 1;
        // Builds a directory sector with a single entry at its start: eleven name bytes, the
        // archive attribute at 11, the first cluster at 26 and the size at 28. A null name gives a
        // sector of zeros, which is an empty directory.
        auto sector = [](const char* name, uint16_t cluster, uint32_t size) {
            std::vector<UCHAR> s(512, 0);
            if (name) {
                std::memcpy(s.data(), name, 11);
                s[11] = 0x20;
                bo::put_le16(s.data(), 26, cluster);
                bo::put_le32(s.data(), 28, size);
            }
            return s;
        };
        auto fat = [](uint16_t value) {
            std::vector<UCHAR> s(512, 0);
            bo::put_le16(s.data(), 0, value);
            return s;
        };
        // Sends one request and returns the sectors it made the card write, as offsets from the
        // window's start. The comparison passed as the count gives 1 for a write and 0 for a
        // flush, which carries no data.
        auto sent = [&](UINT req, uint32_t at = 0, std::vector<UCHAR> data = {}) {
            card().written_sectors.clear();
            EXPECT_EQ(request(req, first + at, req == FX_DRIVER_WRITE, data.empty() ? nullptr : data.data()),
                      FX_SUCCESS);
            std::vector<uint32_t> out;
            for (uint32_t w : card().written_sectors) out.push_back(w - ctx_.cache_first);
            return out;
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Puts the row's starting FAT and an empty directory on the card and empties the
            // queue, so nothing left by the row before can change the outcome.
            sent(FX_DRIVER_WRITE, fat1, fat(c.fat_on_card));
            sent(FX_DRIVER_WRITE, dir, sector(nullptr, 0, 0));
            sent(FX_DRIVER_FLUSH);
            // Neither the new entry nor the FAT change may cause a write yet; both have to be
            // waiting when the entry is rewritten.
            EXPECT_TRUE(sent(FX_DRIVER_WRITE, dir, sector(c.made, c.made_cluster, 0)).empty());
            EXPECT_TRUE(sent(FX_DRIVER_WRITE, fat1, fat(c.fat_then)).empty());
            const auto then = sector(c.then, 768, 100);
            // If the rewrite flushes, the old entry and the FAT go out at once and the last flush
            // sends only the new entry. If it does not, the last flush sends the FAT and then the
            // entry, so the card does not hold an entry naming clusters that its FAT still shows
            // as free.
            const std::vector<uint32_t> forced = {dir, fat1}, none = {}, last = {dir}, both = {fat1, dir};
            EXPECT_EQ(sent(FX_DRIVER_WRITE, dir, then), c.flushes ? forced : none);
            EXPECT_EQ(sent(FX_DRIVER_FLUSH), c.flushes ? last : both);
            std::vector<UCHAR> got(512);
            ASSERT_EQ(sd_card_read_sector(&ctx_, ctx_.cache_first + dir, 1, got.data()), 0u);
            // Whichever way the sectors went, the card must end with the newest copy of both.
            EXPECT_EQ(got, then);
            ASSERT_EQ(sd_card_read_sector(&ctx_, ctx_.cache_first + fat1, 1, got.data()), 0u);
            EXPECT_EQ(got, fat(c.fat_then));
        }
        fx_media_close(&media_);
    });
}

// One request may lie partly inside the cached window and partly outside, and each part must take
// its own path without losing its place in the caller's buffer.
TEST_F(SdCard, RangesAcrossTheWindowEdgeAreSplit) {
    run([&] {
        ASSERT_EQ(mount(), FX_SUCCESS);
        const ULONG last = ctx_.cache_last - kPartition;  // logical
        std::vector<UCHAR> two(1024);
        std::memset(two.data(), 0xA5, 1024);
        // Write two sectors straddling the end of the window: the inside one
        // is cached dirty, the outside one goes to the card.
        card().written_sectors.clear();
        ASSERT_EQ(request(FX_DRIVER_WRITE, last, 2, two.data()), FX_SUCCESS);
        EXPECT_EQ(card().written_sectors, (std::vector<uint32_t>{ctx_.cache_last + 1}));
        // A read across the edge sees the dirty copy, not the card's.
        std::vector<UCHAR> three(1536);
        ASSERT_EQ(request(FX_DRIVER_READ, last - 1, 3, three.data()), FX_SUCCESS);
        // The read covers last - 1, last and last + 1. Only the second and third sectors were
        // written here, so the check starts 512 bytes in: the second comes from the cache, the
        // third from the card.
        EXPECT_TRUE(std::all_of(three.begin() + 512, three.end(), [](UCHAR c) { return c == 0xA5; }));
        ASSERT_EQ(request(FX_DRIVER_FLUSH), FX_SUCCESS);
        fx_media_close(&media_);
    });
}

// Injects faults below the driver and checks the status, the console lines and, for a lost
// completion, the time taken.
TEST_F(SdCard, ReadFaultsGiveTheirLinesAndStatuses) {
    struct Case {
        const char* name;
        int crc_errors, dropped, dma_errors;
        UINT status;
        const char* line;
    };
    // A positive count is used up one fault at a time and -1 does not run out. The driver makes
    // five tries, so one CRC error costs a single retry, while five leave no try that works.
    const Case cases[] = {
        {"one CRC error, retried", 1, 0, 0, FX_SUCCESS, "sd_card_crc_check_read crc error\r\n"},
        {"five CRC errors", 5, 0, 0, FX_IO_ERROR, "sd_card_crc_check_read crc error\r\n"},
        {"one lost DMA completion", 0, 1, 0, FX_SUCCESS, "sd_card_read_sector dma timeout\r\n"},
        {"DMA errors throughout", 0, 0, -1, FX_IO_ERROR, "read error:"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        // 0xFFFF is neither of the two statuses in the table, so a request that was not made shows
        // up as a failure.
        UINT st = 0xFFFF;
        uint64_t took = 0;
        std::vector<UCHAR> buf(4 * 512), ref(4 * 512);
        run([&] {
            ASSERT_EQ(mount(), FX_SUCCESS);
            const ULONG sector = 2000;  // data area
            // The reference copy is read before any fault is set, from the same four sectors.
            ASSERT_EQ(request(FX_DRIVER_READ, sector, 4, ref.data()), FX_SUCCESS);
            // Mounting and the reference read may print too. Clearing here lets the counts below
            // stand for the faulty read alone.
            console_.clear();
            card().faults.read_crc_errors = k.crc_errors;
            card().faults.dropped_dma = k.dropped;
            card().faults.dma_errors = k.dma_errors;
            uint64_t t0 = sim::now_ns();
            st = request(FX_DRIVER_READ, sector, 4, buf.data());
            took = sim::now_ns() - t0;
            // The faults are taken away before the close, so that the close meets a working card.
            card().faults = {};
            fx_media_close(&media_);
        });
        EXPECT_EQ(st, k.status);
        EXPECT_TRUE(console_has(k.line)) << console_;
        if (k.status == FX_SUCCESS) {
            EXPECT_TRUE(buf == ref);
            EXPECT_EQ(console_count("read error:"), 1u);
        } else {
            // One line is printed per failed try, so a request that fails for good leaves five and
            // a single retry leaves one.
            EXPECT_EQ(console_count("read error:"), 5u);
        }
        if (k.dropped) {
            // A wait of 200 ticks that begins partway through a tick ends a little short of 200
            // full ones, so the limit is set at 199.
            EXPECT_GE(took, 199 * sim::kNsPerTick) << "the DMA wait gives up after 200 ticks";
        }
    }
}

TEST_F(SdCard, WriteCrcFailureIsRetried) {
    std::vector<UCHAR> data(512, 0x5A), got(512);
    UINT st = 0xFFFF;
    run([&] {
        ASSERT_EQ(mount(), FX_SUCCESS);
        // One failure spoils only the first try, and the read-back then shows that the retry
        // delivered the data. Sector 3000 lies in the data area, so the write goes to the card and
        // not into the cache.
        card().faults.write_crc_failures = 1;
        st = request(FX_DRIVER_WRITE, 3000, 1, data.data());
        ASSERT_EQ(request(FX_DRIVER_READ, 3000, 1, got.data()), FX_SUCCESS);
        card().faults.write_crc_failures = -1;
        EXPECT_EQ(request(FX_DRIVER_WRITE, 3001, 1, data.data()), FX_IO_ERROR);
        card().faults = {};
        fx_media_close(&media_);
    });
    EXPECT_EQ(st, FX_SUCCESS);
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(console_has("sd_card_crc_check_write crc error\r\n"));
    EXPECT_TRUE(console_has("sd_card_write_sector failed: data crc\r\n"));
    // Six lines in all: one from the write that worked on its second try and five from the write
    // to 3001 that used up its tries.
    EXPECT_EQ(console_count("write error:"), 6u);
}

// The same write is made on both sides of the change at revision 9: below it the words go through
// the data register, from it on by DMA.
TEST_F(SdCard, LogicRevisionChoosesTheWritePath) {
    for (uint8_t rev : {uint8_t(8), uint8_t(9)}) {
        SCOPED_TRACE(int(rev));
        TearDown();
        SetUp();
        // Set before the mount, after which the context has to show the same revision.
        host().set_logic_revision(rev);
        std::vector<UCHAR> data = pattern(8 * 512, rev), got(8 * 512);
        run([&] {
            ASSERT_EQ(mount(), FX_SUCCESS);
            EXPECT_EQ(ctx_.logic_revision, rev);
            // Zeroed after the mount, so that only the test's own write is counted.
            host().tx_register_words = host().tx_dma_words = 0;
            ASSERT_EQ(request(FX_DRIVER_WRITE, 4000, 8, data.data()), FX_SUCCESS);
            ASSERT_EQ(request(FX_DRIVER_READ, 4000, 8, got.data()), FX_SUCCESS);
            fx_media_close(&media_);
        });
        EXPECT_TRUE(got == data);
        // A sector is 128 words of four bytes, so eight sectors make 1024 words. They must all
        // appear on one path and none on the other.
        EXPECT_EQ(host().tx_register_words, rev < 9 ? 8u * 128 : 0u);
        EXPECT_EQ(host().tx_dma_words, rev < 9 ? 0u : 8u * 128);
    }
}

TEST_F(SdCard, NoCardOrNoSupportKeepsTheMediaClosed) {
    struct Case {
        bool present, supported;
        const char* line;
    };
    const Case cases[] = {
        {false, true, "_fx_sd_card_driver: no sd card detected\r\n"},
        {true, false, "_fx_sd_card_driver: sd card not supported by logic\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        TearDown();
        SetUp();
        host().set_card_present(k.present);
        host().set_sd_support(k.supported);
        // Starts as FX_SUCCESS, which is 0, so the check below fails if the mount was not tried.
        UINT st = 0;
        run([&] { st = mount(); });
        EXPECT_NE(st, FX_SUCCESS);
        EXPECT_TRUE(console_has(k.line)) << console_;
        EXPECT_TRUE(console_has("fx_media_driver_status failed:0x01\r\n"));
        EXPECT_TRUE(card().log.empty()) << "no command sent";
    }
}

// The second function given to run() is a thread that holds the driver's mutex while the first
// sends requests. The flag held passes control back and forth between them.
TEST_F(SdCard, BusyDriverMutexFailsAtOnce) {
    UINT st = 0;
    std::vector<UCHAR> buf(512);
    bool held = false;
    run(
        [&] {
            ASSERT_EQ(mount(), FX_SUCCESS);
            // Raised only after the mount, which needs the mutex itself. The other thread polls
            // once per tick, so five ticks are enough for it to take over.
            held = true;
            tx_thread_sleep(5);  // the other thread takes the mutex
            // The driver must not wait here. The mutex is released only after this thread lowers
            // held, and a request that waited for it would not let this thread get that far.
            st = request(FX_DRIVER_READ, 100, 1, buf.data());
            EXPECT_EQ(request(FX_DRIVER_WRITE, 100, 1, buf.data()), FX_IO_ERROR);
            EXPECT_EQ(request(FX_DRIVER_FLUSH), FX_IO_ERROR);
            held = false;
            tx_thread_sleep(5);
            // The same read works as soon as the mutex is free, so a refusal leaves the media
            // usable.
            EXPECT_EQ(request(FX_DRIVER_READ, 100, 1, buf.data()), FX_SUCCESS);
            fx_media_close(&media_);
        },
        [&] {
            while (!held) tx_thread_sleep(1);
            tx_mutex_get(&ctx_.mutex, TX_WAIT_FOREVER);
            while (held) tx_thread_sleep(1);
            // Released by the thread that took it, as a ThreadX mutex requires of its owner.
            tx_mutex_put(&ctx_.mutex);
        });
    EXPECT_EQ(st, FX_IO_ERROR);
    EXPECT_TRUE(console_has("unable to get mutex read\r\n"));
    EXPECT_TRUE(console_has("unable to get mutex write\r\n"));
    EXPECT_TRUE(console_has("unable to get mutex flush\r\n"));
    EXPECT_TRUE(ctx_.flags & SD_FLAG_PREDICTION_INVALID);
}

TEST_F(SdCard, RequestsAfterReleaseAndUnknownRequests) {
    std::vector<UCHAR> buf(512);
    run([&] {
        ASSERT_EQ(mount(), FX_SUCCESS);
        EXPECT_EQ(request(FX_DRIVER_ABORT), FX_SUCCESS);
        EXPECT_EQ(request(FX_DRIVER_RELEASE_SECTORS), FX_SUCCESS);
        EXPECT_EQ(request(99), FX_IO_ERROR);
        ASSERT_EQ(fx_media_close(&media_), FX_SUCCESS);
        // The close changes the tag from SDRV to SDRU, and the direct calls below are then refused
        // with status 5.
        EXPECT_EQ(std::memcmp(ctx_.tag, "SDRU", 4), 0);
        EXPECT_EQ(sd_card_read_sector(&ctx_, 300, 1, buf.data()), 5u);
        EXPECT_EQ(sd_card_write_sector(&ctx_, 300, 1, buf.data()), 5u);
        ASSERT_EQ(mount(), FX_SUCCESS) << "opens again after a release";
        fx_media_close(&media_);
    });
    EXPECT_TRUE(console_has("Invalid Driver Request\r\n"));
}

// Boot sector fields that size the cache or steer the chain walk.
TEST_F(SdCard, CorruptBootSectorsAreRefused) {
    struct Case {
        const char* name;
        unsigned offset;
        std::vector<uint8_t> bytes;
    };
    // The offsets are fields of the FAT boot sector: 11 bytes per sector, 13 sectors per cluster,
    // 16 number of FATs, 22 sectors per FAT and 54 the type text. Words are little-endian, so
    // 0x00, 0x04 reads as 1024.
    const Case cases[] = {
        {"1024-byte sectors", 11, {0x00, 0x04}},
        {"3 sectors per cluster", 13, {3}},
        {"0 sectors per cluster", 13, {0}},
        {"no FATs", 16, {0}},
        {"three FATs", 16, {3}},
        {"FAT past the partition", 22, {0xFF, 0xFF}},
        {"FAT12", 54, {'F', 'A', 'T', '1', '2', ' ', ' ', ' '}},
        {"no type", 54, {'N', 'O', 'N', 'E', ' ', ' ', ' ', ' '}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        {
            // Opening for both reading and writing keeps the rest of the image; opening for
            // writing alone would empty it. The enclosing block closes the stream, so the bytes
            // are in the file before the mount reads it.
            std::fstream f(image_, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(std::streamoff(kPartition) * 512 + k.offset);
            f.write(reinterpret_cast<const char*>(k.bytes.data()), std::streamsize(k.bytes.size()));
        }
        UINT st = 0;
        run([&] { st = mount(); });
        EXPECT_NE(st, FX_SUCCESS);
        // Only the FAT12 row gets a message of its own. It is told from the other row at offset 54
        // by its fourth byte, '1' against 'E'; the offset is tested first, so the shorter byte
        // lists are not indexed that far.
        EXPECT_TRUE(console_has("sd_card_cache_create failed:0x01\r\n")) << console_;
        EXPECT_TRUE(
            console_has(k.offset == 54 && k.bytes[3] == '1' ? "Unsupported FAT, FAT12\r\n" : "Unsupported FAT\r\n"));
        // A refused boot sector must leave no cache memory behind.
        EXPECT_EQ(ctx_.cache_data, nullptr);
    }
}

// The file is written soundly, then its chain is bent into a loop in the image while the media is
// closed. Both the file system and the driver's own chain walk have to come to an end on it.
TEST_F(SdCard, LoopingClusterChainEndsTheReadAhead) {
    std::vector<uint8_t> data = pattern(64 * 1024, 9);
    run([&] {
        ASSERT_EQ(mount(), FX_SUCCESS);
        ASSERT_EQ(fx_file_create(&media_, "LOOP.BIN"), FX_SUCCESS);
        FX_FILE f{};
        ASSERT_EQ(fx_file_open(&media_, &f, "LOOP.BIN", FX_OPEN_FOR_WRITE), FX_SUCCESS);
        ASSERT_EQ(fx_file_write(&f, data.data(), ULONG(data.size())), FX_SUCCESS);
        ULONG first = f.fx_file_first_cluster;
        fx_file_close(&f);
        ASSERT_EQ(fx_media_close(&media_), FX_SUCCESS);
        // Second cluster points back at the first; the FAT copy on the card
        // and the driver's view agree.
        {
            std::fstream img(image_, std::ios::in | std::ios::out | std::ios::binary);
            uint8_t e[2];
            bo::put_le16(e, 0, uint16_t(first));
            // The FAT starts one sector into the partition and has two bytes per cluster. If the
            // file starts at cluster 2, the entry of cluster 3 at byte 6 is set to 2 and the chain
            // runs 2, 3, 2 and so on. This takes the file's first two clusters to be neighbours.
            img.seekp(std::streamoff(kPartition + 1) * 512 + (first + 1) * 2);
            img.write(reinterpret_cast<const char*>(e), 2);
        }
        ASSERT_EQ(mount(), FX_SUCCESS);
        UINT st = fx_file_open(&media_, &f, "LOOP.BIN", FX_OPEN_FOR_READ);
        // The loop may be noticed at the open or during the read; st keeps whichever status came
        // last, so either will do.
        if (st == FX_SUCCESS) {
            std::vector<uint8_t> got(data.size());
            ULONG n = 0;
            st = fx_file_read(&f, got.data(), ULONG(got.size()), &n);
            fx_file_close(&f);
        }
        EXPECT_NE(st, FX_SUCCESS) << "the file system sees the loop";
        // The driver reads the looping cluster on its own terms too.
        std::vector<UCHAR> buf(64 * 512);
        // Cluster numbers start at 2, so cluster 2 lies right at the start of the data area. With
        // 32 sectors per cluster, the 64 sectors read below are the two clusters that point at
        // each other.
        ULONG sector = media_.fx_media_data_sector_start + (first - 2) * 32;
        // The data itself is sound, so the read succeeds. That it returns at all shows the walk
        // does not circle the loop for ever.
        EXPECT_EQ(request(FX_DRIVER_READ, sector, 64, buf.data()), FX_SUCCESS);
        fx_media_close(&media_);
    });
}

// Mixes creating, appending and deleting, then lets a separate checker judge the volume, including
// things that reading files back would not show, such as lost clusters or FAT copies that differ.
TEST_F(SdCard, FsckIsCleanAfterCreatingAppendingAndDeleting) {
    if (std::system("command -v fsck.fat >/dev/null 2>&1 || test -x /usr/sbin/fsck.fat") != 0)
        GTEST_SKIP() << "fsck.fat not installed";
    run([&] {
        ASSERT_EQ(mount(), FX_SUCCESS);
        char name[16];
        for (int i = 0; i < 12; ++i) {
            std::snprintf(name, sizeof name, "F%02d.DAT", i);
            ASSERT_EQ(fx_file_create(&media_, name), FX_SUCCESS);
            FX_FILE f{};
            ASSERT_EQ(fx_file_open(&media_, &f, name, FX_OPEN_FOR_WRITE), FX_SUCCESS);
            // Sizes run from 5,000 bytes to 5,000 + 11 * 9,000 = 104,000, so the files take
            // different numbers of clusters.
            std::vector<uint8_t> d = pattern(size_t(5000 + i * 9000), uint32_t(i));
            ASSERT_EQ(fx_file_write(&f, d.data(), ULONG(d.size())), FX_SUCCESS);
            fx_file_close(&f);
        }
        ASSERT_EQ(fx_directory_create(&media_, "SUB"), FX_SUCCESS);
        for (int i = 0; i < 12; i += 2) {
            std::snprintf(name, sizeof name, "F%02d.DAT", i);
            FX_FILE f{};
            ASSERT_EQ(fx_file_open(&media_, &f, name, FX_OPEN_FOR_WRITE), FX_SUCCESS);
            // A file opened for writing starts at offset 0; without the seek the new data would
            // overwrite the beginning.
            ASSERT_EQ(fx_file_seek(&f, f.fx_file_size), FX_SUCCESS);
            std::vector<uint8_t> d = pattern(20000, uint32_t(100 + i));
            ASSERT_EQ(fx_file_write(&f, d.data(), ULONG(d.size())), FX_SUCCESS);
            fx_file_close(&f);
        }
        // Deletes files 1, 4, 7 and 10. Of these 4 and 10 were extended above, so chains made in
        // one go and chains made in two are both freed.
        for (int i = 1; i < 12; i += 3) {
            std::snprintf(name, sizeof name, "F%02d.DAT", i);
            ASSERT_EQ(fx_file_delete(&media_, name), FX_SUCCESS);
        }
        ASSERT_EQ(fx_media_close(&media_), FX_SUCCESS);
    });
    std::string part = dir_ + "/part.img";
    // The checker expects a file system at the start of its file, so dd first cuts the partition
    // out of the card image. With -n it only reports and changes nothing.
    std::string cmd = "dd if=" + image_ + " of=" + part + " bs=512 skip=" + std::to_string(kPartition) +
                      " status=none && PATH=$PATH:/usr/sbin fsck.fat -n " + part + " >" + dir_ + "/fsck.txt 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream in(dir_ + "/fsck.txt");
    std::string out((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(rc, 0) << out;
}

}  // namespace

namespace {

TEST_F(SdCard, DebugMaskPrintsBootFieldsAndTheChainWalk) {
    std::vector<uint8_t> data = pattern(48 * 1024, 5);
    run([&] {
        ASSERT_EQ(mount(), FX_SUCCESS);
        ASSERT_EQ(fx_file_create(&media_, "D.BIN"), FX_SUCCESS);
        FX_FILE f{};
        ASSERT_EQ(fx_file_open(&media_, &f, "D.BIN", FX_OPEN_FOR_WRITE), FX_SUCCESS);
        ASSERT_EQ(fx_file_write(&f, data.data(), ULONG(data.size())), FX_SUCCESS);
        fx_file_close(&f);
        ASSERT_EQ(fx_media_close(&media_), FX_SUCCESS);
        // Switched on between the two mounts, so the lines looked for below come from the second
        // mount and the read, not from writing the file.
        g_byEnableSmartCacheDebug = 0x80 | 8 | 2;
        ASSERT_EQ(mount(), FX_SUCCESS);
        ASSERT_EQ(fx_file_open(&media_, &f, "D.BIN", FX_OPEN_FOR_READ), FX_SUCCESS);
        std::vector<uint8_t> got(data.size());
        ULONG n = 0;
        ASSERT_EQ(fx_file_read(&f, got.data(), ULONG(got.size()), &n), FX_SUCCESS);
        EXPECT_TRUE(got == data);
        fx_file_close(&f);
        fx_media_close(&media_);
    });
    // A cluster is 32 * 512 = 16,384 bytes, so the 48 KB file has a chain of three. The line about
    // the last cluster appears when the walk reaches its end.
    for (const char* line :
         {"FAT Table->16\r\n", "Bytes Per Sector->512\r\n", "Sectors Per Cluster->32\r\n", "Number Of FATs->2\r\n",
          "Size Of Root Directory->512\r\n", "this was the last cluster, break from loop\r\n", "Data Start:"})
        EXPECT_TRUE(console_has(line)) << line;
}

}  // namespace
