// The SD driver's service commands at the console, against a card in the
// board's slot: register dump, sector dump and fills, write protection,
// raw commands, speed and debug mask.
#include "platform/sd/sd_card_debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "support/sd_fixture.h"

using namespace sdtest;

namespace {

// Runs the SD service commands and checks their console text together with their effect on the
// image file, the card model's log and counters, and the media. with_card mounts the card, drops
// the console text of the mount and runs the body, so a test sees only its own command's output.
// image_sector and put_image_sector reach the image through plain file calls, past the driver and
// its caches. The write-protect and uninitialised-context tests use run directly, the latter
// without a mount.
class SdDebug : public Rig {
protected:
    std::vector<uint8_t> image_sector(uint64_t sector) {
        std::vector<uint8_t> b(512);
        int fd = ::open(image_.c_str(), O_RDONLY);
        // A fatal assertion needs a function that returns void, so this helper, which returns the
        // sector, uses the non-fatal kind.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::pread(fd, b.data(), 512, off_t(sector * 512)), 512);
        ::close(fd);
        return b;
    }
    void put_image_sector(uint64_t sector, const std::vector<uint8_t>& b) {
        int fd = ::open(image_.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, b.data(), 512, off_t(sector * 512)), 512);
        ::close(fd);
    }
    // Opens the card's media as the file system does, then runs `body` on
    // the kernel thread.
    void with_card(std::function<void()> body) {
        run([&] {
            ASSERT_EQ(mount(), FX_SUCCESS);
            console_.clear();
            body();
            fx_media_close(&media_);
        });
    }
};

TEST_F(SdDebug, ReadDumpPrintsTheSectorInGroupsOfFourBytes) {
    std::vector<uint8_t> b(512);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(0xA0 + i * 7);
    // The bytes are planted before the mount, so the driver cannot hold an older copy of the
    // sector.
    put_image_sector(5000, b);
    card().reset();
    with_card([&] { sd_debug_prompt_read_sector(&ctx_, 5000); });

    std::string want = "\rattempt to read sd physical sector:5000...\r\nsuccess\r\n";
    char hex[3];
    // Builds the expected dump: a space after each fourth byte and a line break after each
    // sixteenth, so every one of the 32 lines ends with a space before its break.
    for (size_t i = 0; i < 512; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", unsigned(b[i]));
        want += hex;
        if (i % 4 == 3) want += ' ';
        if (i % 16 == 15) want += "\r\n";
    }
    EXPECT_EQ(console_, want);
    // The first line is also spelled out, independently of the loop. The values wrap at 256: byte
    // 14 is 160 + 98 = 258, printed as 02.
    EXPECT_TRUE(console_has("A0A7AEB5 BCC3CAD1 D8DFE6ED F4FB0209 \r\n")) << "first line";
}

TEST_F(SdDebug, ValueFillIsWrittenInBoardByteOrderAndRampOtherwise) {
    with_card([&] {
        // The last argument chooses the content: 1 repeats the given word, while 0 writes a ramp
        // and leaves the word unused.
        sd_debug_prompt_write_sector(&ctx_, 6000, 0xDEADBEEF, 1);
        sd_debug_prompt_write_sector(&ctx_, 6001, 0xDEADBEEF, 0);
    });
    EXPECT_EQ(console_,
              "\rattempt to write sd physical sector:6000...\r\nsuccess\r\n"
              "\rattempt to write sd physical sector:6001...\r\nsuccess\r\n");
    std::vector<uint8_t> fill = image_sector(6000), ramp = image_sector(6001);
    for (size_t i = 0; i < 512; i += 4) {
        ASSERT_EQ(fill[i], 0xDE) << i;
        ASSERT_EQ(fill[i + 1], 0xAD) << i;
        ASSERT_EQ(fill[i + 2], 0xBE) << i;
        ASSERT_EQ(fill[i + 3], 0xEF) << i;
    }
    // The ramp starts again after 255, so byte 256 of the sector is 0.
    for (size_t i = 0; i < 512; ++i) ASSERT_EQ(ramp[i], uint8_t(i)) << i;
}

