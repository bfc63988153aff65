// The simulated display nodes: the display-nodes.txt reader and what the
// nodes answer to a transfer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include "hw/display_link.h"
#include "sim_display_nodes.h"
#include "sim_kernel.h"

namespace {

namespace dk = hw::display_link;

// Builds the request the tests send: six header words, the last of them the payload length, then
// the payload itself. The length is always taken from the payload, so a test that wants the two to
// disagree has to shorten words afterwards.
sim::DiagTransfer Frame(unsigned port, uint32_t command, unsigned type, unsigned address,
                        std::vector<uint32_t> payload) {
    sim::DiagTransfer t;
    // ports is a bit mask, not a number: port 1 becomes 2 here, and the nodes list the request
    // under port 1 again.
    t.ports = 1u << port;
    t.words = {0x1FB01, command, type, address, 0, uint32_t(payload.size())};
    t.words.insert(t.words.end(), payload.begin(), payload.end());
    t.reply_words = uint32_t(payload.size() + 4);
    return t;
}
// A read's payload starts with the record number, as in {1, 0, 0}. A write carries either a single
// code or, for the MLC, a table code, an index and a value.
constexpr uint32_t kRead = 0x1BC07, kWrite = 0x1BC0A;

TEST(DisplayNodesFile, ReadsNodesAndRefusesBadLinesAndKeysByName) {
    sim::NodesFile f = sim::parse_display_nodes(
        "# a display\n"
        "0 logic 3 static=1,ab,FFFF dynamic=0x2\n"
        "\n"
        "1 mlc 0 fault=write-locked micro=2f bl-status=201   # comment\n"
        "0 lamp 1\n"
        "2 pixel\n"
        "9 logic 0\n"
        "0 panel x\n"
        "1 module 4 colour=red fault=melted various=10000 created=5\n"
        "0 logic 3 fault=silent\n");
    ASSERT_EQ(3u, f.nodes.size());
    EXPECT_EQ(3u, f.nodes[0].address);
    EXPECT_EQ(sim::NodeFault::None, f.nodes[0].fault) << "a node given again keeps its first line";
    // Values are read as hexadecimal with or without 0x, and a record's number is its index:
    // static= fills records[1], dynamic= records[2] and created= records[4].
    EXPECT_EQ((std::vector<uint16_t>{1, 0xAB, 0xFFFF}), f.nodes[0].records[1]);
    EXPECT_EQ(std::vector<uint16_t>{2}, f.nodes[0].records[2]);
    EXPECT_EQ(sim::NodeFault::WriteLocked, f.nodes[1].fault);
    EXPECT_EQ(0x2F, *f.nodes[1].micro);
    EXPECT_EQ(0x201, *f.nodes[1].bl_status);
    EXPECT_EQ(5u, f.nodes[2].type);
    EXPECT_EQ(std::vector<uint16_t>{5}, f.nodes[2].records[4]) << "the good keys of a line are kept";
    const std::vector<std::string> errors = {
        "display-nodes.txt:5: refused: unknown type \"lamp\"",
        "display-nodes.txt:6: refused: a line needs PORT TYPE ADDRESS",
        "display-nodes.txt:7: refused: bad port \"9\"",
        "display-nodes.txt:8: refused: bad address \"x\"",
        "display-nodes.txt:9: unknown key \"colour\" refused",
        "display-nodes.txt:9: bad value for \"fault\" refused",
        "display-nodes.txt:9: bad value for \"various\" refused",
        "display-nodes.txt:10: refused: node given on line 2",
    };
    EXPECT_EQ(errors, f.errors);
}

// A line with a refused key does not hold its node: the corrected line after
// it is taken, and only a node given by a clean line refuses later ones.
TEST(DisplayNodesFile, ALineWithARefusedKeyGivesWayToTheNextLineForItsNode) {
    sim::NodesFile f = sim::parse_display_nodes(
        "0 module 4 id=999 fault=crc\n"
        "0 module 4 id=7\n"
        "0 module 4 id=8\n"
        "0 lamp 5\n"
        "0 module 5 id=9\n");
    ASSERT_EQ(2u, f.nodes.size());
    EXPECT_EQ(7, *f.nodes[0].module_id);
    EXPECT_EQ(sim::NodeFault::None, f.nodes[0].fault) << "nothing of the refused line stays";
    EXPECT_EQ(9, *f.nodes[1].module_id);
    const std::vector<std::string> errors = {
        "display-nodes.txt:1: bad value for \"id\" refused",
        "display-nodes.txt:3: refused: node given on line 2",
        "display-nodes.txt:4: refused: unknown type \"lamp\"",
    };
    EXPECT_EQ(errors, f.errors);
}

TEST(DisplayNodes, AnyNodeAnswersItsRecordWithTheHeaderOfTheRequest) {
    sim::DisplayNodes nodes;
    // No node was added, yet node 7 on port 1 answers. The reply starts with five header words
    // (0xFB01, type, address, flags, size), and the record number asked for follows as the sixth.
    sim::DiagReply r = nodes.exchange(Frame(1, kRead, 0, 7, {1, 0, 0}));
    ASSERT_EQ(62u, r.words.size());
    EXPECT_EQ((std::vector<uint16_t>{0xFB01, 0, 7, 0, 3, 1}),
              std::vector<uint16_t>(r.words.begin(), r.words.begin() + 6));
    EXPECT_EQ(0u, r.status);
    ASSERT_EQ(1u, nodes.requests().size());
    EXPECT_EQ(1u, nodes.requests()[0].port);
    EXPECT_TRUE(nodes.exchange(Frame(0, 0x1BC99, 0, 0, {1})).words.empty()) << "not a request";
    sim::DiagTransfer cut = Frame(0, kRead, 0, 0, {1, 0, 0});
    // The full request has nine words. Cut to seven, its header still announces three payload
    // words while only one is there.
    cut.words.resize(7);
    EXPECT_TRUE(nodes.exchange(cut).words.empty()) << "payload cut short";
}

TEST(DisplayNodes, FaultsShowInTheReply) {
    // A faultless reply to this request has status 0, flags 0 and size 3, and a row differs from
    // that in one place. The two locks are tried with the command they block, since the flag
    // belongs to that direction. For the silent row the other columns are not looked at.
    const struct {
        const char* fault;
        uint32_t command;
        uint32_t status;
        uint16_t flags, size;
        bool silent;
    } cases[] = {
        {"silent", kRead, 0, 0, 3, true},          {"crc", kRead, dk::kDiagCrcError, 0, 3, false},
        {"health", kRead, 0x08, 0, 3, false},      {"wrong-size", kRead, 0, 0, 4, false},
        {"read-locked", kRead, 0, 0x10, 3, false}, {"write-locked", kWrite, 0, 0x20, 3, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.fault);
        sim::DisplayNodes nodes;
        // The type and address in this line must match the 3 and 2 of the request below, or a node
        // without the fault would answer. at(0) throws if the reader refuses the line, so a
        // misspelt fault cannot pass unnoticed.
        nodes.add(sim::parse_display_nodes(std::string("0 pixel 2 fault=") + c.fault).nodes.at(0));
        sim::DiagReply r = nodes.exchange(Frame(0, c.command, 3, 2, {1, 0, 0}));
        if (c.silent) {
            EXPECT_TRUE(r.words.empty());
            // A silent node's reply has no words, so the indexing below must not be reached.
            continue;
        }
        ASSERT_GE(r.words.size(), 6u);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.flags, r.words[3]);
        EXPECT_EQ(c.size, r.words[4]);
    }
}

