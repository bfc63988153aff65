/*
 * Checks the flash file calls of the monitor from outside: the status of each call, the order in
 * which files are walked, the space counters and the bytes read back. The helpers wrap adding,
 * reading and walking, and a pair of zlib routines with their stream state in globals is installed
 * where compression is tested. Space and volatile files are checked across restarts made through
 * the fixture. The last test forks a child for each write count, so that only the child dies, and
 * the parent then powers on over the image left behind.
 */
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "hw/monitor.h"
#include "hw/regs.h"
#include "support/monitor_fixture.h"

namespace {

using Tfs = montest::Monitor;

// The same size and seed give the same bytes, so a test can tell the versions of a file apart by
// seed alone.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
    std::mt19937 r(seed);
    std::vector<uint8_t> v(n);
    // Sixteen values carry 4 bits of information in each 8-bit byte, so deflate can bring the data
    // down to roughly half.
    for (auto& b : v) b = uint8_t(r() % 16);  // compressible
    return v;
}

// Sizes the buffer by the unpacked size, so compressed files read whole too. A missing file gives
// an empty vector, just as an empty file would, so absence has to be tested with mon_tfsstat.
std::vector<uint8_t> content(const char* name) {
    tfshdr* h = mon_tfsstat(name);
    if (!h) return {};
    std::vector<uint8_t> v(tfs::unpacked_size(h));
    int n = mon_tfsopen(name, long(v.size()), v.data());
    EXPECT_EQ(int(v.size()), n);
    return v;
}

int add(const char* name, const std::vector<uint8_t>& v, const char* flags = "") {
    return mon_tfsadd(name, "", flags, v.data(), int(v.size()));
}

std::vector<std::string> walk() {
    std::vector<std::string> names;
    for (tfshdr* h = mon_tfsnext(nullptr); h; h = mon_tfsnext(h)) names.push_back(tfs::name(h));
    return names;
}

// zlib routines as the firmware installs them: one stream at a time.
z_stream g_def, g_inf;
// These flags carry a stream from one call to the next. A file that stops before its last piece
// leaves its stream open, and the next file would then continue it.
bool g_def_open = false, g_inf_open = false;
// Returns the bytes produced by this call, which can be 0 while deflate holds input back; the call
// with `last` set brings out the rest. zlib may write up to len + 65536 bytes to `out`.
int compress_fn(const unsigned char* in, int len, unsigned char* out, int last) {
    if (!g_def_open) {
        g_def = z_stream{};
        deflateInit(&g_def, 6);
        g_def_open = true;
    }
    g_def.next_in = const_cast<unsigned char*>(in);
    g_def.avail_in = uInt(len);
    g_def.next_out = out;
    g_def.avail_out = uInt(len + 65536);
    deflate(&g_def, last ? Z_FINISH : Z_NO_FLUSH);
    int produced = int(g_def.next_out - out);
    if (last) {
        deflateEnd(&g_def);
        g_def_open = false;
    }
    return produced;
}
int decompress_fn(const unsigned char* in, int len, unsigned char* out) {
    // Returning here keeps an empty call from opening a stream that no data would end.
    if (len == 0) return 0;
    if (!g_inf_open) {
        g_inf = z_stream{};
        inflateInit(&g_inf);
        g_inf_open = true;
    }
    g_inf.next_in = const_cast<unsigned char*>(in);
    g_inf.avail_in = uInt(len);
    g_inf.next_out = out;
    g_inf.avail_out = 1024 * 1024;
    int st = inflate(&g_inf, Z_NO_FLUSH);
    int produced = int(g_inf.next_out - out);
    // Only the end of the stream closes it, so the pieces of one file share the inflate state and
    // the next file starts afresh.
    if (st == Z_STREAM_END) {
        inflateEnd(&g_inf);
        g_inf_open = false;
    }
    return produced;
}

