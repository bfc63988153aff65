// The real-time-data protocol's framing and command layers over a recording
// transport and recording outlets: frames and replies byte for byte, the
// checksum characters, each command's fields and answers, and the streaming
// records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comms/ertd_stacks.h"
#include "peripherals/peripheral.h"
#include "peripherals/rtd.h"

namespace {

using Bytes = std::string;

class Wire : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(uint8_t* d, uint32_t n) override {
        sent.append(reinterpret_cast<char*>(d), n);
        return int(n);
    }
    int ProcessData(uint8_t*, uint32_t) override { return -1; }
    Bytes sent;
};

class Outlets : public CERTDOutlets {
public:
    bool CardReady() override { return card; }
    bool CardOpens(const char* name) override {
        opened.push_back(name);
        for (const auto& f : cardFiles)
            if (f == name) return true;
        return false;
    }
    bool FlashFind(const char* name, char* found, size_t size) override {
        for (const auto& f : flashFiles)
            if (CERTDCommandLayer::NCSensitiveCmp(f.c_str(), name) && f.size() < size) {
                std::strcpy(found, f.c_str());
                return true;
            }
        return false;
    }
    void RemoveAllEntries() override {
        cleared++;
        playlist.clear();
    }
    uint32_t InsertEntry(const char* name, uint8_t maxPlays) override {
        if (refuse) return 0;
        playlist.push_back(name);
        plays = maxPlays;
        return uint32_t(playlist.size());
    }
    int SelectFrame(uint16_t frame, uint8_t mode, const char* name) override {
        selections.push_back({frame, mode, name ? name : "(null)"});
        return selectAnswer;
    }
    void RealTimeDataChanged() override { wakes++; }

    struct Selection {
        uint16_t frame;
        uint8_t mode;
        std::string name;
        bool operator==(const Selection&) const = default;
    };
    bool card = false, refuse = false;
    std::vector<std::string> cardFiles, flashFiles, opened, playlist;
    int cleared = 0, wakes = 0, selectAnswer = 0;
    uint8_t plays = 0xEE;
    std::vector<Selection> selections;
};

// The 8-bit sum as two upper-case hexadecimal characters.
Bytes Hex(uint8_t sum) {
    static const char d[] = "0123456789ABCDEF";
    return Bytes{d[sum >> 4], d[sum & 15]};
}

uint8_t Sum(const Bytes& s) {
    uint8_t v = 0;
    for (char c : s) v = uint8_t(v + uint8_t(c));
    return v;
}

// A request frame: SYN, address, header, payload, EOT, checksum, trailer.
Bytes Frame(const Bytes& payload, char address = '1', char trailer = 0x17) {
    Bytes body = Bytes(1, address) + "0000000" + payload + "\x04";
    return "\x16" + body + Hex(Sum(body)) + Bytes(1, trailer);
}

// The reply with the response code.
Bytes Reply(const char* code, char address = '1') {
    Bytes body = Bytes(1, address) + "0000000\x01" + "900" + code + "\x04";
    return "\x16" + body + Hex(Sum(body)) + "\x17";
}

Bytes Cmd(const char* code, const Bytes& args) { return "\x01" + Bytes(code) + args; }

std::string Live(uint16_t at, size_t n) { return std::string(g_Peripheral.RTD().Read(at), n); }

class ErtdTest : public ::testing::Test {
protected:
    void SetUp() override {
        trans.SetLayers(&command, &wire);
        command.SetLayers(nullptr, &trans);
        trans.SetOutlets(&out);
        command.SetOutlets(&out);
        g_Peripheral.RTD().WriteAll(0, ' ', CRTD::kSize, true);
    }
    Bytes Send(const Bytes& bytes) {
        wire.sent.clear();
        Bytes copy = bytes;
        trans.ProcessData(reinterpret_cast<uint8_t*>(copy.data()), uint32_t(copy.size()));
        return wire.sent;
    }
    // The answer code of a frame addressed '1'.
    Bytes Answer(const Bytes& payload) {
        Bytes r = Send(Frame(payload));
        return r.size() == CERTDTransLayer::kReplyBytes ? r.substr(13, 2) : "none:" + r;
    }
    Wire wire;
    CERTDTransLayer trans;
    CERTDCommandLayer command;
    Outlets out;
};

