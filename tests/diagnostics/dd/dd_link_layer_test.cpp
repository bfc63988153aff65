// The display driver's dialogue against a scripted peer in virtual time: the
// echo waits, the request checksum, reply decoding and its sum, the bounds
// of both buffers, and the hexadecimal readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics/dd/dd_link_layer.h"
#include "support/board_threads.h"
#include "tx_api.h"

namespace {

// Drives the link layer alone, between a Peer that plays the display driver and an Upper that
// keeps each payload delivered to it. OnBoard configures the link on a board thread and passes a
// Rig to the test, whose Send returns the link's own verdict, 1 for a completed command and 0 for
// a failed one. The Peer answers from inside SendData, so virtual time moves only when the link
// waits in vain. WithSum makes correct replies, and its delta and lower-case options make the
// variants.
std::string WithSum(const std::string& reply, bool lower = false, int delta = 0) {
    unsigned sum = 0;
    for (char c : reply) sum += static_cast<unsigned char>(c);
    char digits[8];
    std::snprintf(digits, sizeof digits, lower ? "%04x" : "%04X", (sum + unsigned(delta)) & 0xFFFF);
    return reply + digits + "\r";
}

// The peer: echoes what it is sent (until told to stop), prompts after a
// command's CR, and answers a data request's checksum with its reply.
class Peer : public CProtocol {
public:
    explicit Peer(CDDLinkLayer& link) : link_(link) {}
    int Poll() override { return 0; }
    int ProcessData(uint8_t*, uint32_t) override { return 0; }
    // Characters are recorded before the echo is decided, so sent also holds the one that got no
    // echo. A line counts as a request only if it starts with S and contains a bar; other commands
    // get the prompt alone.
    int SendData(uint8_t* data, uint32_t n) override {
        for (uint32_t i = 0; i < n; i++) {
            char c = static_cast<char>(data[i]);
            sent += c;
            line += c;
            times.push_back(tx_time_get());
            if (echoes_left == 0) continue;
            if (echoes_left > 0) echoes_left--;
            Feed(std::string(1, c));
            if (c == '\r') {
                bool request = line[0] == 'S' && line.find('|') != std::string::npos;
                line.clear();
                if (request) Feed(reply);
                Feed(">");
            }
        }
        return int(n);
    }
    void Feed(const std::string& s) {
        std::string copy = s;
        link_.ProcessData(reinterpret_cast<uint8_t*>(copy.data()), uint32_t(copy.size()));
    }
    std::string sent, line, reply;
    int echoes_left = -1;  // -1: always
    std::vector<ULONG> times;

private:
    CDDLinkLayer& link_;
};

// Each delivery becomes its own string, so a test sees both how often the link delivered and what.
class Upper : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(uint8_t*, uint32_t) override { return 0; }
    int ProcessData(uint8_t* d, uint32_t n) override {
        got.emplace_back(reinterpret_cast<char*>(d), n);
        return 0;
    }
    std::vector<std::string> got;
};

struct Rig {
    CDDLinkLayer* link = new CDDLinkLayer;
    Peer peer{*link};
    Upper upper;
    Rig() { link->SetLayers(&upper, &peer); }
    ~Rig() { delete link; }
    int Send(const std::string& text) {
        std::string copy = text;
        return link->SendData(reinterpret_cast<uint8_t*>(copy.data()), uint32_t(copy.size()));
    }
};

// The event flags are kernel objects, so they are deleted while the board still runs and before
// the Rig destroys the link. An ASSERT that fails in the body leaves only the body, and the
// deletion still happens.
void OnBoard(std::function<void(Rig&)> body) {
    Rig rig;
    support::BoardRun run;
    run.until_done = true;
    run.ticks = 5000;
    ASSERT_TRUE(support::RunOnBoard(run, [&] {
        ASSERT_EQ(TX_SUCCESS, rig.link->ConfigureDriver(0));
        body(rig);
        tx_event_flags_delete(&rig.link->EventFlags());
    }));
}

TEST(DDLink, SelectCommandsAreEchoedAndPrompted) {
    OnBoard([](Rig& r) {
        EXPECT_EQ(1, r.Send("DS X\r"));
        EXPECT_EQ("DS X\r", r.peer.sent);
        EXPECT_EQ(0, r.Send("X nothing\r"));  // no form of the dialogue
        EXPECT_EQ("DS X\r", r.peer.sent);
    });
}