// The steps depend on each other: the lock state lives in the nodes object and carries over from
// one exchange to the next. Word 3 of a reply holds the flags, where 0x20 means the write was
// refused, the same flag the write-locked fault gives.
TEST(DisplayNodes, AnMlcTakesConfigurationWritesOnlyBetweenTheUnlockAndTheLockCode) {
    sim::DisplayNodes nodes;
    EXPECT_EQ(0x20, nodes.exchange(Frame(0, kWrite, 2, 1, {158, 2, 0x44})).words[3]) << "locked: refused";
    EXPECT_EQ(0, nodes.exchange(Frame(0, kWrite, 2, 1, {dk::kNodeUnlockCode})).words[3]);
    EXPECT_TRUE(nodes.mlc_unlocked(0, 1));
    EXPECT_EQ(0, nodes.exchange(Frame(0, kWrite, 2, 1, {158, 2, 0x44})).words[3]);
    EXPECT_EQ(0, nodes.exchange(Frame(0, kWrite, 2, 1, {159, 15, 0x55})).words[3]);
    EXPECT_EQ(0, nodes.exchange(Frame(0, kWrite, 2, 1, {dk::kNodeLockCode})).words[3]);
    EXPECT_EQ(0x20, nodes.exchange(Frame(0, kWrite, 2, 1, {158, 3, 0x66})).words[3]);
    // The read back shows which writes took effect: 158 set output entry 2 and 159 set pixel entry
    // 15. Entry 3 is still 0 because its write came after the lock code.
    sim::DiagReply v = nodes.exchange(Frame(0, kRead, 2, 1, {3, 27, 0, 8}));
    ASSERT_EQ(37u, v.words.size());
    EXPECT_EQ(0x44, v.words[sim::DisplayNodes::kConfigOutputs + 2]);
    EXPECT_EQ(0, v.words[sim::DisplayNodes::kConfigOutputs + 3]);
    EXPECT_EQ(0x55, v.words[sim::DisplayNodes::kConfigPixels + 15]);
    EXPECT_EQ(0x44, nodes.mlc_config(0, 1, 15));
    EXPECT_EQ(0u, nodes.mlc_config(1, 1, 15)) << "the other port's MLC 1 is another node";
}