TEST_F(ErtdTest, BlankFrameAndItsReplyByteForByte) {
    const Bytes frame(
        "\x16"
        "10000000"
        "\x01"
        "00001"
        "\x04"
        "77"
        "\x17",
        19);
    ASSERT_EQ(frame, Frame(Cmd("000", "01")));
    out.playlist = {"A.Z5M"};
    const Bytes reply(
        "\x16"
        "10000000"
        "\x01"
        "90000"
        "\x04"
        "7F"
        "\x17",
        19);
    EXPECT_EQ(Send(frame), reply);
    EXPECT_EQ(out.cleared, 1);
    EXPECT_TRUE(out.playlist.empty());
    // Acted on only when the trailer arrives.
    out.cleared = 0;
    EXPECT_EQ(Send(frame.substr(0, 18)), "");
    EXPECT_EQ(out.cleared, 0);
    EXPECT_EQ(Send(frame.substr(18)), reply);
    EXPECT_EQ(out.cleared, 1);
}

TEST_F(ErtdTest, BadTrailersAndChecksumsAndSilentAddress) {
    out.cleared = 0;
    Bytes f = Frame(Cmd("000", "01"));
    // A SYN or CR in the trailer's place drops the frame.
    for (char bad : {'\x16', '\x0D'}) {
        Bytes g = f;
        g.back() = bad;
        EXPECT_EQ(Send(g), "") << int(bad);
    }
    EXPECT_EQ(out.cleared, 0);
    // Wrong checksum characters: 03, nothing done.
    Bytes g = f;
    g[16] = g[16] == '0' ? '1' : '0';
    EXPECT_EQ(Send(g), Reply("03"));
    EXPECT_EQ(out.cleared, 0);
    // Lower-case characters read as 0.
    Bytes body;
    for (char c = 'A'; (Sum(body) & 0x0F) < 10; c++)
        body = "10000000" +
               Cmd("004",
                   "x1"
                   "00000"
                   "\x02" +
                       Bytes(1, c)) +
               "\x04";
    Bytes lower = Hex(Sum(body));
    for (char& c : lower) c = char(std::tolower(c));
    EXPECT_EQ(Send("\x16" + body + lower + "\x17"), Reply("03"));
    // Address '0': acted on, never answered (errors included).
    EXPECT_EQ(Send(Frame(Cmd("000", "01"), '0')), "");
    EXPECT_EQ(out.cleared, 1);
    g = Frame(Cmd("000", "01"), '0');
    g[16] ^= 1;
    EXPECT_EQ(Send(g), "");
    // The reply carries the request's address character.
    EXPECT_EQ(Send(Frame(Cmd("000", "01"), '7')), Reply("00", '7'));
    // A SYN inside a frame starts a new one.
    EXPECT_EQ(Send("\x16"
                   "1000" +
                   Frame(Cmd("000", "01"))),
              Reply("00"));
}

TEST_F(ErtdTest, PayloadLimit) {
    // 2,100 bytes: SOH, code, 8 argument bytes, 2,088 of text.
    Bytes text(CERTDTransLayer::kPayloadMax - 12, 'T');
    EXPECT_EQ(Answer(Cmd("004",
                         "x1"
                         "00000"
                         "\x02" +
                             text)),
              "00");
    EXPECT_EQ(Live(0, text.size()), text);
    // One more: dropped without an answer or a write.
    g_Peripheral.RTD().WriteAll(0, ' ', 3000, true);
    EXPECT_EQ(Send(Frame(Cmd("004",
                             "x1"
                             "00000"
                             "\x02" +
                                 text + "U"))),
              "");
    EXPECT_EQ(Live(0, 4), "    ");
    // The next frame is served as usual.
    EXPECT_EQ(Answer(Cmd("000", "01")), "00");
}

TEST_F(ErtdTest, CodesAndShortArguments) {
    struct Case {
        Bytes payload;
        const char* answer;
    } cases[] = {
        {Cmd("256", "01"), "04"},  // not code 0: the sign stays
        {Cmd("999", "01"), "04"},
        {Cmd("0A0", "01"), "04"},
        {Cmd("005", "01"), "04"},
        {Cmd("001", "01"), "04"},
        {Cmd("000", "0"), "04"},
        {Cmd("000", "02"), "05"},
        {Cmd("002",
             "01"
             "0"
             "00000"
             " "
             "        "
             "       "),
         "04"},  // one byte short
        {Cmd("009",
             "01"
             "0"
             "00000"
             " " +
                 Bytes(63, ' ')),
         "04"},
        {Cmd("003", "01000"), "04"},
        {Cmd("003", "020001"), "05"},
        {Cmd("004", "x1000\x02"), "04"},
        {Cmd("008", "x"), "04"},
        {"junk" + Cmd("000", "01"), "00"},  // bytes before SOH are skipped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Answer(c.payload), c.answer) << c.payload;
    }
    EXPECT_EQ(out.cleared, 1);
    EXPECT_TRUE(out.selections.empty());
    // A payload that ends with its code runs nothing.
    EXPECT_EQ(Send(Frame(Cmd("000", ""))), "");
    EXPECT_EQ(Send(Frame("\x01"
                         "00")),
              "");
}