TEST_F(Tfs, AddReplaceWalkStatUnlink) {
    auto a = pattern(1000, 1), b = pattern(300, 2), a2 = pattern(50, 3);
    ASSERT_EQ(0, mon_tfsadd("A.TXT", "first", "", a.data(), int(a.size())));
    ASSERT_EQ(0, add("B.TXT", b, "p"));
    EXPECT_EQ((std::vector<std::string>{"A.TXT", "B.TXT"}), walk());
    tfshdr* h = mon_tfsstat("A.TXT");
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(1000u, tfs::size(h));
    EXPECT_STREQ("first", tfs::info(h));
    // A file added without "c" is stored as it is, so its bytes can be compared in place without
    // opening it.
    EXPECT_EQ(0u, std::memcmp(tfs::data(h), a.data(), a.size()));
    EXPECT_EQ(tfs::kFlagProtect, tfs::flags(mon_tfsstat("B.TXT")));

    // The replaced record is not reclaimed at once: it counts as dead space, so this counter has
    // to grow.
    long dead0 = mon_tfsctrl(mon::kCtrlDead, 0, 0);
    ASSERT_EQ(0, add("A.TXT", a2));  // replaces; walk order is the order written
    EXPECT_EQ((std::vector<std::string>{"B.TXT", "A.TXT"}), walk());
    EXPECT_EQ(a2, content("A.TXT"));
    EXPECT_GT(mon_tfsctrl(mon::kCtrlDead, 0, 0), dead0);

    EXPECT_EQ(0, mon_tfsunlink("B.TXT"));
    EXPECT_EQ(-1, mon_tfsunlink("B.TXT"));
    EXPECT_EQ(nullptr, mon_tfsstat("B.TXT"));
    EXPECT_EQ((std::vector<std::string>{"A.TXT"}), walk());
}

TEST_F(Tfs, BadInputIsRefusedAndChangesNothing) {
    auto a = pattern(100, 1);
    ASSERT_EQ(0, add("KEEP", a));
    long used = mon_tfsctrl(mon::kCtrlUsed, 0, 0), free0 = mon_tfsctrl(mon::kCtrlFree, 0, 0);
    // A name of exactly kNameBytes characters leaves no byte for the terminating zero.
    std::string longname(tfs::kNameBytes, 'N');
    EXPECT_EQ(mon::kTfsNameTooLong, add(longname.c_str(), a));
    // One byte more than the free space, before any header is counted.
    std::vector<uint8_t> huge(size_t(free0) + 1);
    EXPECT_EQ(mon::kTfsFlashFull, add("HUGE", huge));
    EXPECT_EQ(mon::kTfsBadArg, add("X", a, "z"));
    // Null data with a length is refused here; with the "i" flag it reserves a blank file instead.
    EXPECT_EQ(mon::kTfsBadArg, mon_tfsadd("X", "", "", nullptr, 10));
    // An open that would write past the caller's limit writes nothing.
    std::vector<uint8_t> buf(100, 0x55);
    EXPECT_EQ(mon::kTfsTooBig, mon_tfsopen("KEEP", 99, buf.data()));
    EXPECT_EQ(std::vector<uint8_t>(100, 0x55), buf);
    EXPECT_EQ(used, mon_tfsctrl(mon::kCtrlUsed, 0, 0));
    EXPECT_EQ(free0, mon_tfsctrl(mon::kCtrlFree, 0, 0));
    EXPECT_EQ((std::vector<std::string>{"KEEP"}), walk());
}

TEST_F(Tfs, InPlaceReserveModifyAppendUntilNoRoom) {
    // Null data with "i" reserves 20 bytes, which read as 0xFF until they are written.
    ASSERT_EQ(0, mon_tfsadd("IP_LOG.dat", "", "i", nullptr, 20));
    EXPECT_EQ(std::vector<uint8_t>(20, 0xFF), content("IP_LOG.dat"));
    const unsigned char rec[] = "12345678";
    // Offset -1 appends after the bytes already filled: the two calls fill 0 to 7 and 8 to 15.
    EXPECT_EQ(0, mon_tfsipmod("IP_LOG.dat", rec, -1, 8));
    EXPECT_EQ(0, mon_tfsipmod("IP_LOG.dat", rec, -1, 8));
    EXPECT_EQ(-9, mon_tfsipmod("IP_LOG.dat", rec, -1, 8));  // 16 + 8 > 20
    // An offset of 0 or more overwrites in place: "ab" at 2 replaces "34" and nothing else.
    EXPECT_EQ(0, mon_tfsipmod("IP_LOG.dat", reinterpret_cast<const unsigned char*>("ab"), 2, 2));
    // 15 + 8 = 23 is past the 20 reserved bytes, so an explicit offset is bounded like an append.
    EXPECT_EQ(-9, mon_tfsipmod("IP_LOG.dat", rec, 15, 8));
    auto c = content("IP_LOG.dat");
    EXPECT_EQ("12ab567812345678", std::string(c.begin(), c.begin() + 16));
    // The first byte after the two appends is still blank, so the refused writes left nothing
    // behind.
    EXPECT_EQ(0xFF, c[16]);
    auto a = pattern(10, 1);
    ASSERT_EQ(0, add("PLAIN", a));
    EXPECT_EQ(mon::kTfsNotInPlace, mon_tfsipmod("PLAIN", rec, 0, 1));
    EXPECT_EQ(mon::kTfsNoFile, mon_tfsipmod("NONE", rec, 0, 1));
}

