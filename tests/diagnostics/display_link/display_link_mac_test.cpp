// The display link's packet layer against the simulated nodes: the frames
// as an outside decoder reads them, retries by the tick, the reply checks,
// port selection and the request queue.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/diagnostics/display_link/display_link_fixture.h"

namespace {

using dltest::Link;
namespace dk = hw::display_link;

// Exercises the packet layer without the polling application on top: requests are queued directly,
// the task is stepped once a tick, and the sends, replies, counters and console lines are
// compared. Sends are seen through the log of link writes, which also feeds an outside decoder,
// and replies are taken from the queue between steps. Cases that share one test start over with a
// new packet layer, while the simulated nodes and their request list stay as they are.
class Mac : public Link {
protected:
    // The log through the python3 decoder.
    std::string Decode() {
        std::string path = dir_ + "/diag.log";
        {
            // The inner block closes the file, and so writes it out in full, before the decoder
            // opens it.
            std::ofstream f(path);
            for (auto& [addr, value] : log_) f << std::hex << addr << " " << value << "\n";
        }
        std::string cmd = "python3 " DISPLAY_LINK_LOG_PY " " + path + " > " + path + ".out";
        // A failing decoder marks the test failed but does not stop it; whatever was written is
        // still returned and compared.
        EXPECT_EQ(0, std::system(cmd.c_str())) << "decoder refused the log";
        std::ifstream in(path + ".out");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Ticks at which a transfer went out (receive mode written).
    std::vector<int> sends_;
    std::function<bool(int)> NoteSends() {
        // Called after each step, it notes the current tick until the list is as long as the
        // number of sends in the log, so entry i is the tick of transfer i and two sends in one
        // tick give two equal entries.
        return [this](int t) {
            while (sends_.size() < Transmissions()) sends_.push_back(t);
            return true;
        };
    }
    // A fresh packet layer: counters, queues and state from the start.
    void Fresh() {
        app_ = CArvane4DiagnosticsAPP();
        // The new application knows no outlets, so they have to be set again.
        app_.SetOutlets(&outlets_);
        // The log and the list of sends must be emptied together: NoteSends compares their lengths
        // and would miss new sends if old entries stayed.
        log_.clear();
        sends_.clear();
        console_.clear();
    }
    int Count(const std::string& text) const {
        int n = 0;
        for (size_t p = console_.find(text); p != std::string::npos; p = console_.find(text, p + 1)) n++;
        return n;
    }
    void Node(const std::string& line) {
        sim::NodesFile f = sim::parse_display_nodes(line);
        ASSERT_TRUE(f.errors.empty()) << f.errors[0];
        for (auto& n : f.nodes) nodes_.add(n);
    }
};

TEST_F(Mac, AStaticReadAnsweredAtOnceGoesOutTwiceAndGivesOneGoodReply) {
    std::vector<Diagnostic_Packet_Rx> replies;
    RunMac(
        6, [&] { EXPECT_EQ(0, app_.LogicCardStaticRequest(0, 3, 0)); },
        [&](int) {
            for (auto& r : Replies()) replies.push_back(r);
            return true;
        });
    const std::string tx =
        "tx mask=01 before=0101 cmd=1bc07 type=0 addr=3 count=3 payload=1,0,0 words=65 length=7 after=0102\n";
    // Both transmissions must be the same to the last field, since the second is a plain repeat of
    // the request.
    EXPECT_EQ(tx + tx, Decode());
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(0, replies[0].timeout);
    EXPECT_EQ(0, replies[0].port);
    EXPECT_EQ(62, replies[0].wordCount);
    EXPECT_EQ(3, replies[0].words[diag_reply::kAddress]);
    EXPECT_EQ(1, replies[0].words[diag_reply::kCommand]);
    // The node answered twice, but the reply that is thrown away is not counted.
    EXPECT_EQ(1u, app_.Counters(0).goodReads);
    EXPECT_EQ(0u, app_.Counters(0).hardErrors + app_.Counters(0).softErrors + app_.Counters(0).timeouts);
    EXPECT_EQ("", console_) << "verbosity 0 prints nothing";
}

// A silent node, hard-retry limit 1: a write goes out twice, a read three
// times (its first reply is always thrown away).
struct SilentCase {
    const char* what;
    uint32_t command;
    std::vector<int> sends;
    // Ticks from queuing the request to the time-out, which comes one five-tick wait after the
    // last send.
    uint32_t timeoutAt;
};

TEST_F(Mac, ASilentNodeIsRetriedByTheTickAndEndsAsOneTimeOut) {
    // The write is sent at 0 and 5 and gives up at 10. The read has one send more in front, so it
    // goes out at 0, 5 and 10 and gives up at 15. Both count two hard errors, because the read's
    // first, discarded attempt is not counted.
    const SilentCase cases[] = {
        {"write", diag_word::kWritePrimary, {0, 5}, 10},
        {"read", diag_word::kReadPrimary, {0, 5, 10}, 15},
    };
    Node("0 logic 1 fault=silent");
    for (const SilentCase& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        app_.SetHardRetryLimit(1);
        uint32_t start = 0;
        std::vector<Diagnostic_Packet_Rx> replies;
        Diagnostic_Packet_Tx r = {3, 0, 0, c.command, 0, 1, 0, 3, {2, 0, 0, 0}};
        RunMac(
            25,
            [&] {
                // Taken on the kernel thread just before the first step, so it shares its clock
                // and origin with the counters' time stamps.
                start = tx_time_get();
                ASSERT_EQ(0, app_.SendDiagnosticRequest(&r));
            },
            [&](int t) {
                NoteSends()(t);
                for (auto& x : Replies()) replies.push_back(x);
                return true;
            });
        EXPECT_EQ(c.sends, sends_);
        ASSERT_EQ(1u, replies.size());
        EXPECT_EQ(1, replies[0].timeout);
        // The node sent nothing, so address, command and size can come from the request alone.
        // This lets the reader of the queue tell which request timed out.
        EXPECT_EQ(1, replies[0].words[diag_reply::kAddress]);
        EXPECT_EQ(2, replies[0].words[diag_reply::kCommand]);
        EXPECT_EQ(3, replies[0].words[diag_reply::kSize]);
        const DIAG_STATUS_CNTRS& k = app_.Counters(0);
        EXPECT_EQ(1u, k.timeouts);
        EXPECT_EQ(2u, k.hardErrors);
        EXPECT_EQ(0u, k.goodReads);
        EXPECT_EQ(c.timeoutAt, k.timeoutTime - start);
        EXPECT_EQ(2, Count("Rx Fifo Empty\n"));
        EXPECT_EQ(1, Count("Hard Rx Failed 1\n\r"));
        EXPECT_EQ(1, Count("Hard Rx Failed 2\n\r"));
        EXPECT_EQ(1, Count("Rx Timeout..\n\r"));
    }
}

TEST_F(Mac, AWriteLockedNodeGetsSeventyTransmissionsEachAfterTheSoftWait) {
    Node("0 mlc 0 fault=write-locked");
    std::vector<Diagnostic_Packet_Rx> replies;
    Diagnostic_Packet_Tx r = {3, 0, 0, diag_word::kWritePrimary, 2, 0, 0, 3, {158, 1, 5, 0}};
    // The run ends with the first reply. The 1000 ticks must cover 69 gaps of at least 12 ticks,
    // 828 in all.
    RunMac(
        1000, [&] { ASSERT_EQ(0, app_.SendDiagnosticRequest(&r)); },
        [&](int t) {
            NoteSends()(t);
            for (auto& x : Replies()) replies.push_back(x);
            return replies.empty();
        });
    ASSERT_EQ(70u, sends_.size());
    // The extra 1 is the tick between a send and the reading of its reply. A gap must exceed 10
    // beyond that, so sends lie at least 12 ticks apart.
    for (size_t i = 1; i < sends_.size(); i++)
        EXPECT_GT(sends_[i] - (sends_[i - 1] + 1), 10) << "the reply is read a tick after the send; transfer " << i;
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(1, replies[0].timeout);
    EXPECT_EQ(70u, app_.Counters(0).softErrors);
    EXPECT_EQ(1u, app_.Counters(0).timeouts);
    // Each attempt prints its line; 009e is the command 158 in hexadecimal.
    EXPECT_EQ(70, Count("Write Locked Type: 02 Addr: 00 CMD 009e: \n\r"));
    EXPECT_EQ(1, Count("Soft Rx Failed 69\n\r"));
    EXPECT_EQ(1, Count("Soft Rx Failed 70\n\r"));
}

// Faulty replies: each is a hard error with its console line, retried at
// once; a read with limit 1 goes out three times and ends as a time-out.
TEST_F(Mac, AFaultyReplyGivesItsLineAndIsRetried) {
    std::string big;
    for (int i = 0; i < 300; i++) big += (i ? ",1" : "1");
    const struct {
        const char* node;
        const char* line;
        int lines;  // the first reply of a read is read quietly
    } cases[] = {
        {"0 logic 2 fault=wrong-size", "Header Size Verify Failed Expected: 0003 Received: 0004\n\r", 2},
        {"0 logic 2 fault=crc", "Rx Diag CRC Error\n", 2},
        {"0 logic 2 fault=health", "Rx Health Flag Error 00000008\r\n", 2},
        {"0 logic 2 fault=read-locked", "Read Locked Type: 00 Addr: 02 CMD 0001: \n\r", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.node);
        Node(c.node);
        Fresh();
        app_.SetHardRetryLimit(1);
        std::vector<Diagnostic_Packet_Rx> replies;
        // 40 ticks are plenty for three hard attempts but far too few for the soft retries of the
        // read-locked node, which is why that case expects no reply.
        RunMac(
            40, [&] { ASSERT_EQ(0, app_.LogicCardStaticRequest(0, 2, 3)); },
            [&](int t) {
                NoteSends()(t);
                for (auto& x : Replies()) replies.push_back(x);
                return replies.empty();
            });
        if (c.lines) {
            ASSERT_EQ(1u, replies.size());
            // One discarded attempt and two counted ones; just the counted ones print, hence two
            // lines for three sends.
            EXPECT_EQ(3u, sends_.size());
            EXPECT_EQ(c.lines, Count(c.line));
            EXPECT_EQ(1, replies[0].timeout);
        } else {
            // Read-locked is soft: it waits and is not answered in time here.
            EXPECT_GE(Count(c.line), 1);
        }
    }
    // An overlong reply fills the reply record: an overflow.
    Node("0 logic 4 static=" + big);
    Fresh();
    app_.SetHardRetryLimit(1);
    std::vector<Diagnostic_Packet_Rx> replies;
    RunMac(
        20, [&] { ASSERT_EQ(0, app_.LogicCardStaticRequest(0, 4, 3)); },
        [&](int) {
            for (auto& x : Replies()) replies.push_back(x);
            return replies.empty();
        });
    // As with the other faults, two of the three attempts print.
    EXPECT_EQ(2, Count("Overflow/Underflow Error...\n"));
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(1, replies[0].timeout);
}

TEST_F(Mac, APortAboveOneKeepsThePreviousMaskAndItsCountsGoNowhere) {
    std::vector<Diagnostic_Packet_Rx> replies;
    RunMac(
        12,
        [&] {
            // The order matters: port 1 sets the mask that the request for port 5 then inherits.
            ASSERT_EQ(0, app_.LogicCardStaticRequest(1, 0, 0));
            ASSERT_EQ(0, app_.LogicCardStaticRequest(5, 0, 0));
        },
        [&](int) {
            for (auto& x : Replies()) replies.push_back(x);
            return true;
        });
    // Two reads, each sent twice, all four arriving at port 1.
    ASSERT_EQ(4u, nodes_.requests().size());
    for (auto& r : nodes_.requests()) EXPECT_EQ(1u, r.port) << "mask of port 1 kept";
    EXPECT_EQ(2u, replies.size());
    EXPECT_EQ(1u, app_.Counters(1).goodReads) << "only port 1's own request counts";
    EXPECT_EQ(0u, app_.Counters(0).goodReads);
    EXPECT_EQ(1, app_.Read_Diagnostic_Port());
}

TEST_F(Mac, ATimeOutMeetingAFullReplyQueueIsDroppedAndCounted) {
    Node("0 logic 0 fault=silent");
    // With a limit of 0 the first missing answer ends a write, so each request gives its time-out
    // after one send.
    app_.SetHardRetryLimit(0);
    int sent = 0;
    RunMac(200, nullptr, [&](int) {
        // Nobody reads the replies; one request at a time.
        if (app_.State() == CArvane4DiagnosticsMAC::kIdle && sent < 12) {
            Diagnostic_Packet_Tx r = {0, 0, 0, diag_word::kWritePrimary, 0, 0, 0, 1, {2, 0, 0, 0}};
            EXPECT_EQ(0, app_.SendDiagnosticRequest(&r));
            sent++;
        }
        return true;
    });
    EXPECT_EQ(12, sent);
    // A time-out is counted even when its reply finds no room: of 12, 10 are kept and 2 dropped.
    EXPECT_EQ(12u, app_.Counters(0).timeouts);
    EXPECT_EQ(10, app_.ReplyCount()) << "the tenth place is the time-outs'";
    EXPECT_EQ(2u, app_.DroppedReplies());
}

TEST_F(Mac, TheRequestQueueTakesNineAndALinkWithoutLogicTakesNone) {
    for (int i = 0; i < 9; i++) EXPECT_EQ(0, app_.MLCStaticRequest(0, uint16_t(i), 4));
    // No step has run, so nothing has left the queue and the tenth request is refused with 2.
    EXPECT_EQ(2, app_.MLCStaticRequest(0, 9, 4));
    EXPECT_EQ(9, app_.RequestCount());
    EXPECT_NE(std::string::npos, console_.find("Tx Queue Full\n\r"));
    board_.display_link().set_present(false);
    // The queue is still full here, yet the result is 1 and not 2, so the missing link is tested
    // before the room in the queue.
    EXPECT_EQ(1, app_.MLCStaticRequest(0, 0, 3));
    EXPECT_NE(std::string::npos, console_.find("No Arvane Outputs Configured.. Reconfig EPLD\n\r"));
}

TEST_F(Mac, TheQueueWrapsRoundItsElevenPlacesAndStopsWhenOverfilled) {
    // The assertion prints on the console; here the console is stderr.
    sim::monitor::set_console_sink([](char c) { std::fputc(c, stderr); });
    Queue<int> q;
    int out = 0;
    // Seven elements a round move the start by seven of the eleven places, so over 30 rounds the
    // wrap falls at every position. The values differ between rounds, so a stale element would be
    // noticed.
    for (int round = 0; round < 30; round++) {
        for (int i = 0; i < 7; i++) q.Enqueue(round * 10 + i);
        for (int i = 0; i < 7; i++) {
            q.Dequeue(&out);
            ASSERT_EQ(round * 10 + i, out);
        }
    }
    for (int i = 0; i < 10; i++) q.Enqueue(i);
    EXPECT_EQ(10, q.Count());
    EXPECT_DEATH(q.Enqueue(10), "ElemCount < MAX_NUM");
    // The overfilling ran in a child process, so this queue still holds its ten elements and has
    // to be emptied before the check on an empty one.
    q.Clear();
    EXPECT_DEATH(q.Dequeue(&out), "ElemCount > 0");
}

TEST_F(Mac, VerboseFramesShowTheHeaderAndPayloadButNotAnUnlockCode) {
    RunMac(4, [&] {
        ASSERT_EQ(0, app_.LogicCardVariousRequest(0, 6, 4));
        // Queued behind the read, with the same verbosity of 4, so its frame would be printed in
        // full if the code were not masked.
        Diagnostic_Packet_Tx r = {4, 0, 0, diag_word::kWritePrimary, 2, 0, 0, 1, {dk::kNodeUnlockCode, 0, 0, 0}};
        ASSERT_EQ(0, app_.SendDiagnosticRequest(&r));
    });
    EXPECT_NE(std::string::npos, console_.find("kbc07 0000  0006  0000  0004  0003  0000  0000  0000  \n\r"));
    // The header is shown as usual: type 2, address 0 and a count of 1. The payload word alone is
    // replaced by stars.
    EXPECT_NE(std::string::npos, console_.find("kbc0a 0002  0000  0000  0001  ****  \n\r"));
    char code[8];
    std::snprintf(code, sizeof code, "%04x", unsigned(dk::kNodeUnlockCode & 0xFFFF));
    // Searches the whole console text, so the code may not show up in the printed reply either.
    EXPECT_EQ(std::string::npos, console_.find(code));
    EXPECT_NE(std::string::npos, console_.find("Port: 0\n\rkfb01  0000  0006  0000  0004  0003  "));
}

}  // namespace
