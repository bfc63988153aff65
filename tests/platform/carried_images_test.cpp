#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fpga_model.h"
#include "hw/iic.h"
#include "hw/tfs_header.h"
#include "platform/carried_images.h"
#include "platform/monitor.h"
#include "platform/tfs_compression.h"
#include "sim_bus.h"
#include "sim_clock_generator.h"
#include "sim_iic.h"
#include "sim_iic_bus.h"
#include "support/board_build.h"
#include "support/monitor_fixture.h"

namespace {

class Carried : public montest::Monitor {
protected:
    void SetUp() override {
        flash_bytes_ = 8u * 1024u * 1024u;
        montest::Monitor::SetUp();
        ResetCompressionStreams();
        sim::fpga::install();
        sim::monitor::set_fpga_loader(sim::fpga::program);
        // The video logic switches the input's clock generator.
        sim::bus_map(hw::iic::kBase, sim::IicController::kWindow, &iic_);
        bus_.attach(hw::iic::device_address(hw::iic::kClockGenerator), &clock_);
    }
    void TearDown() override {
        sim::bus_unmap(&iic_);
        sim::monitor::set_fpga_loader(nullptr);
        sim::fpga::uninstall();
        montest::Monitor::TearDown();
    }
    static uint32_t flash_size(const char* name) {
        tfshdr* h = mon_tfsstat(name);
        return h ? tfs::size(h) : 0;
    }
    sim::IicBus bus_;
    sim::IicController iic_{bus_};
    sim::ClockGenerator clock_;
};

TEST_F(Carried, BootMonitorIsStoredOnlyForMonitorsBuiltBeforeTheCarriedOne) {
    struct Case {
        const char* version;
        long day;
        int stored;
    };
    const Case cases[] = {
        {"Oct  9 2007 10:00:00", 2843, 1},
        {"Oct 10 2007 10:00:00", 2844, 0},
        {"Dec 31 2006", 2562, 1},
        {"Jan  1 2008", 2921, 0},
        {"Foo  1 2006", -1, 0},  // no month: no update
    };
    for (const Case& c : cases) {
        mon_tfsunlink("QB20094.BIN");
        sim::monitor::set_version(c.version);
        EXPECT_EQ(c.day, monitor_build_day(c.version)) << c.version;
        EXPECT_EQ(c.stored, program_bootloader()) << c.version;
        EXPECT_EQ(c.stored ? 262144u : 0u, flash_size("QB20094.BIN")) << c.version;
    }
    // The stored image is identical: a monitor that did not take it must not
    // cause a second restart.
    sim::monitor::set_version("Oct  9 2007");
    mon_tfsunlink("QB20094.BIN");
    ASSERT_EQ(1, program_bootloader());
    EXPECT_EQ(0, program_bootloader());
}

TEST_F(Carried, LogicIsReplacedBelowItsRevisionAndAnswersOnlyWhenProgrammed) {
    auto store = [](const char* name, unsigned rev, size_t size) {
        std::vector<uint8_t> img = sim::fpga::make_image(rev, name, size);
        ASSERT_EQ(0, mon_tfsadd(name, nullptr, nullptr, img.data(), int(img.size())));
    };
    // No flash file: the carried image is stored and programmed.
    EXPECT_EQ(1, get_logic("QB20145.RBF"));
    EXPECT_EQ(444027u, flash_size("QB20145.RBF"));
    EXPECT_EQ(4, sim::fpga::revision() & 0xF);
    EXPECT_EQ(2, gbyZ5Revision);
    // An old revision is replaced.
    store("QB20110.RBF", 3, 1000);
    EXPECT_EQ(1, get_logic("QB20110.RBF"));
    EXPECT_EQ(444027u, flash_size("QB20110.RBF"));
    EXPECT_EQ(10, sim::fpga::revision() & 0xF);
    // A current revision is kept.
    store("QB20126.RBF", 5, 1000);
    EXPECT_TRUE(clock_.writes().empty());
    EXPECT_EQ(1, get_logic("QB20126.RBF"));
    EXPECT_EQ(1000u, flash_size("QB20126.RBF"));
    EXPECT_EQ(clock_.reg(2), 0x11) << "the video logic sets the clock generator's first mode";
    EXPECT_EQ(clock_.reg(6), 0x02);
    // Neither carried nor in flash; in flash but not accepted by the FPGA.
    EXPECT_EQ(0, get_logic("OTHER.RBF"));
    const unsigned char junk[] = "not logic";
    ASSERT_EQ(0, mon_tfsadd("JUNK.RBF", nullptr, nullptr, junk, sizeof junk));
    EXPECT_EQ(0, get_logic("JUNK.RBF"));
    // A carried name whose replacement cannot be stored (flash full) and no
    // earlier programming: 0.
    mon_tfsunlink("QB20145.RBF");
    std::vector<uint8_t> fill(7u * 1024u * 1024u, 1);
    ASSERT_EQ(0, mon_tfsadd("FILL.BIN", nullptr, nullptr, fill.data(), int(fill.size())));
    EXPECT_EQ(0, get_logic("QB20145.RBF"));
}

std::vector<uint8_t> sample(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 7;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        v[i] = uint8_t((i % 3 == 0) ? (x >> 24) : (i / 97));
    }
    return v;
}

