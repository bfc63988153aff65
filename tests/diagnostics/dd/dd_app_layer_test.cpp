// The display drivers' diagnostics task over the real link layer against a
// scripted DD in virtual time: the exact dialogue of a data pass, where the
// reply values land in the database, the bounds of every destination, and
// the cadence of passes as the DD answers, falls silent and is tunnelled.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "diagnostics/dd/dd_app_layer.h"
#include "diagnostics/dd/dd_link_layer.h"
#include "diagnostics/records/notifications.h"
#include "hw/byteorder.h"
#include "support/board_threads.h"
#include "support/diag_layout.h"
#include "tx_api.h"

// Joins the application layer and the link layer to a Peer that answers from inside SendData, so a
// whole dialogue runs on the thread that sends. OnBoard builds a fresh g_DiagDB from a DiagLayout,
// configures the link and hands a Rig to the test body on a board thread. A test scripts payloads
// by request text, runs passes, then compares the lines the Peer recorded with the words found in
// g_DiagDB. The database is one global shared by the tests, so each run must rebuild it before
// use. One tick is 10 ms.
CNotifications g_DiagDB;

namespace {

// Adds up every character of the text, keeps the low 16 bits and appends them as four upper-case
// digits and a CR. The empty reply "R{}|" adds up to 82 + 123 + 125 + 124 = 454, so it goes out as
// "R{}|01C6" and a CR.
std::string Summed(const std::string& text) {
    unsigned sum = 0;
    for (char c : text) sum += static_cast<unsigned char>(c);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X\r", sum & 0xFFFF);
    return text + digits;
}

// The DD: echoes, prompts after each CR, answers a request with the payload
// scripted for its text (an empty one otherwise). Silent: it says nothing.
class Peer : public CProtocol {
public:
    explicit Peer(CDDLinkLayer& link) : link_(link) {}
    int Poll() override { return 0; }
    int ProcessData(uint8_t*, uint32_t) override { return 0; }
    // Each character is fed back into the link before this call returns, so the echo is already
    // there when the sender starts to wait for it. A CR closes the line: the reply, if one is due,
    // comes first and the prompt after it.
    int SendData(uint8_t* data, uint32_t n) override {
        for (uint32_t i = 0; i < n; i++) {
            char c = static_cast<char>(data[i]);
            // Counted before the silent check, so a test can tell that nothing was sent even when
            // the DD would not have answered. The lines and selects below miss whatever is sent
            // during silence.
            chars++;
            if (silent) continue;
            line += c;
            Feed(std::string(1, c));
            if (c != '\r') continue;
            lines.push_back(line);
            // Only the lower-case select is timed. The upper-case "DS X" deselect does not match,
            // which leaves one entry for each DD turn that was answered.
            if (line.rfind("ds", 0) == 0) selects.push_back(tx_time_get());
            std::size_t bar = line.find('|');
            if (line[0] == 'S' && bar != std::string::npos) {
                // The key is the request through its bar, without the sum that the link layer
                // appends. A key that differs in a single digit gets the empty payload instead of
                // an error.
                auto it = payloads.find(line.substr(0, bar + 1));
                std::string reply = Summed("R{" + (it == payloads.end() ? std::string() : it->second) + "}|");
                // The last character is the CR, so this changes the lowest digit of the sum. A 9
                // becomes a colon and an F becomes a G, which spoils the sum just as well.
                if (bad_sum) reply[reply.size() - 2]++;
                Feed(reply);
            }
            line.clear();
            Feed(">");
        }
        return int(n);
    }
    // Takes its text by value because ProcessData wants a writable buffer.
    void Feed(std::string s) { link_.ProcessData(reinterpret_cast<uint8_t*>(s.data()), uint32_t(s.size())); }