TEST_F(SdDebug, SectorsBeyondTheCardAreRefusedWithoutTouchingIt) {
    const std::vector<uint8_t> mbr = image_sector(0), boot = image_sector(kPartition);
    uint64_t capacity = 0;
    std::string last_sector;
    struct Tried {
        uint64_t sector;
        unsigned long reads;
        size_t writes;
        size_t refusals;
        bool success;
    };
    std::vector<Tried> tried;
    with_card([&] {
        capacity = sd_card_capacity_sectors(&ctx_);
        // The last sector is still on the card.
        sd_debug_prompt_read_sector(&ctx_, uint32_t(capacity - 1));
        last_sector = console_;
        // One past the end, and the numbers whose byte address wraps to 0
        // and to the partition's first sector.
        for (uint64_t sector : {capacity, uint64_t(0x800000), uint64_t(0x800000 + kPartition), uint64_t(0xFFFFFFFF)}) {
            // Counts are taken before the commands and subtracted afterwards, so earlier traffic
            // from the mount or the last-sector read does not matter.
            const unsigned long reads = card().block_reads;
            const size_t writes = card().written_sectors.size();
            console_.clear();
            // Both kinds of write and the read are tried on each number, which is why three
            // refusals are expected.
            sd_debug_prompt_write_sector(&ctx_, uint32_t(sector), 0x12345678, 1);
            sd_debug_prompt_write_sector(&ctx_, uint32_t(sector), 0, 0);
            sd_debug_prompt_read_sector(&ctx_, uint32_t(sector));
            tried.push_back({sector, card().block_reads - reads, card().written_sectors.size() - writes,
                             console_count("is beyond the card"), console_has("success")});
        }
    });
    // A capacity of zero would turn the last-sector number into 0xFFFFFFFF and empty the test of
    // meaning, so a plausible size is required first.
    ASSERT_GT(capacity, 1000000u);
    EXPECT_NE(last_sector.find("success\r\n"), std::string::npos) << last_sector;
    // Without this, a body that stopped early would leave the loop below with nothing to check.
    ASSERT_EQ(tried.size(), 4u);
    for (const Tried& t : tried) {
        SCOPED_TRACE(t.sector);
        EXPECT_EQ(t.reads, 0u);
        EXPECT_EQ(t.writes, 0u);
        EXPECT_EQ(t.refusals, 3u);
        EXPECT_FALSE(t.success);
    }
    // Sector 0x800000 times 512 is 2 to the power 32, which is 0 in a 32-bit byte address. A write
    // let through would therefore land on the master boot record or, with kPartition added, on the
    // partition's boot sector.
    EXPECT_EQ(image_sector(0), mbr);
    EXPECT_EQ(image_sector(kPartition), boot);
}

TEST_F(SdDebug, RegisterDumpShowsTheContextAndTheCardRegisters) {
    with_card([&] {
        // The counters are set after the mount, whose own reads and writes could otherwise change
        // them, so the dump has known numbers to print.
        ctx_.read_cache_hits = 7;
        ctx_.card_writes = 3;
        sd_debug_prompt_dump_registers(&ctx_);
    });
    char rev[64], cid[128];
    std::snprintf(rev, sizeof rev, "Logic Revision:%d\r\n", int(ctx_.logic_revision));
    const uint32_t* c = card().cid();
    std::snprintf(cid, sizeof cid, "cid: 0x%08X 0x%08X 0x%08X 0x%08X \r\n", unsigned(c[0]), unsigned(c[1]),
                  unsigned(c[2]), unsigned(c[3]));
    EXPECT_EQ(console_.rfind("\rDumping SD Card Registers...\r\nDriver Revision:", 0), 0u) << console_;
    // The explicit list type lets character arrays of different sizes and string literals stand
    // together as plain pointers.
    for (const char* line :
         std::initializer_list<const char*>{rev, "Driver Read Cache Hits:7\r\n", "Driver Write Cache Misses:3\r\n",
                                            "rca: 0x000000B3 0x00000068 \r\n", cid, "csd: 0x"})
        EXPECT_TRUE(console_has(line)) << line << " in " << console_;
}

