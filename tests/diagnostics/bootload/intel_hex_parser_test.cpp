// Intel-HEX records read in place from flash files: good records of each
// ending and width, each kind of bad record, the bounds of the file, the
// checksum over a file and the data span.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/bootload/intel_hex_parser.h"
#include "hw/byteorder.h"
#include "support/monitor_fixture.h"

namespace {

std::string g_printed;
void Print(const char* format, ...) {
    char line[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    g_printed += line;
}

class Hex : public montest::Monitor {
protected:
    tfshdr* Store(const std::string& text, const char* flags = "") {
        mon_tfsunlink("T.HEX");
        EXPECT_EQ(0, mon_tfsadd("T.HEX", nullptr, flags, reinterpret_cast<const unsigned char*>(text.data()),
                                int(text.size())));
        return mon_tfsstat("T.HEX");
    }
    void SetUp() override {
        montest::Monitor::SetUp();
        g_printed.clear();
    }
    CIntelHexParser p{Print};
};

TEST_F(Hex, GoodRecordsOfEachEndingAndWidth) {
    // 16 data bytes, type 5, end of file; CR LF, CR alone, lower case.
    std::string text =
        ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
        ":04000005deadbeefbf\r"
        ":00000001FF\r\n";
    tfshdr* f = Store(text);
    unsigned long pos = 0;
    ASSERT_EQ(0, p.ReturnHexRecord(f, pos));
    EXPECT_EQ(16, p.Length());
    EXPECT_EQ(0, p.Type());
    EXPECT_EQ(0x0F, p.Data()[15]);
    EXPECT_EQ(0xFF, p.Data()[16]);  // the rest is filled
    EXPECT_EQ(45u, pos);
    ASSERT_EQ(0, p.ReturnHexRecord(f, pos));
    EXPECT_EQ(5, p.Type());
    EXPECT_EQ(0xDE, p.Data()[0]);
    EXPECT_EQ(0xEF, p.Data()[3]);
    ASSERT_EQ(0, p.ReturnHexRecord(f, pos));
    EXPECT_EQ(1, p.Type());
    EXPECT_EQ(text.size(), pos);
    EXPECT_EQ(1, p.ReturnHexRecord(f, pos));  // nothing after the end
}

TEST_F(Hex, BadRecordsFailAndTheReaderMovesOn) {
    struct Case {
        const char* what;
        std::string text;
        const char* printed;
    } cases[] = {
        {"no colon", "10000000\r\n", " : not present\n\r"},
        {"wrong checksum", ":0100000041BF\r\n", "Record Checksum Exp: bf Calc: be\n\r"},
        {"line feed only", ":0100000041BE\n", "No new line at end of record\n\rLength: 1 Addr: 0 Type: 0\n\r"},
        {"no line end at the file's end", ":0100000041BE",
         "No new line at end of record\n\rLength: 1 Addr: 0 Type: 0\n\r"},
        {"a character that is no digit", ":01000000G1BE\r\n", ""},
        {"cut inside the data", ":10000000000102", ""},
        {"cut inside the header", ":1000", ""},
    };
    for (const Case& c : cases) {
        tfshdr* f = Store(c.text);
        unsigned long pos = 0;
        g_printed.clear();
        EXPECT_EQ(1, p.ReturnHexRecord(f, pos)) << c.what;
        EXPECT_LE(pos, c.text.size()) << c.what;
        EXPECT_EQ(c.printed, g_printed) << c.what;
    }
    // After a bad record, reading on finds the next good one.
    tfshdr* f = Store(":0100000041BF\r\n:0100000041BE\r\n");
    unsigned long pos = 0;
    int good = 0;
    while (pos < 30) good += p.ReturnHexRecord(f, pos) == 0;
    EXPECT_EQ(1, good);
    EXPECT_EQ(0x41, p.Data()[0]);
}

TEST_F(Hex, ACompressedFileIsNotReadAsText) {
    // A header in place whose flags say compressed: its bytes are no text.
    std::string text = ":00000001FF\r\n";
    unsigned char file[tfs::kHeaderBytes + 16] = {};
    bo::put_be16(file + tfs::kOffHdrSize, uint16_t(tfs::kHeaderBytes));
    bo::put_be32(file + tfs::kOffSize, uint32_t(text.size()));
    bo::put_be32(file + tfs::kOffFlags, tfs::kFlagCompressed);
    std::memcpy(file + tfs::kHeaderBytes, text.data(), text.size());
    unsigned long pos = 0;
    EXPECT_EQ(1, p.ReturnHexRecord(reinterpret_cast<tfshdr*>(file), pos));
    bo::put_be32(file + tfs::kOffFlags, 0);
    EXPECT_EQ(0, p.ReturnHexRecord(reinterpret_cast<tfshdr*>(file), pos));
}

TEST_F(Hex, TheFileWalksEndOnACompressedFile) {
    // Good records in its bytes, but the flags say compressed: the reader
    // fails without moving, and the file's checksum and span stop there
    // instead of reading position 0 for ever.
    std::string text = ":0400000012345678E8\r\n:02000007123456ABCDEFF4\r\n:00000001FF\r\n";
    std::vector<unsigned char> file(tfs::kHeaderBytes + text.size());
    bo::put_be16(file.data() + tfs::kOffHdrSize, uint16_t(tfs::kHeaderBytes));
    bo::put_be32(file.data() + tfs::kOffSize, uint32_t(text.size()));
    bo::put_be32(file.data() + tfs::kOffFlags, tfs::kFlagCompressed);
    std::memcpy(file.data() + tfs::kHeaderBytes, text.data(), text.size());
    tfshdr* f = reinterpret_cast<tfshdr*>(file.data());
    for (unsigned char width : {1, 3}) {
        p.SetRecordByteSize(width);
        EXPECT_EQ(0u, p.CalcFileIntChecksum(f, 0));
        EXPECT_EQ(0u, p.CalcFileIntChecksum(f, 7));
        EXPECT_EQ(0u, p.CalcFileDataSize(f));
        EXPECT_EQ(0u, p.CalcFileDataStartAddress(f));
    }
    EXPECT_EQ(g_printed, "");
    bo::put_be32(file.data() + tfs::kOffFlags, 0);
    p.SetRecordByteSize(1);
    EXPECT_EQ(uint32_t(0) - 0x1234 - 0x5678, p.CalcFileIntChecksum(f, 0)) << "the same bytes, read";
}

TEST_F(Hex, ThreeByteUnitsAndTheFileChecksum) {
    // Two units of three bytes per record in the table's width.
    std::string text =
        ":02000000000001000002FB\r\n"
        ":02000007123456ABCDEFF4\r\n"
        ":00000001FF\r\n";
    tfshdr* f = Store(text);
    p.SetRecordByteSize(3);
    unsigned long pos = 0;
    ASSERT_EQ(0, p.ReturnHexRecord(f, pos));
    EXPECT_EQ(6, p.DataCount());
    EXPECT_EQ(uint32_t(0) - 1 - 2, p.CalcFileIntChecksum(f, 0));
    EXPECT_EQ(uint32_t(0) - 0x123456 - 0xABCDEF, p.CalcFileIntChecksum(f, 7));
    p.SetRecordByteSize(1);
    // 16-bit words when the byte size is 1.
    tfshdr* g = Store(":0400000012345678E8\r\n:00000001FF\r\n");
    EXPECT_EQ(uint32_t(0) - 0x1234 - 0x5678, p.CalcFileIntChecksum(g, 0));
}

TEST_F(Hex, DataSpanWithASegmentBase) {
    // Base (0x00 * 256 + 0x10) * 16 = 0x100; data at 0x100+0x20 .. +0x30 end.
    std::string text =
        ":020000041000EA\r\n"
        ":04002000DEADBEEFA4\r\n"
        ":0C002400000000000000000000000000D0\r\n"
        ":00000001FF\r\n";
    tfshdr* f = Store(text);
    EXPECT_EQ(0x120u, p.CalcFileDataStartAddress(f));
    EXPECT_EQ(16u, p.CalcFileDataSize(f));
}

TEST(HexDigits, Char2HexAndPairs) {
    EXPECT_EQ(0, CIntelHexParser::Char2Hex('0'));
    EXPECT_EQ(15, CIntelHexParser::Char2Hex('f'));
    EXPECT_EQ(10, CIntelHexParser::Char2Hex('A'));
    EXPECT_EQ(255, CIntelHexParser::Char2Hex('g'));
    EXPECT_EQ(255, CIntelHexParser::Char2Hex(':'));
    CIntelHexParser p;
    bool ok = false;
    EXPECT_EQ(0xA5, p.ASCII2Hex("a5", ok));
    EXPECT_TRUE(ok);
    p.ASCII2Hex("5z", ok);
    EXPECT_FALSE(ok);
}

}  // namespace