    std::vector<std::string> lines;
    std::vector<ULONG> selects;
    std::map<std::string, std::string> payloads;
    std::string line;
    bool silent = false;
    bool bad_sum = false;
    unsigned long chars = 0;

private:
    CDDLinkLayer& link_;
};

// The link sits between the two others: replies go up from the peer to the app, requests go down
// from the app to the peer. It is declared first because the peer is built with a reference to it.
struct Rig {
    CDDLinkLayer link;
    CDDAppLayer app;
    Peer peer{link};
    Rig() {
        link.SetLayers(&app, &peer);
        app.SetLayers(nullptr, &link);
    }
};

// The database built anew, its "DIAG_MUTEX" not yet made: an assignment
// keeps the object's own mutex, which belonged to the last run's kernel.
void NewDatabase() {
    g_DiagDB.~CNotifications();
    new (&g_DiagDB) CNotifications();
}

// A fresh database of the layout, then body on the board.
void OnBoard(const DiagLayout& layout, int ticks, std::function<void(Rig&)> body) {
    // A failed ASSERT inside the board lambda leaves only that lambda, so the body is skipped when
    // the database or the link cannot be set up. The ticks must cover all the virtual time that
    // the body sleeps or waits.
    auto rig = std::make_unique<Rig>();
    support::BoardRun run;
    run.until_done = true;
    run.ticks = ticks;
    ASSERT_TRUE(support::RunOnBoard(run, [&] {
        NewDatabase();
        ASSERT_EQ(0, g_DiagDB.CreateDatabase(layout.b, 16, 16));
        ASSERT_EQ(TX_SUCCESS, rig->link.ConfigureDriver(0));
        body(*rig);
    }));
}

// Reads one big-endian word at a word offset inside a block. A place the database does not have
// gives 0xDEAD, which makes a wrong address show up as a failed comparison rather than a null
// access.
uint16_t Word(unsigned short index, unsigned char level, unsigned char block, unsigned short offset) {
    const unsigned char* p =
        g_DiagDB.GetDataBaseMemory(0, index, level, block, offset, nullptr, nullptr, nullptr, nullptr);
    return p ? bo::get_be16(p, 0) : 0xDEAD;
}
uint32_t Long(unsigned short index, unsigned char level, unsigned char block, unsigned short offset) {
    const unsigned char* p =
        g_DiagDB.GetDataBaseMemory(0, index, level, block, offset, nullptr, nullptr, nullptr, nullptr);
    return p ? bo::get_be32(p, 0) : 0xDEADu;
}

// In these three requests the first number holds level and block, so 0201 is level 2, block 1. In
// the brackets the first number is the word offset and the third the value format, 000A for words
// and 000C for double words. The number before the bar is the count of values: 001E asks for 30
// words, 0002 for one value from each of two modules.
const char* const kMLC0 = "S 0100 0000 0000 0003[0000 0004 000A]001E|";
const char* const kRowA = "S 0201 0000 0000 0003[0003 0002 000A]0002|";
const char* const kRowC = "S 0202 0000 0000 0003[000A 0002 000C]0002|";

// The order is fixed: deselect, select, the DD blocks, the MLC blocks, the module rows, deselect.
// The four digits after each bar are the link layer's sum, for example 0876 for the first MLC
// request, whose characters add up to 2166.
TEST(DDApp, APassOverOneDDSendsTheDialogueInOrder) {
    OnBoard(DiagLayout::OneMlcTwoModules(), 5000, [](Rig& r) {
        EXPECT_EQ(1, r.app.GetAllData());
        const std::vector<std::string> expected = {
            "DS X\r",
            "ds 0 0 0\r",
            "S 0000 0000 0000 0003[0000 0004 000A]0082|0869\r",
            "S 0001 0000 0000 0003[0000 0004 000A]006C|0879\r",
            "S 0002 0000 0000 0003[0000 0004 000A]006C|087A\r",
            "S 0100 0000 0000 0003[0000 0004 000A]001E|0876\r",
            "S 0101 0000 0000 0003[0000 0004 000A]0021|0864\r",
            "S 0102 0000 0000 0003[0000 0004 000A]0007|0869\r",
            "S 0201 0000 0000 0003[0003 0002 000A]0002|0865\r",
            "S 0201 0000 0000 0003[0004 0002 000A]0002|0866\r",
            "S 0202 0000 0000 0003[000A 0002 000C]0002|0876\r",
            "S 0202 0000 0000 0003[0002 0002 000C]0002|0867\r",
            "DS X\r",
        };
        EXPECT_EQ(expected, r.peer.lines);
        // Starts from values other than the expected ones, so a call that left its outputs alone
        // would fail the checks on the two flags.
        unsigned long count = 9;
        unsigned char answered = 0, all = 0;
        g_DiagDB.GetCommErr(0, &count, &answered, &all);
        EXPECT_EQ(1, answered);
        EXPECT_EQ(1, all);
        EXPECT_EQ(CDDAppLayer::kSlowPeriod, r.app.PollPeriod());
    });
}

// Reading goes on after a bad reply. The DD counts as answered because it did talk, but the pass
// is not complete and the value under the failed sum must not reach the database.
TEST(DDApp, AWrongSumLeavesTheDDAnsweredButNotAllRead) {
    OnBoard(DiagLayout::OneMlcTwoModules(), 5000, [](Rig& r) {
        r.peer.bad_sum = true;
        r.peer.payloads[kMLC0] = "0012 0000 7F7F";
        const uint16_t before = Word(0, 1, 0, 0);
        r.app.GetAllData();
        unsigned long count = 0;
        unsigned char answered = 0, all = 1;
        g_DiagDB.GetCommErr(0, &count, &answered, &all);
        EXPECT_EQ(1, answered);
        EXPECT_EQ(0, all);
        EXPECT_EQ(before, Word(0, 1, 0, 0));
        EXPECT_EQ(13u, r.peer.lines.size()) << "every request still sent";
    });
}

// One DD takes 3 requests for itself, 3 for each MLC and 4 rows for each MLC, however many modules
// a row holds. A second face doubles the whole dialogue: 2 x (3 + 3 + 4) = 20, and its select
// carries the face as the second number.
TEST(DDApp, RequestCountsFollowTheGeometry) {
    struct Case {
        const char* what;
        DiagLayout layout;
        std::size_t requests;
        std::vector<std::string> selects;
    } cases[] = {
        // 2 MLCs of 3 modules, in rows of 3: 3 + 2 x 3 + 2 x 4.
        {"two MLCs, six modules",
         [] {
             DiagLayout l;
             l.Faces(1).DDs(1).Entry(0, 32, 48, {16, 16}, {48});
             return l;
         }(),
         17,
         {"ds 0 0 0\r"}},
        {"two faces",
         [] {
             DiagLayout l;
             l.Faces(2).DDs(1).Entry(0, 16, 32, {16}, {32});
             return l;
         }(),
         20,
         {"ds 0 0 0\r", "ds 0 1 0\r"}},
    };
    for (const Case& c : cases) {
        OnBoard(c.layout, 5000, [&](Rig& r) {
            r.app.GetAllData();
            std::size_t requests = 0;
            std::vector<std::string> selects;
            for (const std::string& l : r.peer.lines) {
                requests += l[0] == 'S';
                if (l[0] == 'd') selects.push_back(l);
            }
            EXPECT_EQ(c.requests, requests) << c.what;
            EXPECT_EQ(c.selects, selects) << c.what;
            // Each DD's turn starts with one deselect per DD record.
            std::size_t dds = c.selects.size();
            EXPECT_EQ(std::vector<std::string>(dds, "DS X\r"),
                      std::vector<std::string>(r.peer.lines.begin(), r.peer.lines.begin() + long(dds)))
                << c.what;
        });
    }
}

// Payload text is hexadecimal, so 0012 is stored as 18. MLC values fill consecutive words of one
// block, while a module row spreads its values over the modules, at the same block and offset in
// each.
TEST(DDApp, RepliesLandAtTheirDestinationsInTheBoardsOrder) {
    OnBoard(DiagLayout::OneMlcTwoModules(), 5000, [](Rig& r) {
        r.peer.payloads[kMLC0] = "0012 0000 7F7F";
        r.peer.payloads[kRowA] = "0005 0006";
        r.peer.payloads[kRowC] = "00010002 A0B0C0D0";
        r.app.GetAllData();
        EXPECT_EQ(18, Word(0, 1, 0, 0));
        EXPECT_EQ(0, Word(0, 1, 0, 1));
        EXPECT_EQ(0x7F7F, Word(0, 1, 0, 2));
        const unsigned char* p = g_DiagDB.GetDataBaseMemory(0, 0, 1, 0, 2, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(0x7F, p[0]);
        // A module row: one value per module, a module block apart.
        EXPECT_EQ(5, Word(0, 2, 1, 3));
        EXPECT_EQ(6, Word(1, 2, 1, 3));
        EXPECT_EQ(0x00010002u, Long(0, 2, 2, 10));
        EXPECT_EQ(0xA0B0C0D0u, Long(1, 2, 2, 10));
    });
}

// Every scripted reply is longer than its destination. The surplus must be dropped, neither
// spilling into the next block nor landing anywhere else in the database.
TEST(DDApp, AReplyStaysInsideItsDestination) {
    OnBoard(DiagLayout::OneMlcTwoModules(), 5000, [](Rig& r) {
        std::string many;
        for (int i = 0; i < 70; i++) many += (i ? " " : "") + std::string("1111");
        r.peer.payloads["S 0000 0000 0000 0003[0000 0004 000A]0082|"] = many;  // 65 words fit
        r.peer.payloads[kMLC0] = many;                                         // 30 words fit
        r.peer.payloads[kRowA] = "0005 0006 0007";                             // two modules
        r.peer.payloads[kRowC] = "00010002 00030004 00050006";
        // DD block 2 has no place in the database.
        r.peer.payloads["S 0002 0000 0000 0003[0000 0004 000A]006C|"] = many;
        // Copies the whole database, so the count below also sees writes far away from the blocks
        // checked one by one.
        auto image = [] {
            std::vector<unsigned char> file(g_DiagDB.GetFileSize());
            unsigned long n = 0;
            EXPECT_EQ(1, g_DiagDB.GetFileData(file.data(), &n, file.size()));
            return file;
        };
        // Counts bytes, not words, so each stored 1111 adds two.
        auto ones = [](const std::vector<unsigned char>& f) {
            std::size_t n = 0;
            for (unsigned char b : f) n += b == 0x11;
            return n;
        };
        // The words just past each destination keep their defaults.
        const uint16_t ddNext = Word(0, 0, 1, 0), mlcNext = Word(0, 1, 1, 0), modNext = Word(0, 2, 2, 0);
        const std::size_t before = ones(image());
        r.app.GetAllData();
        EXPECT_EQ(0x1111, Word(0, 0, 0, 64));
        EXPECT_EQ(ddNext, Word(0, 0, 1, 0));
        EXPECT_EQ(0x1111, Word(0, 1, 0, 29));
        EXPECT_EQ(mlcNext, Word(0, 1, 1, 0));
        EXPECT_EQ(6, Word(1, 2, 1, 3));
        EXPECT_EQ(0x00030004u, Long(1, 2, 2, 10));
        EXPECT_EQ(modNext, Word(0, 2, 2, 0));
        // Exactly 65 DD words and 30 MLC words may arrive, which is 190 new bytes of 0x11. The 70
        // values sent for DD block 2 must add none.
        EXPECT_EQ(before + 2 * (65u + 30u), ones(image()));
    });
}

// A value takes up to its format's digits, and the next one starts one character further on. In
// "12345678 9ABC" words start at characters 0, 5 and 10, giving 1234, 0678 and 0ABC. The stride
// counts values of a byte for format 9 but words for formats 10 and 12, so a double word needs
// stride 2 to be packed.
TEST(DDApp, PayloadValuesAreReadTheirWidthAtATime) {
    struct Case {
        const char* what;
        uint8_t format;
        uint16_t stride;
        std::string payload;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"words", 10, 1, "0012 0000 7F7F", {0x00, 0x12, 0x00, 0x00, 0x7F, 0x7F, 0, 0}},
        {"an overlong digit run", 10, 1, "12345678 9ABC", {0x12, 0x34, 0x06, 0x78, 0x0A, 0xBC, 0, 0}},
        {"bytes, strided in bytes", 9, 2, "AB CD EF", {0xAB, 0, 0xCD, 0, 0xEF, 0, 0, 0}},
        {"double words", 12, 2, "01020304 A0B0C0D0", {1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0}},
        {"a short last value", 10, 2, "0102 3", {1, 2, 0, 0, 0, 3, 0, 0}},
        {"another format", 11, 1, "0102", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"beyond the capacity", 10, 3, "0102 0304 0506", {1, 2, 0, 0, 0, 0, 3, 4}},
    };
    for (const Case& c : cases) {
        OnBoard(DiagLayout(), 100, [&](Rig& r) {
            // Two bytes more than the capacity given below, as guards that must stay zero. With
            // stride 3 the words go to bytes 0 and 6, and the third, due at byte 12, is dropped.
            std::vector<uint8_t> area(10, 0);
            r.app.SetDestination(area.data(), 8, c.stride, c.format);
            std::string p = c.payload;
            EXPECT_EQ(-1, r.app.ProcessData(reinterpret_cast<uint8_t*>(p.data()), uint32_t(p.size())));
            EXPECT_EQ(c.bytes, std::vector<uint8_t>(area.begin(), area.begin() + 8)) << c.what;
            EXPECT_EQ(0, area[8] | area[9]) << c.what;
        });
    }
}

TEST(DDApp, AReplyIsStoredOnlyUnderTheDatabasesLock) {
    CDDAppLayer app;
    std::vector<uint8_t> area(10, 0);
    bool held = false, release = false;
    support::BoardRun run;
    run.until_done = true;
    run.ticks = 2000;
    auto reply = [&] {
        std::string p = "0012 0034 7F7F";
        return app.ProcessData(reinterpret_cast<uint8_t*>(p.data()), uint32_t(p.size()));
    };
    ASSERT_TRUE(support::RunOnBoard(
        run,
        [&] {
            NewDatabase();
            ASSERT_EQ(0, g_DiagDB.CreateDatabase(DiagLayout::OneMlcTwoModules().b, 16, 16));
            // Without this sleep the lock would still be free, and the first reply would be stored
            // at once.
            tx_thread_sleep(10);  // the reader takes the lock
            ASSERT_TRUE(held);
            app.SetDestination(area.data(), 8, 1, CDDAppLayer::kWords);
            // The time is taken right before the reply so that the difference is the lock wait
            // alone.
            const ULONG start = tx_time_get();
            EXPECT_EQ(-1, reply());
            EXPECT_EQ(CDiagDatabase::kMutexWait, tx_time_get() - start) << "it waited for the lock";
            EXPECT_EQ(std::vector<uint8_t>(10, 0), area) << "nothing stored without the lock";
            EXPECT_EQ(1u, app.DroppedReplies());
            // The reader lets go while the next reply waits: its values land.
            release = true;
            // No new SetDestination is needed: the dropped reply left the destination in force, so
            // the same values now land in it.
            EXPECT_EQ(-1, reply());
            EXPECT_EQ((std::vector<uint8_t>{0x00, 0x12, 0x00, 0x34, 0x7F, 0x7F, 0, 0, 0, 0}), area);
            EXPECT_EQ(1u, app.DroppedReplies());
        },
        [&] {
            // A reader of the database holding its lock past the wait.
            ASSERT_TRUE(g_DiagDB.Lock(TX_WAIT_FOREVER));
            held = true;
            while (!release) tx_thread_sleep(1);
            g_DiagDB.Unlock();
        }));
}

// Once a pass is over no destination remains. The late values are tried twice, straight into the
// application layer and then through the link with a correct sum, and neither way may store them.
TEST(DDApp, AReplyWithoutItsRequestStoresNothing) {
    OnBoard(DiagLayout::OneMlcTwoModules(), 5000, [](Rig& r) {
        r.app.GetAllData();
        std::string late = "1234 5678";
        r.app.ProcessData(reinterpret_cast<uint8_t*>(late.data()), uint32_t(late.size()));
        r.peer.Feed(Summed("R{" + late + "}|"));
        std::vector<unsigned char> file(g_DiagDB.GetFileSize());
        unsigned long n = 0;
        ASSERT_EQ(1, g_DiagDB.GetFileData(file.data(), &n, file.size()));
        // Looks at every byte offset, because a stray value need not be aligned to a word.
        for (std::size_t i = 0; i + 1 < n; i++) EXPECT_FALSE(file[i] == 0x12 && file[i + 1] == 0x34) << i;
    });
}

// Drives the task itself instead of calling GetAllData. An answered pass is followed by the next
// after 60 s, an unanswered one after 5 s.
TEST(DDApp, PassesFollowTheDDsAnswersInVirtualTime) {
    OnBoard(DiagLayout::OneMlcTwoModules(), 40000, [](Rig& r) {
        ASSERT_EQ(TX_SUCCESS, r.app.ConfigureDriver(0));
        tx_thread_sleep(10000);  // answers until 100 s
        // The first pass comes 5 s after the start, the second a minute later.
        EXPECT_EQ((std::vector<ULONG>{500, 6500}), r.peer.selects);
        r.peer.silent = true;
        tx_thread_sleep(3900);  // silent: 125, 130, 135 s
        unsigned long count = 0;
        g_DiagDB.GetCommErr(0, &count, nullptr, nullptr);
        // The pass due at 125 s is the first to fail; the short period then brings 130 and 135 s
        // before this check at 139 s.
        EXPECT_EQ(3u, count);
        tx_thread_sleep(500);  // and 140 s
        g_DiagDB.GetCommErr(0, &count, nullptr, nullptr);
        EXPECT_EQ(4u, count);
        EXPECT_EQ(CDDAppLayer::kFastPeriod, r.app.PollPeriod());
        r.peer.silent = false;
        tx_thread_sleep(1000);  // answers at 145 s, then a minute on
        EXPECT_EQ((std::vector<ULONG>{500, 6500, 14500}), r.peer.selects);
        EXPECT_EQ(CDDAppLayer::kSlowPeriod, r.app.PollPeriod());
        // The tunnel has the port for 60 s: quiet, the counters held.
        g_DiagDB.SetDDTcpTunnel(true);
        unsigned long chars = r.peer.chars;
        uint32_t poll = r.app.PollCounter(), health = r.app.HealthCounter();
        tx_thread_sleep(6000);
        EXPECT_EQ(chars, r.peer.chars);
        EXPECT_EQ(poll, r.app.PollCounter());
        EXPECT_EQ(health, r.app.HealthCounter());
        g_DiagDB.SetDDTcpTunnel(false);
        tx_thread_sleep(6500);
        // At 154 s, when the tunnel opened, 9 s of the minute since the pass at 145 s had gone.
        // The held counter resumes at 214 s with 51 s left, so the next pass falls at 265 s.
        EXPECT_EQ((std::vector<ULONG>{500, 6500, 14500, 26500}), r.peer.selects);
    });
}

}  // namespace