TEST_F(Carried, CompressedFileReadsBackAndInflatesWithPython) {
    SIGNFW_SKIP_IN_BOARD_BUILD("python3");
    program_bootloader();  // installs the routines
    std::vector<uint8_t> data = sample(1u << 20);
    ASSERT_EQ(0, mon_tfsadd("BIG.BIN", nullptr, "c", data.data(), int(data.size())));
    tfshdr* h = mon_tfsstat("BIG.BIN");
    ASSERT_NE(nullptr, h);
    EXPECT_LT(tfs::size(h), data.size());
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(int(data.size()), mon_tfsopen("BIG.BIN", long(back.size()), back.data()));
    EXPECT_EQ(data, back);

    std::string packed = dir_ + "/packed.bin", plain = dir_ + "/plain.bin";
    std::ofstream(packed, std::ios::binary).write(reinterpret_cast<const char*>(tfs::data(h)), tfs::size(h));
    std::ofstream(plain, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
    std::string cmd =
        "python3 -c \"import sys,zlib; a=open(sys.argv[1],'rb').read(); b=open(sys.argv[2],'rb').read();"
        " sys.exit(0 if zlib.decompress(a)==b else 1)\" " +
        packed + " " + plain;
    EXPECT_EQ(0, std::system(cmd.c_str()));
}

TEST_F(Carried, StreamsSurviveCallsThatProduceNothing) {
    std::vector<uint8_t> data = sample(200000);
    std::vector<uint8_t> packed(kCompressRoom(int(data.size())) + 64 * 1024);
    size_t total = 0;
    // Tiny first chunks produce no output yet; the stream must go on.
    int got = Compress(data.data(), 1, packed.data(), 0);
    ASSERT_GE(got, 0);
    total += size_t(got);
    got = Compress(data.data() + 1, 0, packed.data() + total, 0);
    ASSERT_GE(got, 0);
    total += size_t(got);
    got = Compress(data.data() + 1, 2, packed.data() + total, 0);
    ASSERT_GE(got, 0);
    total += size_t(got);
    got = Compress(data.data() + 3, int(data.size() - 3), packed.data() + total, 1);
    ASSERT_GT(got, 0);
    total += size_t(got);
    std::vector<uint8_t> out(data.size());
    uLongf n = out.size();
    ASSERT_EQ(Z_OK, uncompress(out.data(), &n, packed.data(), total));
    EXPECT_EQ(data, out);

    // Inflate in one-byte pieces, with an empty call that touches nothing.
    std::vector<uint8_t> back(data.size() + kDecompressRoom(1));
    size_t produced = 0;
    EXPECT_EQ(0, Decompress(nullptr, 0, back.data()));
    for (size_t i = 0; i < total; i++) {
        int d = Decompress(packed.data() + i, 1, back.data() + produced);
        ASSERT_GE(d, 0) << i;
        produced += size_t(d);
    }
    ASSERT_EQ(data.size(), produced);
    back.resize(produced);
    EXPECT_EQ(data, back);
    // A broken stream ends in an error and the next stream starts afresh.
    const unsigned char bad[] = {0x78, 0x01, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(-1, Decompress(bad, sizeof bad, back.data()));
    int d = Decompress(packed.data(), int(total), back.data());
    EXPECT_EQ(int(data.size()), d);
}

// The monitor feeds 64 KiB pieces and ends with a short last one, which
// must give out everything the stream held back.
TEST_F(Carried, LastSmallCallFlushesWhatLargeCallsHeldBack) {
    std::vector<uint8_t> data(200000);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t('a' + (i * 7 + i / 13) % 8);
    std::vector<uint8_t> packed(data.size() + data.size() / 8 + kCompressRoom(65536));
    size_t total = 0;
    for (size_t off = 0; off < data.size(); off += 65536) {
        int n = int(std::min<size_t>(65536, data.size() - off));
        int got = Compress(data.data() + off, n, packed.data() + total, off + size_t(n) >= data.size());
        ASSERT_GE(got, 0) << off;
        total += size_t(got);
    }
    ASSERT_LE(total, data.size() + data.size() / 8 + 1024);
    std::vector<uint8_t> out(data.size());
    uLongf n = out.size();
    ASSERT_EQ(Z_OK, uncompress(out.data(), &n, packed.data(), total));
    EXPECT_EQ(data, out);
}

// A reader that stops in the middle of a stream ends it with a negative
// length; the next stream then starts afresh. Without a stream open the call
// changes nothing.
TEST_F(Carried, NegativeLengthEndsTheOpenStream) {
    std::vector<uint8_t> data = sample(100000);
    std::vector<uint8_t> packed(kCompressRoom(int(data.size())));
    int total = Compress(data.data(), 5000, packed.data(), 0);
    ASSERT_GE(total, 0);
    EXPECT_EQ(-1, Compress(nullptr, -1, nullptr, 0));  // drops the half-done stream
    total = Compress(data.data(), int(data.size()), packed.data(), 1);
    ASSERT_GT(total, 0);
    std::vector<uint8_t> back(data.size() + kDecompressRoom(1000));
    ASSERT_GT(Decompress(packed.data(), 1000, back.data()), 0);
    EXPECT_EQ(-1, Decompress(nullptr, -1, nullptr));
    EXPECT_EQ(-1, Decompress(nullptr, -1, nullptr));
    EXPECT_EQ(int(data.size()), Decompress(packed.data(), total, back.data()));
    back.resize(data.size());
    EXPECT_EQ(data, back);
}

}  // namespace
