// Damaged and corrupt flash images: what power-on reports, what reads and
// writes do with them, and that nothing reaches outside the image.
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "hw/monitor.h"
#include "hw/tfs_header.h"
#include "platform/tfs_compression.h"
#include "sim_tfs_image.h"
#include "support/monitor_fixture.h"

namespace {

std::vector<uint8_t> pattern(size_t n, unsigned seed) {
    std::mt19937 r(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t('a' + r() % 8);
    return v;
}

int add(const char* name, const std::vector<uint8_t>& v, const char* flags = "") {
    return mon_tfsadd(name, "", flags, v.data(), int(v.size()));
}

// Status and content of mon_tfsopen.
struct Read {
    int status;
    std::vector<uint8_t> content;
};
Read open(const char* name) {
    constexpr long max = 1L << 22;
    Read r{0, std::vector<uint8_t>(size_t(max))};
    r.status = mon_tfsopen(name, max, r.content.data());
    r.content.resize(r.status > 0 ? size_t(r.status) : 0);
    return r;
}

std::vector<std::string> walk() {
    std::vector<std::string> names;
    for (tfshdr* h = mon_tfsnext(nullptr); h; h = mon_tfsnext(h)) names.push_back(tfs::name(h));
    return names;
}

// Start of the n-th record (0 = the first) of an image.
uint32_t record_at(const std::vector<uint8_t>& img, int n) {
    uint32_t off = 0;
    for (int i = 0; i < n; i++) off += tfs::kHeaderBytes + ((bo::get_be32(img.data() + off + tfs::kOffSize) + 3) & ~3u);
    return off;
}

class Damage : public montest::Monitor {
protected:
    // The firmware's compression routines, installed again at every power-on.
    void start_packed() {
        start();
        if (pack_) mon_tfsctrl(mon::kCtrlPack, reinterpret_cast<long>(&Decompress), reinterpret_cast<long>(&Compress));
    }
    void use_pack() {
        pack_ = true;
        ResetCompressionStreams();
        mon_tfsctrl(mon::kCtrlPack, reinterpret_cast<long>(&Decompress), reinterpret_cast<long>(&Compress));
    }
    void TearDown() override {
        ResetCompressionStreams();
        montest::Monitor::TearDown();
    }
    bool pack_ = false;
    std::string image_path() const { return dir_ + "/tfs.img"; }
    std::vector<uint8_t> image() const {
        std::ifstream f(image_path(), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }
    void put_image(const std::vector<uint8_t>& v) const {
        std::ofstream(image_path(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(v.data()), long(v.size()));
    }
    // Power off, change the image on disk, power on with a fresh console.
    template <class Edit>
    void edit_and_restart(Edit edit) {
        sim::monitor::power_off();
        std::vector<uint8_t> v = image();
        edit(v);
        put_image(v);
        console_.clear();
        start_packed();
    }
    void fresh_flash() {
        sim::monitor::power_off();
        std::remove(image_path().c_str());
        console_.clear();
        start_packed();
    }
};

// The item 1 demonstration: one flipped byte anywhere in a file is named at
// power-on, and the file no longer reads.
TEST_F(Damage, FlippedByteIsNamedAtPowerOnAndTheFileNoLongerReads) {
    const std::string a_damaged = "flash file A.TXT is damaged: reads of it fail\n";
    struct Case {
        const char* what;
        unsigned at;  // in the first record, A.TXT
        uint8_t flip;
        std::string console;
        bool a_listed, b_listed;
    } cases[] = {
        {"content", tfs::kHeaderBytes + 10, 0x01, a_damaged, true, true},
        {"last content byte", tfs::kHeaderBytes + 999, 0x80, a_damaged, true, true},
        {"flags", tfs::kOffFlags + 3, 0x01, a_damaged, true, true},
        {"modification time", tfs::kOffModTime, 0x10, a_damaged, true, true},
        {"info", tfs::kOffInfo + 1, 0x20, a_damaged, true, true},
        {"unpacked size", tfs::kOffUnpacked + 3, 0x04, a_damaged, true, true},
        {"format", tfs::kOffFormat + 1, 0xA5, a_damaged, true, true},
        {"name", tfs::kOffName, 0x01, "flash file @.TXT is damaged: reads of it fail\n", false, true},
        {"deletion mark", tfs::kOffDeleted + 2, 0x40,
         "flash record at 0x0 has a damaged deletion mark: taken as deleted\n", false, true},
        {"size", tfs::kOffSize, 0x80, "flash damaged at 0x0: no files are read after it, the rest is taken as free\n",
         false, false},
    };
    const auto a = pattern(1000, 1), b = pattern(300, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_flash();
        ASSERT_EQ(0, add("A.TXT", a));
        ASSERT_EQ(0, add("B.TXT", b));
        edit_and_restart([&](std::vector<uint8_t>& img) { img[c.at] ^= c.flip; });
        EXPECT_EQ(c.console, console_);
        EXPECT_EQ(c.a_listed, mon_tfsstat("A.TXT") != nullptr);
        if (c.a_listed) {
            EXPECT_EQ(mon::kTfsDamaged, open("A.TXT").status);
        }
        if (c.b_listed) {
            EXPECT_EQ(b, open("B.TXT").content);
        } else {
            EXPECT_EQ(nullptr, mon_tfsstat("B.TXT"));
        }

        // A new copy replaces the damaged one and the next power-on is quiet
        // about A.TXT.
        ASSERT_EQ(0, add("A.TXT", a));
        EXPECT_EQ(a, open("A.TXT").content);
        sim::monitor::power_off();
        console_.clear();
        start();
        EXPECT_EQ(std::string::npos, console_.find("A.TXT")) << console_;
        EXPECT_EQ(a, open("A.TXT").content);
    }
}

TEST_F(Damage, InPlaceFileKeepsItsChecksumAcrossAppends) {
    ASSERT_EQ(0, mon_tfsadd("LOG.XML", "", "i", nullptr, 64));
    const unsigned char rec[] = "<entry/>";
    for (int i = 0; i < 4; i++) ASSERT_EQ(0, mon_tfsipmod("LOG.XML", rec, -1, 8));
    ASSERT_EQ(0, mon_tfsipmod("LOG.XML", rec, 1, 2));
    sim::monitor::power_off();
    console_.clear();
    start();
    EXPECT_EQ("", console_);
    Read r = open("LOG.XML");
    ASSERT_EQ(64, r.status);
    EXPECT_EQ("<<etry/><entry/>", std::string(r.content.begin(), r.content.begin() + 16));

    edit_and_restart([](std::vector<uint8_t>& img) { img[tfs::kHeaderBytes + 3] ^= 0x02; });
    EXPECT_EQ("flash file LOG.XML is damaged: reads of it fail\n", console_);
    EXPECT_EQ(mon::kTfsDamaged, open("LOG.XML").status);
    // Writing on would hide the damage behind a fresh checksum.
    EXPECT_EQ(mon::kTfsDamaged, mon_tfsipmod("LOG.XML", rec, -1, 8));
}

// Images written before headers had a checksum: their files still read, and
// only their content is checked (not for in-place files, whose checksum was
// of the bytes first written).
TEST_F(Damage, FilesOfTheOldFormatStillRead) {
    const auto a = pattern(500, 1), b = pattern(40, 2);
    ASSERT_EQ(0, add("A.TXT", a));
    ASSERT_EQ(0, add("B.TXT", b));
    ASSERT_EQ(0, mon_tfsadd("LOG.XML", "", "i", nullptr, 32));
    const unsigned char rec[] = "12345678";
    ASSERT_EQ(0, mon_tfsipmod("LOG.XML", rec, -1, 8));
    edit_and_restart([](std::vector<uint8_t>& img) {
        for (int n = 0; n < 3; n++) {
            uint8_t* h = img.data() + record_at(img, n);
            bo::put_be16(h + tfs::kOffFormat, tfs::kFormatPlain);
            std::fill(h + tfs::kOffHdrCrc, h + tfs::kOffHdrCrc + 4, 0xFF);
        }
        // The old in-place checksum: of the blank file.
        std::vector<uint8_t> blank(32, 0xFF);
        bo::put_be32(img.data() + record_at(img, 2) + tfs::kOffDataCrc, uint32_t(crc32(0, blank.data(), 32)));
        img[record_at(img, 1) + tfs::kHeaderBytes] ^= 0x01;  // B.TXT's content
    });
    EXPECT_EQ("flash file B.TXT is damaged: reads of it fail\n", console_);
    EXPECT_EQ(a, open("A.TXT").content);
    EXPECT_EQ(mon::kTfsDamaged, open("B.TXT").status);
    Read log = open("LOG.XML");
    ASSERT_EQ(32, log.status);
    EXPECT_EQ("12345678", std::string(log.content.begin(), log.content.begin() + 8));
    EXPECT_EQ(0, mon_tfsipmod("LOG.XML", rec, -1, 8));
}

// Corrupt sizes and names, as a fuzzer made them: power-on ends, every file
// listed lies inside the image, nothing is read or written past it.
TEST_F(Damage, CorruptSizesAndNamesStayInsideTheImage) {
    use_pack();
    const auto a = pattern(1000, 1), z = pattern(20000, 3);
    auto build = [&] {
        fresh_flash();
        ASSERT_EQ(0, add("A.TXT", a));
        ASSERT_EQ(0, mon_tfsadd("LOG.XML", "", "i", nullptr, 100));
        ASSERT_EQ(0, add("Z.BIN", z, "c"));
    };
    const size_t image_bytes = image().size();
    auto plain_header = [](uint8_t* h) { bo::put_be16(h + tfs::kOffFormat, tfs::kFormatPlain); };
    const unsigned char rec[] = "0123456789";

    // A size that wrapped the record length to nothing.
    build();
    edit_and_restart([](std::vector<uint8_t>& img) { bo::put_be32(img.data() + tfs::kOffSize, 0xFFFFFF00u); });
    EXPECT_EQ("flash damaged at 0x0: no files are read after it, the rest is taken as free\n", console_);
    EXPECT_TRUE(walk().empty());
    ASSERT_EQ(0, add("NEW", a));
    EXPECT_EQ(a, open("NEW").content);

    // LOG.XML reaching past the end of the image is not taken in.
    build();
    edit_and_restart([&](std::vector<uint8_t>& img) {
        uint8_t* h = img.data() + record_at(img, 1);
        bo::put_be32(h + tfs::kOffSize, uint32_t(img.size() - record_at(img, 1)));
    });
    EXPECT_EQ((std::vector<std::string>{"A.TXT"}), walk());
    EXPECT_EQ(mon::kTfsNoFile, mon_tfsipmod("LOG.XML", rec, -1, 10));

    // An old-format LOG.XML (no header checksum) with a fill far past its
    // size: appends find no room, writes stay inside the file.
    build();
    edit_and_restart([&](std::vector<uint8_t>& img) {
        uint8_t* h = img.data() + record_at(img, 1);
        plain_header(h);
        bo::put_be32(h + tfs::kOffFill, 0xFFFFFFF0u);
    });
    EXPECT_EQ(mon::kTfsNoRoom, mon_tfsipmod("LOG.XML", rec, -1, 10));
    EXPECT_EQ(mon::kTfsNoRoom, mon_tfsipmod("LOG.XML", rec, 95, 10));
    EXPECT_EQ(0, mon_tfsipmod("LOG.XML", rec, 90, 10));
    EXPECT_EQ(z, open("Z.BIN").content);

    // An old-format compressed file claiming more than its stream can hold.
    build();
    edit_and_restart([&](std::vector<uint8_t>& img) {
        uint8_t* h = img.data() + record_at(img, 2);
        plain_header(h);
        bo::put_be32(h + tfs::kOffUnpacked, 0xFFFFFFFFu);
    });
    EXPECT_EQ("flash file Z.BIN is damaged: reads of it fail\n", console_);
    std::vector<uint8_t> small(16);
    EXPECT_EQ(mon::kTfsDamaged, mon_tfsopen("Z.BIN", 0x7FFFFFFF, small.data()));
    EXPECT_EQ(image_bytes, image().size());

    // The last record's name and everything after it without a zero, up to
    // the end of the image.
    sim::monitor::power_off();
    std::vector<uint8_t> img(tfs::kHeaderBytes, 0xFF);
    bo::put_be16(img.data() + tfs::kOffHdrSize, uint16_t(tfs::kHeaderBytes));
    bo::put_be32(img.data() + tfs::kOffSize, 0);
    std::fill(img.begin() + tfs::kOffName, img.end(), 'N');
    put_image(img);
    console_.clear();
    start();
    EXPECT_EQ("flash record at 0x0 has no readable name: left out, dropped at the next clean-up\n", console_);
    EXPECT_TRUE(walk().empty());
    EXPECT_EQ(nullptr, mon_tfsstat(std::string(tfs::kNameBytes - 1, 'N').c_str()));
}

TEST_F(Damage, CompressedReadStoppedEarlyLeavesNoStreamOpen) {
    use_pack();
    const auto good = pattern(200000, 1), other = pattern(200000, 2);
    ASSERT_EQ(0, add("GOOD.BIN", good, "c")) << console_;
    ASSERT_EQ(0, add("SHORT.BIN", other, "c"));
    // SHORT.BIN claims less than its stream holds: its read stops after
    // the first piece.
    edit_and_restart([](std::vector<uint8_t>& img) {
        uint8_t* h = img.data() + record_at(img, 1);
        bo::put_be16(h + tfs::kOffFormat, tfs::kFormatPlain);
        bo::put_be32(h + tfs::kOffUnpacked, 10);
    });
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(mon::kTfsTooBig, open("SHORT.BIN").status);
        EXPECT_EQ(good, open("GOOD.BIN").content) << i;
    }
}

// The loader on a byte buffer, as a fuzz target runs it: a good image reads
// whole, and mutated copies of it neither crash nor reach outside the buffer
// (this test matters most under the sanitizers).
TEST_F(Damage, LoaderOnAByteBufferSurvivesMutatedImages) {
    flash_bytes_ = 64 * 1024;
    use_pack();
    fresh_flash();
    ASSERT_EQ(0, add("A.TXT", pattern(3000, 1)));
    ASSERT_EQ(0, add("Z.BIN", pattern(9000, 2), "c"));
    ASSERT_EQ(0, mon_tfsadd("LOG.XML", "", "i", nullptr, 200));
    ASSERT_EQ(0, add("A.TXT", pattern(100, 3)));  // leaves a dead record
    sim::monitor::power_off();
    const std::vector<uint8_t> img = image();
    ASSERT_EQ(64u * 1024u, img.size());

    sim::monitor::ImageScan s = sim::monitor::scan_image(img.data(), img.size(), &Decompress);
    EXPECT_TRUE(s.damage.empty());
    EXPECT_EQ((std::vector<std::string>{"Z.BIN", "LOG.XML", "A.TXT"}), s.files);
    EXPECT_EQ(3, s.readable);
    EXPECT_TRUE(sim::monitor::scan_image(nullptr, 0).files.empty());

    std::mt19937 r(7);
    int damaged = 0;
    for (int i = 0; i < 300; i++) {
        std::vector<uint8_t> m = img;
        size_t used = record_at(img, 4) + 64;
        for (int k = 0; k < 1 + int(r() % 4); k++) m[r() % used] = uint8_t(r());
        // Some mutations also cut the image short.
        if (i % 5 == 0) m.resize(r() % m.size());
        sim::monitor::ImageScan t = sim::monitor::scan_image(m.data(), m.size(), &Decompress);
        damaged += !t.damage.empty();
        EXPECT_LE(t.readable, int(t.files.size()));
    }
    EXPECT_GT(damaged, 150);
    start();
}

}  // namespace