TEST_F(ErtdTest, SendRealTimeData) {
    EXPECT_EQ(Answer(Cmd("004",
                         "x1"
                         "00100"
                         "\x02"
                         "HELLO")),
              "00");
    EXPECT_EQ(Live(100, 5), "HELLO");
    EXPECT_EQ(out.wakes, 1);
    // Mode 0: the shadow only, no wake-up.
    EXPECT_EQ(Answer(Cmd("004",
                         "x0"
                         "00200"
                         "\x02"
                         "LATER")),
              "00");
    EXPECT_EQ(Live(200, 5), "     ");
    EXPECT_EQ(out.wakes, 1);
    g_Peripheral.RTD().UpdateRTD();
    EXPECT_EQ(Live(200, 5), "LATER");
    struct Case {
        Bytes args;
        const char* answer;
    } cases[] = {
        {"x2"
         "00100"
         "\x02"
         "X",
         "04"},
        {"x1"
         "00100"
         "\x03"
         "X",
         "04"},
        {"x1"
         "19998"
         "\x02"
         "ABCDE",
         "13"},
        {"x1"
         "19995"
         "\x02"
         "ABCDE",
         "00"},
        {"x1"
         "70000"
         "\x02"
         "WRAP",
         "13"},  // never at 70000 - 65536
        {"x1"
         "00300"
         "\x02",
         "00"},
    };
    for (const Case& c : cases) EXPECT_EQ(Answer(Cmd("004", c.args)), c.answer) << c.args;
    EXPECT_EQ(Live(4464, 4), "    ");
    EXPECT_EQ(Live(19995, 5), "ABCDE");
}

TEST_F(ErtdTest, BlankRanges) {
    g_Peripheral.RTD().WriteAll(0, 'X', 1000, true);
    // Two complete pairs and a cut one: the complete ones are blanked.
    EXPECT_EQ(Answer(Cmd("008",
                         "x1"
                         "00010"
                         "00005"
                         "00100"
                         "00002"
                         "0050")),
              "00");
    EXPECT_EQ(Live(8, 9), "XX     XX");
    EXPECT_EQ(Live(99, 4), "X  X");
    EXPECT_EQ(Live(50, 1), "X");
    EXPECT_EQ(out.wakes, 2);
    // A refused pair answers 13; the pairs before it stay done.
    EXPECT_EQ(Answer(Cmd("008",
                         "x0"
                         "00200"
                         "00001"
                         "19999"
                         "00002"
                         "00300"
                         "00001")),
              "13");
    g_Peripheral.RTD().UpdateRTD();
    EXPECT_EQ(Live(200, 1), " ");
    EXPECT_EQ(Live(300, 1), "X");
    EXPECT_EQ(Answer(Cmd("008",
                         "x3"
                         "00010"
                         "00005")),
              "04");
    // Ten pairs; an eleventh is not read.
    Bytes ten = "x1";
    for (int k = 0; k < 11; k++) ten += "00" + std::to_string(400 + k * 10) + "00001";
    EXPECT_EQ(Answer(Cmd("008", ten)), "00");
    EXPECT_EQ(Live(490, 1), " ");
    EXPECT_EQ(Live(500, 1), "X");
}

Bytes Start(char mode, const char* number, const Bytes& folder, const Bytes& file, size_t field = 8) {
    return "01" + Bytes(1, mode) + number + " " + (folder + Bytes(field, ' ')).substr(0, field) +
           (file + Bytes(field, ' ')).substr(0, field);
}