// The sum runs from the latest R through the bar, including text outside the braces, though only
// the text inside is delivered. "R{AB}|" adds up to 0x0249: 10249 passes because its low 16 bits
// agree, while 000249 fails for having six digits despite the equal value. The link must be idle
// again after a refused reply too.
TEST(DDLink, RequestsCarryTheirSumAndRepliesAreCheckedByTheirs) {
    struct Case {
        const char* what;
        std::string reply;
        int result;
        std::vector<std::string> delivered;
    } cases[] = {
        {"good", WithSum("R{0001 0002}|"), 1, {"0001 0002"}},
        {"sum one off", WithSum("R{0001 0002}|", false, -1), 0, {}},
        {"lower-case sum", WithSum("R{0001 0002}|", true), 1, {"0001 0002"}},
        {"restarted by R", WithSum("R{0001}|").insert(0, "R{00"), 1, {"0001"}},
        {"text around the braces counts", WithSum("R xy{AB}zz|"), 1, {"AB"}},
        {"five digits: the low 16 bits", WithSum("R{AB}|").replace(6, 0, "1"), 1, {"AB"}},
        {"six digits", WithSum("R{AB}|").replace(6, 0, "00"), 0, {}},
    };
    for (const Case& c : cases) {
        OnBoard([&](Rig& r) {
            r.peer.reply = c.reply;
            EXPECT_EQ(c.result, r.Send("S 0100 0000 0000 0003[0000 0004 000A]001E|")) << c.what;
            EXPECT_EQ(c.delivered, r.upper.got) << c.what;
            EXPECT_EQ(CDDLinkLayer::kIdle, r.link->ReplyState()) << c.what;
        });
    }
    OnBoard([](Rig& r) {
        r.peer.reply = WithSum("R{}|");
        std::string text = "S 0100 0000 0000 0003[0000 0004 000A]001E|";
        r.Send(text);
        // The caller's text ends at the bar; the link adds the sum and the CR itself.
        EXPECT_EQ(WithSum(text), r.peer.sent);
    });
}

// Three characters are echoed at once, so the whole time that passes is one wait for the fourth.
// The CR is never sent.
TEST(DDLink, APeerThatStopsEchoingEndsTheCommandAfterItsWait) {
    OnBoard([](Rig& r) {
        r.peer.echoes_left = 3;
        ULONG start = tx_time_get();
        EXPECT_EQ(0, r.Send("DS X\r"));
        EXPECT_EQ("DS X", r.peer.sent);  // the fourth waited in vain
        EXPECT_EQ(CDDLinkLayer::kCharWait, tx_time_get() - start);
        // Its reply arriving later goes nowhere: nobody waits for it.
        r.peer.Feed(WithSum("R{0001}|"));
        EXPECT_TRUE(r.upper.got.empty());
    });
}

TEST(DDLink, APromptInsideAReplyIsNoPrompt) {
    OnBoard([](Rig& r) {
        r.peer.reply = WithSum("R{0>1}|");
        EXPECT_EQ(1, r.Send("S 1|"));
        EXPECT_EQ((std::vector<std::string>{"0>1"}), r.upper.got);
        ULONG got = 0;
        // A wait of 0 returns at once. Anything but success shows that no prompt bit is left over
        // to satisfy the next command too early.
        EXPECT_NE(TX_SUCCESS,
                  tx_event_flags_get(&r.link->EventFlags(), CDDLinkLayer::kPromptBit, TX_OR_CLEAR, &got, 0));
    });
}

// The payload is cut at the buffer's size, but the sum still covers all 10050 characters, so the
// reply passes. The total of 553204 exceeds 16 bits and is sent as 70F4.
TEST(DDLink, AnOverlongPayloadStaysInItsBuffer) {
    OnBoard([](Rig& r) {
        std::string payload(10050, '7');
        r.peer.reply = WithSum("R{" + payload + "}|");
        EXPECT_EQ(1, r.Send("S 1|"));
        ASSERT_EQ(1u, r.upper.got.size());
        EXPECT_EQ(std::string(CDDLinkLayer::kPayloadChars, '7'), r.upper.got[0]);
    });
}

// Reading stops at the first character that is no digit, giving 0 if there was none before it.
// After eight digits the rest is ignored, so the leading digits are not shifted out. For a single
// character 255 means no digit, which also holds for the terminating zero.
TEST(DDLink, HexReaders) {
    EXPECT_EQ(0x12ABu, ahtoi("12AB|"));
    EXPECT_EQ(0u, ahtoi("xyz"));
    EXPECT_EQ(0x12345678u, ahtoi("123456789"));
    EXPECT_EQ(0xabcdu, ahtoi("abcd"));
    const struct {
        unsigned char c, v;
    } digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'f', 15}, {'G', 255}, {'|', 255}, {0, 255}};
    for (auto d : digits) EXPECT_EQ(d.v, Char2Hex(d.c)) << int(d.c);
}

}  // namespace