TEST_F(Tfs, CompressedMegabyteThroughInstalledZlibRoutines) {
    // The unpacking routine goes first, the packing routine second.
    mon_tfsctrl(mon::kCtrlPack, reinterpret_cast<long>(decompress_fn), reinterpret_cast<long>(compress_fn));
    auto big = pattern(1024 * 1024, 7);
    ASSERT_EQ(0, add("BIG.BIN", big, "c"));
    tfshdr* h = mon_tfsstat("BIG.BIN");
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(tfs::kFlagCompressed, tfs::flags(h));
    EXPECT_EQ(big.size(), tfs::unpacked_size(h));
    EXPECT_LT(tfs::size(h), big.size());
    EXPECT_EQ(big, content("BIG.BIN"));

    // The stored bytes are a plain zlib stream.
    std::string stored = dir_ + "/stored.z", plain = dir_ + "/plain.bin";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before python3 opens it.
    std::ofstream(stored, std::ios::binary).write(reinterpret_cast<const char*>(tfs::data(h)), tfs::size(h));
    std::ofstream(plain, std::ios::binary).write(reinterpret_cast<const char*>(big.data()), long(big.size()));
    std::string cmd =
        "python3 -c \"import zlib,sys; a=open(sys.argv[1],'rb').read(); b=open(sys.argv[2],'rb').read();"
        " sys.exit(0 if zlib.decompress(a)==b else 1)\" " +
        stored + " " + plain;
    EXPECT_EQ(0, std::system(cmd.c_str()));
}

TEST_F(Tfs, DeadSpaceReturnsAfterCleanupRestart) {
    auto a = pattern(10000, 1);
    ASSERT_EQ(0, add("F", a));
    long free1 = mon_tfsctrl(mon::kCtrlFree, 0, 0);
    ASSERT_EQ(0, add("F", a));
    ASSERT_EQ(0, add("F", a));
    long dead = mon_tfsctrl(mon::kCtrlDead, 0, 0);
    // Two replaced copies of 10000 bytes each are dead by now; record headers may add to that.
    EXPECT_GE(dead, 20000);
    EXPECT_LT(mon_tfsctrl(mon::kCtrlFree, 0, 0), free1);
    EXPECT_EQ(3, mon_tfsctrl(mon::kCtrlFill, reinterpret_cast<long>("//SF/"), 0));

    restart();  // no clean-up asked: the dead space stays
    EXPECT_EQ(dead, mon_tfsctrl(mon::kCtrlDead, 0, 0));
    // Asks the next restart for a clean-up. Free space must then be back at its value after the
    // first copy, and the request bit must be gone, so that a later restart does not clean again.
    reg_write8(mon::kRestartReasonReg, mon::kReasonCleanFlash);
    restart();
    EXPECT_EQ(0, mon_tfsctrl(mon::kCtrlDead, 0, 0));
    EXPECT_EQ(free1, mon_tfsctrl(mon::kCtrlFree, 0, 0));
    EXPECT_EQ(a, content("F"));
    EXPECT_EQ(0, reg_read8(mon::kRestartReasonReg) & mon::kReasonCleanFlash);
}

