/*
 * Starts the simulated board with chosen contents in flash, SD card and EDID EEPROM, and checks
 * the console text, the files left behind and any restart. The fixture runs the real start-up
 * through boot(), or a single body on a kernel thread through on_board(). Files are put on the
 * card with mtools or by patching its image before the kernel runs, and are read back from the
 * image or the open media. The system manager, card file system and time stamp are globals that
 * outlive a test, so the fixture resets them.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/drivers/video_input.h"
#include "diagnostics/records/notifications.h"
#include "display/z5display.h"
#include "fpga_model.h"
#include "fx_api.h"
#include "fx_card.h"
#include "hw/tfs_header.h"
#include "platform/buffers.h"
#include "platform/flash_time.h"
#include "platform/monitor.h"
#include "platform/sd/file_system_sd.h"
#include "platform/system_manager.h"
#include "platform/tfs_compression.h"
#include "sim_board.h"
#include "sim_kernel.h"
#include "sim_netstack.h"
#include "support/board_build.h"
#include "support/elf_image.h"
#include "support/monitor_fixture.h"
#include "tx_api.h"
#include "xml/doc_store.h"
#include "xml/log_manager.h"

// The application's own ThreadX start-up function. boot() hands it to the kernel, while on_board()
// puts a smaller one in its place.
extern "C" void tx_application_define(void*);

namespace {

const std::string kBoot = "Executing QB20139";
// An undisturbed start prints fourteen dots. Tests that expect a message among them split the row
// and keep the total: four dots, the message and ten more, for example.
const std::string kDots(14, '.');

// Each test begins with a board that has a programmed EEPROM and a card slot whose image file may
// not exist yet. A test that needs a card makes the image before it starts the kernel.
class Startup : public montest::Monitor {
protected:
    void SetUp() override {
        // Set ahead of the base set-up so that it applies there. The tests store flash files of up
        // to 5 MB, which 8 MB can hold.
        flash_bytes_ = 8u * 1024u * 1024u;
        montest::Monitor::SetUp();
        board_ = std::make_unique<sim::Board>();
        // The slot holds a card once the test has made its image.
        board_->attach_sd_card(sim::card_image_path());
        // A board started before: its EDID EEPROM holds the block.
        board_->edid_eeprom().load(edid_block().data(), 128);
        sim::fpga::install();
        ends_.clear();
        // Records how the board ended in place of a real restart, so that a test can count the
        // restarts afterwards.
        sim::monitor::set_end_hook([this](sim::monitor::End how, int) { ends_.push_back(how); });
        ResetCompressionStreams();
        g_SystemManager.SetCardReady(false);
        g_SystemManager.SetSyncMode(0);
        g_ExternalTimeStamp = 0;
    }
    void TearDown() override {
        // The order matters: the kernel's threads use the card and the board, so they stop first,
        // then the media is closed, and only after that does the board go.
        if (sim::kernel_running()) sim::kernel_shutdown();
        g_FileSystem_SD.Close();
        sim::fpga::uninstall();
        board_.reset();
        montest::Monitor::TearDown();
    }
    // Runs `fn` on a kernel thread: the card driver waits for its DMA there.
    void on_board(std::function<void()> fn) {
        // These are static because the thread entry and the kernel's start function capture
        // nothing and could not reach locals. Only one body can therefore run at a time. The
        // thread's stack also has to last beyond the call that creates it.
        static std::function<void()> body;
        static bool done;
        static TX_THREAD thread;
        alignas(8) static unsigned char stack[16384];
        body = std::move(fn);
        done = false;
        // The control block is used again by the next call under a new kernel, so what the
        // previous thread left in it is cleared.
        thread = TX_THREAD{};
        sim::KernelOptions o;
        o.low_level_init = _tx_initialize_low_level;
        o.application_define = [](void*) {
            // The application's own start function does not run here, so the transfer buffers are
            // set up by hand.
            InitBuffers();
            tx_thread_create(
                &thread, "test",
                [](ULONG) {
                    body();
                    done = true;
                },
                0, stack, sizeof stack, 5, 5, TX_NO_TIME_SLICE, TX_AUTO_START);
        };
        sim::kernel_boot(o);
        // Allows at most 100,000 * 10 = 1,000,000 ticks. A body that hangs then fails the check
        // below and does not block the whole test run.
        for (int i = 0; i < 100000 && !done; i++) sim::run_ticks(10);
        EXPECT_TRUE(done);
        sim::kernel_shutdown();
    }
    std::unique_ptr<sim::Board> board_;
    // The block the board should hold: the built-in table with its last byte chosen so that all
    // 128 bytes add up to 0 modulo 256. If the first 127 summed to 0x30, the last would be 0xD0.
    static std::vector<uint8_t> edid_block() {
        std::vector<uint8_t> b(byEDID, byEDID + 128);
        uint8_t sum = 0;
        for (int i = 0; i < 127; i++) sum = uint8_t(sum + b[i]);
        b[127] = uint8_t(0 - sum);
        return b;
    }
    int restarts() const {
        int n = 0;
        for (auto e : ends_) n += e == sim::monitor::End::Restart;
        return n;
    }
    void boot(int ticks) {
        // The board listens on TCP 3001: here on any free host port, as a
        // board elsewhere may hold 3001 itself.
        sim::net::set_port_map({{3001, 0}});
        sim::KernelOptions o;
        o.low_level_init = _tx_initialize_low_level;
        o.application_define = tx_application_define;
        sim::kernel_boot(o);
        sim::run_ticks(ticks);
    }
    void reboot(int ticks) {
        // The kernel stops before the media is closed and the power goes off. Flash is not
        // refilled, so the second start sees what the first one stored there.
        sim::kernel_shutdown();
        g_FileSystem_SD.Close();
        sim::monitor::power_off();
        console_.clear();
        ends_.clear();
        start();
        boot(ticks);
    }
    // Flash file with a chosen modification time.
    void flash_file(const char* name, const std::string& text, uint32_t time) {
        // Installs the board's own time functions in the flash file system. The stamp set next is
        // used up by the first store that asks for the time, so it has to be set again for each
        // file.
        mon_tfsctrl(11, reinterpret_cast<long>(&FlashTimeSource), reinterpret_cast<long>(&FlashTimeFormat));
        g_ExternalTimeStamp = time;
        ASSERT_EQ(0,
                  mon_tfsadd(name, nullptr, "", reinterpret_cast<const unsigned char*>(text.data()), int(text.size())));
    }
    std::string flash_text(const char* name) {
        tfshdr* h = mon_tfsstat(name);
        // A marker and not an empty string, so that a missing file and an empty one can be told
        // apart.
        if (!h) return "<none>";
        return std::string(reinterpret_cast<const char*>(tfs::data(h)), tfs::size(h));
    }
    uint32_t flash_time(const char* name) {
        tfshdr* h = mon_tfsstat(name);
        return h ? tfs::mod_time(h) : 0;
    }
    bool have_mtools() {
        return std::system("command -v mcopy >/dev/null 2>&1 && command -v mtype >/dev/null 2>&1") == 0;
    }
    // The options that point mtools at the partition, which starts at sector 63, byte 32,256 of
    // the image.
    std::string card() { return "-i " + sim::card_image_path() + "@@" + std::to_string(63 * 512) + " "; }
    void make_card() {
        // 16,384 sectors of 512 bytes make an 8 MB volume behind the 63 sectors that precede the
        // partition.
        ASSERT_EQ(FX_SUCCESS, sim::image_create(sim::card_image_path(), {16384 + 63, 63, 2, 512, nullptr}));
    }
    // A card file whose directory time is `time` (even: FAT keeps 2 seconds).
    void card_file(const char* name, const std::string& text, uint32_t time) {
        std::string host = dir_ + "/card.src";
        std::ofstream(host, std::ios::binary) << text;
        // touch sets the source file's time and mcopy -m carries it over to the card. With TZ=UTC
        // the directory shows that time without a zone shift, so it can be compared with flash
        // times directly.
        std::string cmd =
            "touch -d @" + std::to_string(time) + " " + host + " && TZ=UTC mcopy -o -m " + card() + host + " ::" + name;
        ASSERT_EQ(0, std::system(cmd.c_str()));
    }
    std::string card_text(const char* name) {
        std::string out = dir_ + "/card.out";
        // Removes an earlier result first, so that a failed copy cannot return old text.
        std::remove(out.c_str());
        std::string cmd = "mcopy -n " + card() + "::" + name + " " + out + " 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) return "<none>";
        std::ifstream f(out, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // Directory time of a card file as seconds, read through the open media.
    int64_t card_time(const char* name) {
        CHAR found[FX_MAX_LONG_NAME_LEN];
        UINT attr, y, mo, d, h, mi, s;
        ULONG size;
        UINT st =
            fx_directory_first_full_entry_find(g_FileSystem_SD.Media(), found, &attr, &size, &y, &mo, &d, &h, &mi, &s);
        while (st == FX_SUCCESS) {
            if (std::string(found) == name) {
                struct tm t {};
                // FileX gives the full year and months from 1, while struct tm counts years from
                // 1900 and months from 0. timegm then reads the fields as UTC, to match how
                // card_file() wrote them.
                t.tm_year = int(y) - 1900;
                t.tm_mon = int(mo) - 1;
                t.tm_mday = int(d);
                t.tm_hour = int(h);
                t.tm_min = int(mi);
                t.tm_sec = int(s);
                return timegm(&t);
            }
            st = fx_directory_next_full_entry_find(g_FileSystem_SD.Media(), found, &attr, &size, &y, &mo, &d, &h, &mi,
                                                   &s);
        }
        // Not a time these tests use, so a missing file fails the comparison.
        return -1;
    }
    std::vector<sim::monitor::End> ends_;
};

TEST_F(Startup, CleanStartWithNoCardReachesTheHeartbeat) {
    boot(300);
    EXPECT_EQ(kBoot + kDots + "\r\n", console_);
    // The heartbeat keeps the watchdog fed well past its period.
    sim::run_ticks(2000);
    EXPECT_TRUE(ends_.empty());
    EXPECT_FALSE(g_SystemManager.IsCardReady());
    // With no card ready, the sync does not touch the flash file and returns 4.
    EXPECT_EQ(4, g_SystemManager.Sync_SDCard_File("CONFIG.XML"));
}

// A first start programs the blank EEPROM; a protected one is reported line
// by line between the start-up's dots, and the start-up goes on.
TEST_F(Startup, BlankEdidEepromIsProgrammedOnTheFirstStart) {
    std::vector<uint8_t> blank(128, 0xFF);
    board_->edid_eeprom().load(blank.data(), blank.size());
    boot(1000);
    // Bytes of the block that are 0xFF already match the blank EEPROM and are not written. 121 of
    // 128 means that seven of them are.
    EXPECT_EQ(board_->edid_eeprom().bytes_written(), 121u);
    EXPECT_EQ(board_->edid_eeprom().contents(), edid_block());
    EXPECT_EQ(kBoot + kDots + "\r\n", console_);
}

TEST_F(Startup, WriteProtectedEdidEepromIsReportedAndTheStartUpGoesOn) {
    std::vector<uint8_t> blank(128, 0xFF);
    board_->edid_eeprom().load(blank.data(), blank.size());
    board_->edid_eeprom().set_write_protected(true);
    boot(1000);
    EXPECT_EQ(board_->edid_eeprom().bytes_written(), 0u);
    std::vector<uint8_t> block = edid_block();
    std::string errors;
    char line[32];
    for (unsigned a = 0; a < 128; a++) {
        // A blank byte reads back as 0xFF, so the places where the block has 0xFF give no error
        // line.
        if (block[a] == 0xFF) continue;
        // The read checksum of 127 bytes of 0xFF is 0x7F.
        std::snprintf(line, sizeof line, "EDID ERROR %02x %02x ff\r\n", a, a == 127 ? 0x7F : block[a]);
        errors += line;
    }
    // The error lines come after the first dot. The other thirteen follow, which shows that the
    // start-up went through all its steps.
    EXPECT_EQ(kBoot + "." + errors + kDots.substr(1) + "\r\n", console_);
    EXPECT_TRUE(ends_.empty());
}

TEST_F(Startup, CardThatDoesNotOpenIsTriedThreeTimes) {
    {
        // A megabyte of zeros answers as a card but has no file system to open.
        std::ofstream f(sim::card_image_path(), std::ios::binary);
        std::vector<char> zeros(1 << 20, 0);
        f.write(zeros.data(), long(zeros.size()));
    }
    boot(3000);
    // One attempt: the driver's own lines, then the media open's.
    size_t first = console_.find("...") + 3;
    // Takes the text of one attempt from the console, from after the third dot to the end of the
    // line with the open's failure. The exact wording then need not be repeated here; what is
    // checked is that it appears three times in a row.
    size_t end = console_.find("fx_media_open failed ", first);
    ASSERT_NE(std::string::npos, end) << console_;
    end = console_.find("\r\n", end) + 2;
    std::string attempt = console_.substr(first, end - first);
    EXPECT_EQ(kBoot + "..." + attempt + attempt + attempt + "." + std::string(10, '.') + "\r\n", console_);
    EXPECT_TRUE(ends_.empty());
    EXPECT_FALSE(g_SystemManager.IsCardReady());
}

TEST_F(Startup, CardCopyWithinFifteenSecondsIsTheSameFile) {
    SIGNFW_SKIP_IN_BOARD_BUILD("mtools");
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
    make_card();
    // FAT stores times in steps of two seconds. 1200000001 + 15 is 1200000016, an even number, so
    // the card keeps it unchanged and the difference is exactly 15.
    const uint32_t t = 1200000001;  // odd: the card's time t + 15 is exact
    // Both texts have the same length and differ only in content, so neither size nor time gives a
    // reason to copy.
    flash_file("CONFIG.XML", "<CFG ds=\"flash\"></CFG>", t);
    card_file("CONFIG.XML", "<CFG ds=\"card!\"></CFG>", t + 15);
    on_board([&] { EXPECT_EQ(0, g_SystemManager.RunStartup()); });
    EXPECT_EQ("<CFG ds=\"flash\"></CFG>", flash_text("CONFIG.XML"));
    EXPECT_EQ("<CFG ds=\"card!\"></CFG>", card_text("CONFIG.XML"));
    EXPECT_EQ(std::string::npos, console_.find("SDCard"));
}

TEST_F(Startup, NewerCardConfigReplacesFlashAndRestartsOnce) {
    SIGNFW_SKIP_IN_BOARD_BUILD("mtools");
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
    make_card();
    const uint32_t t = 1200000000;
    flash_file("CONFIG.XML", "<CFG ds=\"flash\"></CFG>", t);
    // One second beyond the 15 that still count as the same file.
    card_file("CONFIG.XML", "<CFG ds=\"card!\"></CFG>", t + 16);
    boot(400);
    EXPECT_EQ(kBoot + "....SDCard config update reset\n" + std::string(10, '.') + "\r\nreset Display\n", console_);
    EXPECT_EQ(1, restarts());
    EXPECT_EQ("<CFG ds=\"card!\"></CFG>", flash_text("CONFIG.XML"));
    // The flash copy takes over the card's time. Without that, the next start would find the card
    // newer again and restart once more, which the reboot below rules out.
    EXPECT_EQ(t + 16, flash_time("CONFIG.XML"));
    reboot(400);
    EXPECT_EQ(kBoot + kDots + "\r\n", console_);
    EXPECT_EQ(0, restarts());
}

TEST_F(Startup, FlashOnlyConfigIsWrittenToTheCardWithItsTime) {
    SIGNFW_SKIP_IN_BOARD_BUILD("mtools");
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
    make_card();
    const uint32_t t = 1300000000;
    flash_file("CONFIG.XML", "<CFG ds=\"flash\"></CFG>", t);
    on_board([&] {
        EXPECT_EQ(0, g_SystemManager.RunStartup());
        // Read through the open media, so this has to come before the close. The file's text is
        // checked afterwards from the image.
        EXPECT_EQ(int64_t(t), card_time("CONFIG.XML"));
        g_FileSystem_SD.Close();
    });
    EXPECT_EQ("<CFG ds=\"flash\"></CFG>", card_text("CONFIG.XML"));
}

TEST_F(Startup, SyncSettingMakesTheFlashCopyWin) {
    SIGNFW_SKIP_IN_BOARD_BUILD("mtools");
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
    make_card();
    const uint32_t t = 1300000000;
    flash_file("CONFIG.XML", "<CFG sync=\"1\"></CFG>", t);
    // The card copy is 1,000 seconds newer and would replace the flash copy if sync were not set.
    // Here it is overwritten instead.
    card_file("CONFIG.XML", "<CFG ds=\"a newer card copy\"></CFG>", t + 1000);
    on_board([&] {
        EXPECT_EQ(0, g_SystemManager.RunStartup());
        EXPECT_EQ(1u, g_SystemManager.GetSyncMode());
        g_FileSystem_SD.Close();
    });
    EXPECT_EQ("<CFG sync=\"1\"></CFG>", flash_text("CONFIG.XML"));
    EXPECT_EQ("<CFG sync=\"1\"></CFG>", card_text("CONFIG.XML"));
}

TEST_F(Startup, FailedCardWriteLeavesNoPartialCopy) {
    SIGNFW_SKIP_IN_BOARD_BUILD("mtools");
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
    // A 4 MB card cannot take a 5 MB flash file.
    ASSERT_EQ(FX_SUCCESS, sim::image_create(sim::card_image_path(), {8192 + 63, 63, 1, 512, nullptr}));
    // 5,242,880 bytes against a volume of 8,192 * 512 = 4,194,304. The write therefore starts and
    // then runs out of room.
    std::string big(5u << 20, 'x');
    flash_file("BIG.BIN", big, 1300000000);
    on_board([&] {
        // The card is opened by hand because the start-up, which would otherwise do it, is not run
        // in this test.
        ASSERT_EQ(FX_SUCCESS, g_FileSystem_SD.Init());
        g_SystemManager.SetCardReady(true);
        // A return of 0 means the write failed, and the sync reports the same failure as 3. What
        // was written up to then must be gone from the card.
        EXPECT_EQ(0, g_SystemManager.Write_SDCard_File("BIG.BIN"));
        EXPECT_EQ(3, g_SystemManager.Sync_SDCard_File("BIG.BIN"));
        g_FileSystem_SD.Close();
    });
    EXPECT_EQ("<none>", card_text("BIG.BIN"));
}

TEST_F(Startup, CardFileLargerThanTheTransferBufferKeepsFlash) {
    SIGNFW_SKIP_IN_BOARD_BUILD("mtools");
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
    make_card();
    flash_file("SYSTEM.XML", "<SYS></SYS>", 1300000000);
    // 3 * 1024 * 1024 is 3,145,728, so this file is one byte over. It is also 100 seconds newer,
    // which leaves the size as the only reason not to take it.
    card_file("SYSTEM.XML", std::string(3145728 + 1, ' '), 1300000100);
    on_board([&] { EXPECT_EQ(0, g_SystemManager.RunStartup()); });
    EXPECT_EQ("<SYS></SYS>", flash_text("SYSTEM.XML"));
}

TEST_F(Startup, FirmwareOnTheCardMustPassTheImageCheck) {
    SIGNFW_SKIP_IN_BOARD_BUILD("mtools");
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
    make_card();
    flash_file("QB20139.EXE", "old firmware", 1300000000);
    // Newer than the flash copy by far more than 15 seconds, so only its content can keep it out.
    card_file("QB20139.EXE", "not an executable image", 1300000100);
    on_board([&] { EXPECT_EQ(0, g_SystemManager.RunStartup()); });
    EXPECT_EQ("old firmware", flash_text("QB20139.EXE"));
    EXPECT_EQ(std::string::npos, console_.find("SDCard firmware update reset"));
}

TEST_F(Startup, CardFirmwareIsStoredAndConfigKeepsItsTime) {
    SIGNFW_SKIP_IN_BOARD_BUILD("mtools");
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
    make_card();
    const uint32_t t = 1300000000;
    flash_file("CONFIG.XML", "<CFG ds=\"flash\"></CFG>", t);
    card_file("CONFIG.XML", "<CFG ds=\"flash\"></CFG>", t);
    // A small ELF file with a revision section naming this product, which is what the image check
    // has to find before the file may go into flash.
    auto image = testimg::elf(2, ".z5_rev_id", "QB20139 FIRMWARE REV 3.10");
    flash_file("QB20139.EXE", "old firmware", t);
    card_file("QB20139.EXE", std::string(image.begin(), image.end()), t + 100);
    // RunStartup returns 1 when something it stored calls for a restart, and 0 when the start-up
    // can go on.
    on_board([&] { EXPECT_EQ(1, g_SystemManager.RunStartup()); });
    EXPECT_NE(std::string::npos, console_.find("SDCard firmware update reset\n"));
    EXPECT_EQ(std::string(image.begin(), image.end()), flash_text("QB20139.EXE"));
    EXPECT_EQ(t + 100, flash_time("QB20139.EXE"));
    EXPECT_EQ("<CFG ds=\"flash\"></CFG>", flash_text("CONFIG.XML"));
    EXPECT_EQ(t, flash_time("CONFIG.XML"));
}

// The documents' flash figures ask the monitor's change query as client 2,
// leaving the other clients' view of the change alone.
TEST_F(Startup, FlashChangeFigureIsClientTwo) {
    // Each client has its own note of whether flash has changed, and asking clears it. These two
    // calls use up any earlier change, so that only the store below counts.
    mon_tfschange(0);
    mon_tfschange(2);
    const char text[] = "x";
    ASSERT_EQ(0, docstore::FlashAdd("A.TXT", "", text, 1));
    docstore::FlashSpaceInfo info;
    ASSERT_TRUE(docstore::FlashSpace(&info));
    EXPECT_TRUE(info.changed);
    EXPECT_EQ(0, mon_tfschange(2)) << "client 2 has seen the change";
    EXPECT_NE(0, mon_tfschange(0)) << "client 0 has not";
    ASSERT_TRUE(docstore::FlashSpace(&info));
    EXPECT_FALSE(info.changed);
}

TEST_F(Startup, CardLogWhoseChainLoopsIsReportedOnTheConsole) {
    SIGNFW_SKIP_IN_BOARD_BUILD("mtools");
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "looping chain" : "sound chain");
        make_card();
        // Lines of 38 bytes are added to the opening 7 until 2,900 is reached: 77 lines make 2,933
        // bytes, and 2,941 with the closing tag. At 1,024 bytes per cluster that takes three
        // clusters, numbers 2, 3 and 4.
        std::string log = "<LOG>\r\n";
        while (log.size() < 2900) log += "<ENT sec=\"1\" code=\"1\" ds=\"earlier\"/>\r\n";
        card_file("LOG.XML", log + "</LOG>\r\n", 1300000000);  // clusters 2-4 of a fresh card
        if (loop) {
            std::fstream img(sim::card_image_path(), std::ios::in | std::ios::out | std::ios::binary);
            unsigned char boot[512];
            img.seekg(63 * 512);
            img.read(reinterpret_cast<char*>(boot), sizeof boot);
            // Bytes 14 and 15 of the boot sector give the reserved sectors ahead of the first FAT,
            // 22 and 23 the sectors per FAT, and byte 16 the number of copies. The words are
            // little-endian.
            const long fat = (63 + long(boot[14] | boot[15] << 8)) * 512,
                       fat_len = long(boot[22] | boot[23] << 8) * 512;
            for (int copy = 0; copy < boot[16]; ++copy) {
                unsigned char link[2];
                // The entry of cluster 4 is two bytes at offset 8. Every copy of the FAT is
                // changed, so they still agree with each other.
                img.seekg(fat + copy * fat_len + 2 * 4);
                img.read(reinterpret_cast<char*>(link), 2);
                ASSERT_EQ(0xFF, link[0] & link[1]) << "LOG.XML ends at cluster 4";
                // Reading moved the position, and a file stream also needs a seek between a read
                // and a write.
                img.seekp(fat + copy * fat_len + 2 * 4);
                // The length is given because the second byte is 0, which would end an ordinary
                // string.
                img.write("\x02\x00", 2);  // back to its first cluster
            }
        }
        console_.clear();
        on_board([&] {
            g_SystemManager.RunStartup();
            ASSERT_TRUE(g_SystemManager.IsCardReady());
            g_Log.AddEntry(1, const_cast<char*>("after the start"));
        });
        EXPECT_EQ(loop, console_.find("LOG.XML on the card is damaged") != std::string::npos) << console_;
        if (!loop) {
            // The media is still open here, so the entry must have reached the card when it was
            // added and not only at the close.
            EXPECT_NE(std::string::npos, card_text("LOG.XML").find("after the start"));
        }
        // The second pass builds a new card without going through TearDown, so the open media and
        // the ready flag of the first are cleared here.
        g_FileSystem_SD.Close();
        g_SystemManager.SetCardReady(false);
    }
}

TEST_F(Startup, TimeFormatterAndSource) {
    char buf[32];
    EXPECT_STREQ("02/13/2009 23:31\n", FlashTimeFormat(1234567890, buf, sizeof buf));
    EXPECT_STREQ("", FlashTimeFormat(0xFFFFFFFFul, buf, sizeof buf));
    // The text has 17 characters and needs one more place for its end, so a buffer of 17 is too
    // small and gets an empty string, not a cut one.
    EXPECT_STREQ("", FlashTimeFormat(1234567890, buf, 17));
    g_ExternalTimeStamp = 77;
    EXPECT_EQ(77u, FlashTimeSource());
    // Taking the stamp clears it, so a time meant for one file does not pass to the next.
    EXPECT_EQ(0u, g_ExternalTimeStamp);
}

// The file system's clock, as "YYYY-MM-DD HH:MM:SS".
std::string fat_clock() {
    UINT y, mo, d, h, mi, sec;
    fx_system_date_get(&y, &mo, &d);
    fx_system_time_get(&h, &mi, &sec);
    char b[32];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", y, mo, d, h, mi, sec);
    return b;
}
// Uses the same layout as fat_clock(). With the largest unit first and fixed widths, comparing two
// such texts compares the times.
std::string utc_text(time_t t) {
    struct tm b;
    gmtime_r(&t, &b);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &b);
    return out;
}

TEST_F(Startup, FileSystemClockFollowsTheBoardClock) {
    const time_t start = 1900000000;  // the board clock: local standard time, zone offset 0
    sim::monitor::set_board_time(start);
    boot(300);
    // Within the seconds the start-up took.
    std::string at_start = fat_clock();
    EXPECT_LE(utc_text(start), at_start);
    EXPECT_GE(utc_text(start + 5), at_start);
    // Set later, it is taken at the next heartbeat.
    sim::monitor::set_board_time(start + 86400 * 40);
    sim::run_ticks(100);
    // Only the first 16 characters, down to the minute, are compared, because the clock runs on
    // while the ticks pass. 1900000000 falls 40 seconds into a minute, which leaves room for the
    // second simulated here.
    EXPECT_EQ(utc_text(start + 86400 * 40).substr(0, 16), fat_clock().substr(0, 16));
}

TEST_F(Startup, WriteProtectedCardIsReadAndTheBoardRunsOn) {
    SIGNFW_SKIP_IN_BOARD_BUILD("mtools");
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed";
    make_card();
    // The flash copy would be written to the card.
    flash_file("CONFIG.XML", "<CFG ds=\"flash\"></CFG>", 1300000000);
    // The card is attached again after its image was made, this time with its write protection on.
    board_->attach_sd_card(sim::card_image_path()).card.set_write_protected(true);
    boot(300);
    // Another 20 seconds at 100 ticks per second, so a watchdog that was no longer fed would have
    // time to act.
    sim::run_ticks(2000);
    // No restart, from the watchdog or otherwise, and the start-up ran to
    // its end with the card mounted.
    EXPECT_TRUE(ends_.empty()) << console_;
    // The last dot directly followed by a line end marks a start-up that reached its end.
    EXPECT_NE(std::string::npos, console_.find(".\r\n")) << console_;
    EXPECT_TRUE(g_SystemManager.IsCardReady());
    EXPECT_EQ("<none>", card_text("CONFIG.XML")) << "nothing reached the card";
    EXPECT_EQ("<CFG ds=\"flash\"></CFG>", flash_text("CONFIG.XML"));
}

}  // namespace

namespace {

// xmllint's answer to an XPath string expression over a text; "<no xmllint>"
// when it is not installed.
std::string XPath(const std::string& doc, const std::string& expr) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) return "<no xmllint>";
    // mkstemp replaces the six X characters in place, so this has to be an array that can be
    // written, and path holds the real name afterwards.
    char path[] = "/tmp/signfw_xpathXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "<no file>";
    FILE* f = fdopen(fd, "wb");
    std::fwrite(doc.data(), 1, doc.size(), f);
    std::fclose(f);
    // The expression goes between single quotes for the shell, so it must use double quotes
    // inside, as the callers do.
    std::string cmd = "xmllint --xpath '" + expr + "' " + path + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    std::remove(path);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

TEST_F(Startup, DiagnosticsDatabaseOfTheFactoryLayoutAndItsHealth) {
    flash_file("CONFIG.XML", "<CFG type=\"16X96RGB32K.YVK.Z5\" ds=\"diag\">\r\n</CFG>\r\n", 1300000000);
    boot(300);
    // The configuration's own layout: one DD of 8 MLCs and 429 modules.
    ASSERT_EQ(g_DiagDB.GetDDCount(), 1);
    EXPECT_EQ(g_DiagDB.GetNumMLCs(0), 8);
    EXPECT_EQ(g_DiagDB.GetNumMods(0), 429);
    EXPECT_EQ(g_DiagDB.GetFileSize(), 65765u);
    // The sign type is the one CONFIG.XML gives.
    std::string type = XPath(flash_text("CONFIG.XML"), "string(/CFG/@type)");
    if (type != "<no xmllint>") {
        // Zeroed so that it compares as a string even if the value is stored without an end mark.
        char value[64] = {};
        ASSERT_EQ(
            g_DiagDB.GetKordelDatabaseValue(21, 0, nullptr, reinterpret_cast<unsigned char*>(value), sizeof value), 1);
        EXPECT_EQ(type, value);
    }
    // The first pass takes the baselines; one failed pass after it is
    // critical and goes into LOG.XML.
    g_DiagDB.SetDBReady();
    g_DiagDB.SetLogging(true);
    g_DiagDB.SetCommErr(0, false, false);
    EXPECT_EQ(g_DiagDB.GetDisplayHealth(), 8u);
    unsigned char critical[1] = {};
    ASSERT_EQ(g_DiagDB.GetKordelDatabaseValue(56, 9, nullptr, critical, 1), 1);
    EXPECT_EQ(critical[0], 1);
    std::string log = flash_text("LOG.XML");
    // The unused rest of the log file reads as 0xFF. Cutting there and adding the closing tag
    // gives xmllint a complete document.
    log = log.substr(0, log.find('\xFF')) + "</LOG>";
    std::string line = XPath(log, "string(//ENT[@code=\"21\" and starts-with(@ds, \"DDCV\")]/@ds)");
    if (line != "<no xmllint>") {
        // Compares the first 16 characters only, which are exactly the expected text; anything
        // after them is left open.
        EXPECT_EQ(line.substr(0, 16), "DDCV,n=0,d=1,l=8") << log;
    }
}

TEST_F(Startup, HealthLimitsComeFromTheConfiguration) {
    flash_file("CONFIG.XML",
               "<CFG ds=\"diag\">\r\n<NTF ctrl=\"ON\" diag=\"1000\" data=\"1000\" reset=\"1000\" otemp=\"1000\" "
               "comm=\"1000\"/>\r\n</CFG>\r\n",
               1300000000);
    boot(300);
    EXPECT_EQ(g_DiagDB.GetLimits().ddComm, 1000);
    g_DiagDB.SetDBReady();
    g_DiagDB.SetLogging(true);
    g_DiagDB.SetCommErr(0, false, false);
    EXPECT_EQ(g_DiagDB.GetDDCommunicationViolation(), 1u);  // a rate of 150
    // One failure gave 150 and four more bring the rate to 600. Both stay below the limit of 1000
    // set above, while the violation rises from 1 to 7.
    for (int i = 0; i < 4; i++) g_DiagDB.SetCommErr(0, false, false);
    EXPECT_EQ(g_DiagDB.GetDDCommunicationViolation(), 7u);  // 600
}

// An idle board steps its display once per frame of its rate and at no other
// time. Each step sends the frame to the display link, so the frame memory's
// transfers count the steps from outside; the frames are paced by the
// fixed-interval timer (2^13 clocks of 32 MHz), one frame per divisor's count.
TEST_F(Startup, IdleBoardStepsTheDisplayAtItsFrameRate) {
    make_card();
    boot(10);
    // Waits for the complete start-up text and not for a fixed time, since opening the card makes
    // the start longer. It gives up after 6,000 ticks, and the check after it then shows what was
    // printed.
    for (int t = 0; t < 6000 && console_ != kBoot + kDots + "\r\n"; t += 10) sim::run_ticks(10);
    ASSERT_EQ(kBoot + kDots + "\r\n", console_);
    sim::run_ticks(3000);  // past the boot screens
    ASSERT_EQ(120, g_Display.GetFrameRate());
    const int seconds = 20;
    const unsigned before = board_->frame_memory().frames();
    // The kernel runs 100 ticks per second, so this is 20 seconds of simulated time.
    sim::run_ticks(seconds * 100);
    const unsigned steps = board_->frame_memory().frames() - before;
    const double fitPerSecond = 32e6 / 8192;
    // 32,000,000 / 8,192 is 3,906.25 timer periods per second. A divisor of 32 would give about
    // 122.07 frames per second, or 2,441 in 20 seconds. The expected count uses the real divisor,
    // because a whole number cannot give exactly 120.
    const double expected = seconds * fitPerSecond / *g_Display.FitDivisor();
    // One step either way is allowed, since the 20 seconds need not begin on a frame.
    EXPECT_NEAR(expected, double(steps), 1.0);
}