TEST_F(SdDebug, ProtectRefusesWritesOfTheMediaUntilUnprotected) {
    // Both start at the opposite of the expected outcome, so a body that never reaches the creates
    // fails the test.
    UINT protected_create = 0, unprotected_create = 1;
    run([&] {
        ASSERT_EQ(mount(), FX_SUCCESS);
        sd_debug_prompt_write_protect(&ctx_);
        protected_create = fx_file_create(&media_, "LOCKED.TXT");
        sd_debug_prompt_write_unprotect(&ctx_);
        // The same open media must accept a new file again, without a new mount.
        unprotected_create = fx_file_create(&media_, "OPEN.TXT");
        fx_media_close(&media_);
    });
    EXPECT_EQ(protected_create, FX_WRITE_PROTECT);
    EXPECT_EQ(unprotected_create, FX_SUCCESS);
}

TEST_F(SdDebug, CommandsNeedingTheCardRefuseAnUninitialisedContext) {
    const std::vector<std::function<void()>> commands = {
        [&] { sd_debug_prompt_dump_registers(&ctx_); },        [&] { sd_debug_prompt_read_sector(&ctx_, 1); },
        [&] { sd_debug_prompt_write_sector(&ctx_, 1, 0, 1); }, [&] { sd_debug_prompt_write_protect(&ctx_); },
        [&] { sd_debug_prompt_write_unprotect(&ctx_); },       [&] { sd_debug_prompt_get_card_status(&ctx_); },
    };
    run([&] {
        for (auto& command : commands) command();
    });
    // Each command must print the refusal once, and the empty log below shows that none of them
    // sent anything to the card first.
    EXPECT_EQ(console_count("\rcard not initialized\r\n"), commands.size());
    EXPECT_TRUE(card().log.empty());
    EXPECT_TRUE(card().written_sectors.empty());
    EXPECT_EQ(media_.fx_media_driver_write_protect, 0u);
}

TEST_F(SdDebug, RawCommandStatusSpeedAndDebugMask) {
    with_card([&] {
        card().log.clear();
        // CMD13 with the card's address, as command and argument words.
        sd_debug_prompt_send_cmd(0x4D00 | ctx_.rca[0], uint32_t(ctx_.rca[1]) << 24);
        sd_debug_prompt_get_card_status(&ctx_);
        host().clock_writes.clear();
        sd_debug_prompt_set_speed(5);
        sd_debug_prompt_set_speed(35);
        sd_debug_prompt_set_smart_cache_debug(8);
        // The mask is a global, so it is switched off again before the next test can see it.
        sd_debug_prompt_set_smart_cache_debug(0);
    });
    // Fatal, because the two entries read next must exist: one from the raw command and one from
    // the status command.
    ASSERT_GE(card().log.size(), 2u);
    EXPECT_EQ(card().log[0].index, 13u);
    EXPECT_EQ(card().log[1].index, 13u);
    EXPECT_EQ(console_.rfind("\rsd_debug_prompt_send_cmd\r\nResp0->", 0), 0u) << console_;
    for (const char* line : {"\nResp1->", "Card Is Ready\n", "Setting speed to 5\nInvalid Speed\n",
                             "Setting Enable->8\nSmart Caching Debug Enabled\n"
                             "Setting Enable->0\nSmart Caching Debug Disabled\n"})
        EXPECT_TRUE(console_has(line)) << line << " in " << console_;
    EXPECT_FALSE(console_has("send cmd failed"));
    // Both writes belong to speed 5: first 0, then 5 with the top bit set. Speed 35 is reported as
    // invalid and must not reach the clock at all.
    EXPECT_EQ(host().clock_writes, (std::vector<uint32_t>{0, 0x80000005}));
    EXPECT_EQ(g_byEnableSmartCacheDebug, 0u);
}

}  // namespace