TEST(DisplayNodes, BootLoadStatusWordsComeFromTheSpec) {
    sim::DisplayNodes nodes;
    // micro= shows in word 10 of the static record's reply and bl-status= in word 21, both given
    // in hexadecimal.
    nodes.add(sim::parse_display_nodes("0 logic 0 micro=2f bl-status=201").nodes.at(0));
    sim::DiagReply r = nodes.exchange(Frame(0, kRead, 0, 0, {1, 0, 0}));
    EXPECT_EQ(0x2F, r.words[10]);
    EXPECT_EQ(0x201, r.words[21]);
    EXPECT_EQ(0x21, nodes.exchange(Frame(0, kRead, 0, 1, {1, 0, 0})).words[10]) << "others run their application";
    // A node whose static record is shorter grows to hold them.
    nodes.add(sim::parse_display_nodes("0 panel 0 bl-status=3").nodes.at(0));
    sim::DiagReply p = nodes.exchange(Frame(0, kRead, 1, 0, {1, 0, 0}));
    // 22 words is just enough for word 21 to exist.
    ASSERT_EQ(22u, p.words.size());
    EXPECT_EQ(3, p.words[21]);
}

TEST(DisplayNodes, AfterABootImageTheNodesAnswerFromTheirBootLoaderUntilLoadingEnds) {
    sim::DisplayNodes nodes;
    // micro=21 is the value an unlisted node gives anyway, but writing it down pins the node: it
    // goes on answering 0x21 while the others answer from their boot loader.
    nodes.add(sim::parse_display_nodes("0 mlc 0 micro=21").nodes.at(0));
    nodes.add(sim::parse_display_nodes("0 logic 1 bl-status=201").nodes.at(0));
    // Gives a node's words 10 and 21 as a pair. The words are fetched with at(), so a reply that
    // is too short throws instead of being read past its end.
    auto words = [&](unsigned type, unsigned address) {
        sim::DiagReply r = nodes.exchange(Frame(0, kRead, type, address, {1, 0, 0}));
        EXPECT_GT(r.words.size(), 21u);
        return std::pair<uint16_t, uint16_t>(r.words.at(10), r.words.at(21));
    };
    using W = std::pair<uint16_t, uint16_t>;
    EXPECT_EQ(W(0x21, 0), words(0, 0)) << "before any image: the application";
    nodes.boot_control(dk::kBootPassStart);
    nodes.boot_control(dk::kBootPassEnd);
    EXPECT_FALSE(nodes.in_boot_loader()) << "still writing the image";
    EXPECT_EQ(W(0x21, 0), words(0, 0));
    // The end of the pass does not switch the nodes by itself. They change over once kProgramNs of
    // simulated time has gone by, which is why the checks before this line still see 0x21.
    sim::charge(sim::DisplayNodes::kProgramNs);
    ASSERT_TRUE(nodes.in_boot_loader());
    struct Case {
        const char* what;
        unsigned type, address;
        W answer;
    } cases[] = {
        {"a logic card", 0, 0, {0x2F, 0}},
        {"a short static record grows", 1, 0, {0x2F, 0}},
        {"a repeater's too", 4, 3, {0x2F, 0}},
        {"its image failed", 0, 1, {0x2F, 0x201}},
        {"micro= keeps it in its application", 2, 0, {0x21, 0}},
    };
    // Logic 0, panel 0 and repeater 3 were never added and still switch to 0x2F, so the boot state
    // belongs to all nodes and only an explicit micro= overrides it.
    for (const Case& c : cases) EXPECT_EQ(c.answer, words(c.type, c.address)) << c.what;
    nodes.boot_control(dk::kBootDone);
    EXPECT_EQ(W(0x21, 0), words(0, 0)) << "boot loading over";
}