TEST_F(Tfs, VolatileFilesVanishAtRestart) {
    auto a = pattern(500, 1);
    long vfree = mon_tfsctrl(mon::kCtrlVolFree, 0, 0);
    ASSERT_EQ(0, add("VOLATILE\\M1", a, "v"));
    ASSERT_EQ(0, add("KEPT", a));
    EXPECT_EQ(1, mon_tfsctrl(mon::kCtrlVolCount, 0, 0));
    EXPECT_LT(mon_tfsctrl(mon::kCtrlVolFree, 0, 0), vfree);
    EXPECT_EQ(a, content("VOLATILE\\M1"));
    // The volatile file was added first but is walked last, after the one in flash.
    EXPECT_EQ((std::vector<std::string>{"KEPT", "VOLATILE\\M1"}), walk());
    restart();
    EXPECT_EQ(nullptr, mon_tfsstat("VOLATILE\\M1"));
    EXPECT_EQ(0, mon_tfsctrl(mon::kCtrlVolCount, 0, 0));
    EXPECT_EQ(a, content("KEPT"));
}

TEST_F(Tfs, ModificationTimeFromInstalledSource) {
    // The unary plus turns the lambda into a plain function pointer, which the cast to long needs.
    mon_tfsctrl(mon::kCtrlTime, reinterpret_cast<long>(+[]() -> unsigned long { return 0x12345678; }), 0);
    auto a = pattern(5, 1);
    ASSERT_EQ(0, add("T", a));
    EXPECT_EQ(0x12345678u, tfs::mod_time(mon_tfsstat("T")));
}

// A writer killed at any point of an add or an in-place write leaves the
// old file or the new one, never a damaged store.
TEST_F(Tfs, KilledWriterLeavesOldOrNewFile) {
    auto old_a = pattern(20000, 1), new_a = pattern(9000, 2), other = pattern(3000, 3);
    ASSERT_EQ(0, add("A", old_a));
    ASSERT_EQ(0, add("OTHER", other));
    ASSERT_EQ(0, mon_tfsadd("LOG", "", "i", nullptr, 64));
    const unsigned char rec[] = "0123456789abcdef";
    int crashes = 0;
    // `n` sets the flash write at which the child dies. Once it exceeds what the operation needs,
    // the child finishes and exits with 0.
    for (long n = 1; n < 40; n++) {
        for (int op = 0; op < 2; op++) {
            // Flushed before the fork, so the child holds no copy of pending output that it could
            // print again.
            std::fflush(nullptr);
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                sim::monitor::crash_after_flash_writes(n);
                int st = op == 0 ? add("A", new_a) : mon_tfsipmod("LOG", rec, 0, 16);
                // _exit keeps the child from running the parent's exit handlers and the rest of
                // the test.
                _exit(st == 0 ? 0 : 1);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            // Status 86 marks the simulated crash; a call that returned an error gives 1 and fails
            // the test below.
            bool crashed = WEXITSTATUS(status) == 86;
            if (!crashed) {
                ASSERT_EQ(0, WEXITSTATUS(status));
            }
            crashes += crashed;
            sim::monitor::power_off();
            start();
            EXPECT_EQ(other, content("OTHER")) << n;
            if (op == 0) {
                auto got = content("A");
                EXPECT_TRUE(got == old_a || got == new_a) << "write " << n;
                if (!crashed) {
                    EXPECT_EQ(new_a, got);
                }
                // Puts the 20000-byte version back, so the next round again starts from the old
                // file.
                ASSERT_EQ(0, add("A", old_a));
            } else {
                auto got = content("LOG");
                // The 16 bytes must be there together or not at all; a partly written record
                // matches neither vector.
                std::vector<uint8_t> blank(64, 0xFF), written = blank;
                std::memcpy(written.data(), rec, 16);
                EXPECT_TRUE(got == blank || got == written) << "write " << n;
                // A LOG that kept the record would pass the next round whatever the write did, so
                // it is made blank again.
                ASSERT_EQ(0, mon_tfsunlink("LOG"));
                ASSERT_EQ(0, mon_tfsadd("LOG", "", "i", nullptr, 64));
            }
            // Only the number of files is compared, since A and LOG are written anew in turn and
            // change places in the walk.
            EXPECT_EQ((std::vector<std::string>{"OTHER", "A", "LOG"}).size(), walk().size());
        }
    }
    // Without enough real crashes, the checks above would only have seen writes that finished.
    EXPECT_GT(crashes, 5);
}

}  // namespace