TEST_F(ErtdTest, StartSequenceNames) {
    out.card = true;
    out.cardFiles = {"A.Z5M", "MSGS\\A.Z5M"};
    EXPECT_EQ(Answer(Cmd("002", Start('0', "00005", "", "A"))), "00");
    EXPECT_EQ(out.playlist, std::vector<std::string>{"A.Z5M"});
    EXPECT_EQ(out.plays, 5);
    EXPECT_EQ(Answer(Cmd("002", Start('1', "00007", "MSGS", "A"))), "00");
    EXPECT_EQ(out.playlist, std::vector<std::string>{"MSGS\\A.Z5M"});
    EXPECT_EQ(out.plays, 0) << "the number counts in mode 0 only";
    EXPECT_EQ(out.cleared, 2);
    // Not on the card, nor in flash: 15, the playlist untouched.
    EXPECT_EQ(Answer(Cmd("002", Start('1', "00000", "", "NONE"))), "15");
    EXPECT_EQ(out.playlist.size(), 1u);
    // In flash with other letter case: the flash file's own name plays.
    out.card = false;
    out.flashFiles = {"news.z5m"};
    EXPECT_EQ(Answer(Cmd("002", Start('1', "00000", "", "NEWS"))), "00");
    EXPECT_EQ(out.playlist, std::vector<std::string>{"news.z5m"});
    // Long names.
    out.flashFiles = {"A LONG FOLDER NAME\\A RATHER LONG FILE NAME.Z5M"};
    EXPECT_EQ(Answer(Cmd("009", Start('1', "00000", "A LONG FOLDER NAME", "A RATHER LONG FILE NAME", 32))), "00");
    EXPECT_EQ(out.playlist.back(), out.flashFiles[0]);
    // The playlist refuses it: 15.
    out.refuse = true;
    EXPECT_EQ(Answer(Cmd("002", Start('1', "00000", "", "NEWS"))), "15");
    out.refuse = false;
    // Empty names and names reaching out of the folders find nothing.
    out.card = true;
    out.cardFiles.push_back("..\\X.Z5M");
    out.opened.clear();
    for (auto [folder, file] : std::vector<std::pair<Bytes, Bytes>>{
             {"", ""}, {"..", "X"}, {"", "..\\X"}, {"\\MSGS", "A"}, {"/MSGS", "A"}, {"C:", "A"}, {"MSGS", "/A"}})
        EXPECT_EQ(Answer(Cmd("002", Start('1', "00000", folder, file))), "15") << folder << "|" << file;
    EXPECT_TRUE(out.opened.empty()) << out.opened.front();
    EXPECT_EQ(Answer(Cmd("002", Start('X', "00000", "", "A"))), "04");
    EXPECT_EQ(Answer(Cmd("002", "07" + Start('1', "00000", "", "A").substr(2))), "05");
}

TEST_F(ErtdTest, SelectFrameAfterModeTwoStart) {
    out.card = true;
    out.cardFiles = {"MSGS\\A.Z5M"};
    out.playlist = {"OLD.Z5M"};
    EXPECT_EQ(Answer(Cmd("002", Start('2', "00000", "MSGS", "A"))), "00");
    EXPECT_TRUE(out.playlist.empty()) << "mode 2 clears and inserts nothing";
    EXPECT_STREQ(command.RememberedName(), "MSGS\\A.Z5M");
    EXPECT_EQ(Answer(Cmd("003", "010003")), "00");
    EXPECT_EQ(Answer(Cmd("003", "010002")), "00");
    std::vector<Outlets::Selection> want{{3, 1, "MSGS\\A.Z5M"}, {2, 1, ""}};
    EXPECT_EQ(out.selections, want);
    out.selectAnswer = 2;
    EXPECT_EQ(Answer(Cmd("003", "010099")), "10");
    out.selectAnswer = 1;
    EXPECT_EQ(Answer(Cmd("003", "010001")), "14");
}

TEST_F(ErtdTest, StreamingRecords) {
    // Mode digit, b1 b2 b3 b4 (the frame is b4 b1 b2), two ignored, text.
    EXPECT_EQ(Send("\r1"
                   "12x0"
                   "zz"
                   "TEXT"),
              "");
    std::vector<Outlets::Selection> want{{12, 1, "(null)"}};
    EXPECT_EQ(out.selections, want);
    EXPECT_EQ(Live(0, 4), "TEXT");
    // The same digit: no selection, the shadow only.
    Send(
        "\r1"
        "34x0"
        "zz"
        "ABC");
    EXPECT_EQ(out.selections.size(), 1u);
    EXPECT_EQ(Live(0, 4), "TEXT");
    g_Peripheral.RTD().UpdateRTD();
    EXPECT_EQ(Live(0, 4), "ABCT");
    // A new digit with the frame last selected: written at once, nothing selected.
    Send(
        "\r2"
        "12x0"
        "zz"
        "DE");
    EXPECT_EQ(out.selections.size(), 1u);
    EXPECT_EQ(Live(0, 2), "DE");
    // Frame 0 selects nothing; a frame past 99 reads its b4 digit.
    Send(
        "\r3"
        "00x0"
        "zz"
        "Q");
    Send(
        "\r4"
        "05x1"
        "zz"
        "R\r");
    want.push_back({105, 1, "(null)"});
    EXPECT_EQ(out.selections, want);
    // A non-digit after CR waits for the next CR; a SYN leaves the mode.
    Send(
        "\rQ"
        "99x9"
        "zzNOPE");
    EXPECT_EQ(Live(0, 1), "R");
    EXPECT_EQ(Send(Frame(Cmd("000", "01"))), Reply("00"));
    EXPECT_EQ(trans.State(), CERTDTransLayer::kHunt);
}