TEST(DisplayNodes, TheLogHoldsTheConfigurationTrafficButNotThePollingReads) {
    std::string path = ::testing::TempDir() + "display_nodes_test.log";
    {
        // The old line is missing from the expected text below, so open_log has to start the file
        // afresh rather than append.
        std::ofstream old(path);
        old << "a line from an earlier run\n";
    }
    sim::DisplayNodes nodes;
    nodes.add(sim::parse_display_nodes("1 mlc 4 fault=silent").nodes.at(0));
    ASSERT_TRUE(nodes.open_log(path));
    nodes.exchange(Frame(0, kRead, 2, 1, {1, 0, 0}));     // a record read: not logged
    nodes.exchange(Frame(0, kRead, 0, 1, {3, 0, 0, 0}));  // the various record, no parameter
    nodes.exchange(Frame(0, kWrite, 2, 1, {158, 2, 0x44}));
    nodes.exchange(Frame(0, kWrite, 2, 1, {dk::kNodeUnlockCode}));
    nodes.exchange(Frame(0, kWrite, 2, 1, {159, 15, 0x55}));
    // Reads of record 3 are logged only when they carry a parameter: {3, 27, 0, 8} gives a line,
    // {3, 0, 0, 0} does not.
    nodes.exchange(Frame(0, kRead, 2, 1, {3, 27, 0, 8}));
    nodes.exchange(Frame(1, kWrite, 2, 4, {dk::kNodeUnlockCode}));
    nodes.exchange(Frame(0, kWrite, 9, 300, {7}));
    nodes.exchange(Frame(0, 0x1BC99, 2, 1, {158, 2, 0x44}));  // not a request
    // nodes still has the log open here, so each line must have reached the file by the time its
    // exchange returns.
    std::ifstream in(path);
    std::stringstream got;
    got << in.rdbuf();
    // Port and address are decimal and the payload is four-digit hexadecimal: 158 shows as 009e,
    // while address 300 stays 300. A refused write is logged with its flags, a silent node gets
    // the word silent in their place, and a type without a name is written as its number.
    EXPECT_EQ(
        "0 mlc 1 write 009e,0002,0044 flags 0020\n"
        "0 mlc 1 write 5aa5 flags 0000\n"
        "0 mlc 1 write 009f,000f,0055 flags 0000\n"
        "0 mlc 1 read 0003,001b,0000,0008 flags 0000\n"
        "1 mlc 4 write 5aa5 silent\n"
        "0 type9 300 write 0007 flags 0000\n",
        got.str());
    std::remove(path.c_str());
    EXPECT_FALSE(nodes.open_log(::testing::TempDir() + "no-such-folder/x.log"));
}

}  // namespace
