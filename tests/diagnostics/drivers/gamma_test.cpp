// The gamma table against the board's display link: what the link control
// and the gamma data port took, for computed tables and for files in flash.
#include "diagnostics/drivers/gamma.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hw/display_link.h"
#include "hw/ebc.h"
#include "hw/regs.h"
#include "platform/monitor.h"
#include "sim_board.h"
#include "support/monitor_fixture.h"

namespace dk = hw::display_link;

namespace {

// Puts a simulated board behind the monitor console, so a test can run a gamma load and then read
// what the display link received. SetUp makes the link reachable through bank 6; the helpers build
// record files and store them in flash. GoogleTest builds a new fixture for each test, so the
// recorded link controls start empty and pile up only within one test.
class Gamma : public montest::Monitor {
protected:
    void SetUp() override {
        montest::Monitor::SetUp();
        // The bank registers are reached indirectly: the address write selects the register that
        // the next data write fills, so each pair must stay together and in this order.
        dcr_write(hw::ebc::kConfigAddress, hw::ebc::kBank6Config);
        dcr_write(hw::ebc::kConfigData, hw::ebc::kBank6ConfigDisplayLink);
        dcr_write(hw::ebc::kConfigAddress, hw::ebc::kBank6Access);
        dcr_write(hw::ebc::kConfigData, hw::ebc::kBank6AccessDisplayLink);
    }
    void store(const char* name, const std::string& text) {
        // Removes a file an earlier case may have left under this name. The result is ignored
        // because the name is usually absent.
        mon_tfsunlink(name);
        ASSERT_EQ(0, mon_tfsadd(name, nullptr, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                                int(text.size())));
    }
    // A record: count, address and type, then the data bytes, and its checksum.
    static std::string record(unsigned type, const std::vector<uint8_t>& data, unsigned address = 0) {
        std::vector<uint8_t> bytes = {uint8_t(data.size()), uint8_t(address >> 8), uint8_t(address), uint8_t(type)};
        bytes.insert(bytes.end(), data.begin(), data.end());
        // Subtracting each byte leaves the two's complement of their sum, so all bytes plus the
        // checksum add up to 0 modulo 256. For 02 00 00 00 00 FF the sum is 0x101 and the checksum
        // 0xFF.
        uint8_t sum = 0;
        std::string out = ":";
        char two[3];
        for (uint8_t b : bytes) {
            std::snprintf(two, sizeof two, "%02X", b);
            out += two;
            sum = uint8_t(sum - b);
        }
        std::snprintf(two, sizeof two, "%02X", sum);
        return out + two + "\r\n";
    }
    static std::string value_line(uint16_t v, unsigned address) {
        // One 16-bit table value per record, high byte first. Callers pass the entry's index as
        // address, not a byte offset.
        return record(0, {uint8_t(v >> 8), uint8_t(v)}, address);
    }
    sim::DisplayLink& link() { return board_.display_link(); }
    sim::Board board_;
};

TEST_F(Gamma, ComputedTables) {
    // Both ends of the accepted range, 0 and 4, are covered. Gamma 1 is a straight line of slope
    // 65535 / 255 = 257; gamma 0 gives full scale even at entry 0; for 2.2, (128 / 255)^2.2 *
    // 65535 is about 14386.
    struct Case {
        float gamma;
        unsigned at;
        uint32_t value;
    } cases[] = {{1.0f, 1, 257},     {1.0f, 255, 65535}, {0.0f, 0, 65535},  {0.0f, 200, 65535},
                 {2.2f, 128, 14386}, {2.2f, 0, 0},       {4.0f, 255, 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gamma);
        EXPECT_EQ(CGamma().SendGammaTableArray(c.gamma, 0), 0);
        // Still 256 after later loads, so a new load replaces the table instead of appending to
        // it.
        ASSERT_EQ(link().gamma_table().size(), 256u);
        EXPECT_EQ(link().gamma_table()[c.at], c.value);
        EXPECT_EQ(link().link_controls().back(), dk::kLinkLoadEnd);
    }
    CGamma().SendGammaTableArray(1.0f, 0);
    for (unsigned i = 0; i < 256; i++) EXPECT_EQ(link().gamma_table()[i], i * 257) << i;
    // Each load is opened and closed: 7 cases and the last.
    std::vector<uint32_t> controls;
    for (int i = 0; i < 8; i++) controls.insert(controls.end(), {dk::kLinkGammaLoadStart, dk::kLinkLoadEnd});
    EXPECT_EQ(link().link_controls(), controls);
}

TEST_F(Gamma, OutOfRangeGammaWritesNothing) {
    float above = std::nextafter(4.0f, 5.0f);
    // Negative zero compares equal to the accepted 0.0, and NAN fails every ordered comparison, so
    // a plain range check would miss both. The nextafter value is the smallest float above 4.
    for (float g : {-0.0f, -1.0f, above, 100.0f, NAN}) {
        SCOPED_TRACE(g);
        console_.clear();
        EXPECT_EQ(CGamma().SendGammaTableArray(g, 1), CGamma::kInvalidGamma);
        EXPECT_EQ(console_, "Invalid Gamma Value\n\r");
    }
    // A refused gamma must be caught before the load is opened, or a start control would show
    // here.
    EXPECT_TRUE(link().link_controls().empty());
    console_.clear();
    EXPECT_EQ(CGamma().SendGammaTableArray(2.5f, 2), 0);
    EXPECT_EQ(console_, "Gamma:2\n\r") << "the format rounds to even";
}

TEST_F(Gamma, FileOfValuesEndsAtItsEofRecord) {
    // A type 5 record also carries two data bytes, but they must not become a table entry: the
    // table below still has 256 entries, ending in 255 * 100.
    std::string text = record(5, {0x47, 0x41});
    for (unsigned i = 0; i < 256; i++) text += value_line(uint16_t(i * 100), i);
    text += record(1, {});
    store("GAMMA.HEX", text);
    EXPECT_EQ(CGamma().SendGammaTableFile("GAMMA.HEX", 1), CGamma::kFileDone);
    ASSERT_EQ(link().gamma_table().size(), 256u);
    EXPECT_EQ(link().gamma_table()[255], 25500u);
    EXPECT_EQ(link().link_controls(), (std::vector<uint32_t>{dk::kLinkGammaLoadStart, dk::kLinkLoadEnd}));
    EXPECT_EQ(link().gamma_loads(), 1u);
    EXPECT_EQ(console_, "");
}

// Each failure closes the load it opened, keeps what came before it, and
// says why.
TEST_F(Gamma, BadFilesAreErrorsThatCloseTheLoad) {
    std::string good = value_line(0x1234, 0) + value_line(0x5678, 1);
    std::string bad_sum = value_line(0x9ABC, 2);
    // Skips back over the line end to the checksum's last digit. A6 becomes A7, still valid
    // hexadecimal, so only the sum is wrong.
    bad_sum[bad_sum.size() - 3] ^= 1;
    std::string wrap_eof = record(1, {});
    // Each text starts with two good records. DIGIT's checksum would fit if XY were 12, so only
    // the bad digits can fail it. LONG is all zeros, which add up to a valid checksum, so its
    // length is what gets it refused.
    struct Case {
        const char* name;
        std::string text;
        int result;
        const char* says;
    } cases[] = {
        {"SUM.HEX", good + bad_sum + wrap_eof, CGamma::kFileError, "Hex File Checksum Error\n\r"},
        {"NOEOF.HEX", good, CGamma::kFileError, "No EOF\n\r"},
        {"SHORT.HEX", good + ":0200\r\n" + wrap_eof, CGamma::kFileError, "Hex File Checksum Error\n\r"},
        {"DIGIT.HEX", good + ":02000000XY34B8\r\n" + wrap_eof, CGamma::kFileError, "Hex File Checksum Error\n\r"},
        {"LONG.HEX", good + ":" + std::string(120, '0') + "\r\n", CGamma::kFileError, "Hex File Checksum Error\n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.name, c.text);
        console_.clear();
        // Drops the previous case's table and controls, so the exact comparisons below see one
        // load only.
        board_.display_link().reset();
        EXPECT_EQ(CGamma().SendGammaTableFile(c.name, 1), c.result);
        EXPECT_EQ(console_, c.says);
        EXPECT_EQ(link().gamma_table(), (std::vector<uint32_t>{0x1234, 0x5678}));
        EXPECT_EQ(link().link_controls(), (std::vector<uint32_t>{dk::kLinkGammaLoadStart, dk::kLinkLoadEnd}));
    }
    console_.clear();
    board_.display_link().reset();
    EXPECT_EQ(CGamma().SendGammaTableFile("MISSING.HEX", 1), CGamma::kFileNotFound);
    EXPECT_EQ(console_, "Unable To Find File\n\r");
    // The load is opened before the file is looked up, so a missing file must still close it.
    EXPECT_EQ(link().link_controls(), (std::vector<uint32_t>{dk::kLinkGammaLoadStart, dk::kLinkLoadEnd}));
}

// A record's count may call for values past its checksum: only those wholly
// before it are read.
TEST_F(Gamma, ValuesStopAtTheChecksum) {
    // Count 0x20 asks for 16 values; the line holds the first (at 9) and the
    // second (at 21) only.
    std::string line =
        ":20000000"
        "1111"
        "00000000"
        "2222"
        "0000";
    // The checksum covers the bytes really present, not the count: 0x20 + 2 * 0x11 + 2 * 0x22 =
    // 0x86, giving 7A. The record therefore passes and only the value limit is tested.
    uint8_t sum = 0;
    for (size_t p = 1; p + 1 < line.size(); p += 2) sum = uint8_t(sum - std::stoi(line.substr(p, 2), nullptr, 16));
    char two[3];
    std::snprintf(two, sizeof two, "%02X", sum);
    store("WIDE.HEX", line + two + "\r\n" + record(1, {}));
    EXPECT_EQ(CGamma().SendGammaTableFile("WIDE.HEX", 0), CGamma::kFileDone);
    EXPECT_EQ(link().gamma_table(), (std::vector<uint32_t>{0x1111, 0x2222}));
}

TEST_F(Gamma, ProgressLinesAtHigherVerbosity) {
    // The size printed below is 17 characters for the data record plus 13 for the end record, line
    // ends included.
    store("ONE.HEX", value_line(0x00FF, 0) + record(1, {}));
    EXPECT_EQ(CGamma().SendGammaTableFile("ONE.HEX", 3), CGamma::kFileDone);
    EXPECT_EQ(console_,
              "Opened:ONE.HEX\t\tFile Size:30\n\r"
              "Count:2,Type:0,Checksum:0xff\n\r"
              "Data Record\n\r"
              "[0]:0x000000ff "
              "Count:0,Type:1,Checksum:0xff\n\r"
              "EOF Record\n\r");
}

}  // namespace