TEST_F(ErtdTest, EachLayerCountsItsOwnFrames) {
    Wire wireB;
    CERTDTransLayer other;
    CERTDCommandLayer otherCommand;
    other.SetLayers(&otherCommand, &wireB);
    otherCommand.SetLayers(nullptr, &other);
    other.SetOutlets(&out);
    otherCommand.SetOutlets(&out);
    Bytes a = Frame(Cmd("000", "01")), b = Frame(Cmd("004",
                                                     "x1"
                                                     "00000"
                                                     "\x02"
                                                     "B"),
                                                 '2');
    wire.sent.clear();
    for (size_t i = 0; i < std::max(a.size(), b.size()); i++) {
        if (i < a.size()) trans.ProcessData(reinterpret_cast<uint8_t*>(&a[i]), 1);
        if (i < b.size()) other.ProcessData(reinterpret_cast<uint8_t*>(&b[i]), 1);
    }
    EXPECT_EQ(wire.sent, Reply("00"));
    EXPECT_EQ(wireB.sent, Reply("00", '2'));
    // A connection's end drops the half-received frame.
    Send(a.substr(0, 10));
    trans.EndSession();
    EXPECT_EQ(Send(a.substr(10)), "");
}

TEST(ErtdChecksum, Characters) {
    struct Case {
        const char* chars;
        uint8_t value;
    } cases[] = {{"00", 0}, {"7F", 0x7F}, {"FF", 0xFF}, {"A0", 0xA0}, {"a0", 0}, {"0g", 0}, {"G1", 0}, {" 1", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(CERTDTransLayer::ASCIIToChckSum(reinterpret_cast<const uint8_t*>(c.chars)), c.value) << c.chars;
    for (int v = 0; v < 256; v++) {
        uint8_t chars[2];
        CERTDTransLayer::ChckSumToASCII(uint8_t(v), chars);
        EXPECT_EQ(CERTDTransLayer::ASCIIToChckSum(chars), v);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(chars), 2), Hex(uint8_t(v)));
    }
}

TEST(ErtdNames, CaseInsensitiveCompare) {
    EXPECT_TRUE(CERTDCommandLayer::NCSensitiveCmp("news.z5m", "NEWS.Z5M"));
    EXPECT_TRUE(CERTDCommandLayer::NCSensitiveCmp("", ""));
    EXPECT_FALSE(CERTDCommandLayer::NCSensitiveCmp("NEWS.Z5M", "NEWS.Z5"));
    EXPECT_FALSE(CERTDCommandLayer::NCSensitiveCmp("A\xE4", "A\xC4")) << "ASCII letters only";
    EXPECT_FALSE(CERTDCommandLayer::NCSensitiveCmp("[", "{"));
}

// Every prefix of a full request of each command, handed to the command layer
// in a heap copy of exactly its length: a field read past the payload is seen
// by the sanitizer (the framing layer's own buffer would hide it).
TEST_F(ErtdTest, NoCommandReadsPastItsPayload) {
    const Bytes name32(32, 'N');
    const Bytes full[] = {
        Cmd("000", "01"),
        Cmd("002", "010   1 x" + Bytes(8, 'F') + Bytes(8, 'M')),
        Cmd("009", "010   1 x" + name32 + name32),
        Cmd("003", "010001"),
        Cmd("004",
            "x100000\x02"
            "TEXT"),
        Cmd("008", "x1" + Bytes(100, '0')),
    };
    out.flashFiles = {Bytes(8, 'F') + "\\" + Bytes(8, 'M') + ".Z5M"};
    for (const Bytes& request : full)
        for (size_t n = 0; n <= request.size(); n++) {
            uint8_t* copy = new uint8_t[n ? n : 1];
            if (n) std::memcpy(copy, request.data(), n);
            command.ProcessData(copy, uint32_t(n));
            delete[] copy;
        }
}

}  // namespace
