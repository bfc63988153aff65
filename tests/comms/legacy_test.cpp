// The legacy commands over the monitor's flash file system in simulated
// time: the status reply field by field, transfers into and out of flash and
// their bounds, the lists, removing messages with their graphics, the
// counter's schedule entries, and the refused settings; the board's outlets
// where the documents and managers are what a test looks at.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comms/file_transfer.h"
#include "comms/legacy_outlets.h"
#include "comms/plr_application_layer.h"
#include "comms/plr_legacy.h"
#include "content/schedule_manager.h"
#include "display/z5display.h"
#include "hw/byteorder.h"
#include "hw/tfs_header.h"
#include "mains_counter.h"
#include "peripherals/peripheral.h"
#include "platform/buffers.h"
#include "platform/monitor.h"
#include "sim_kernel.h"
#include "sim_monitor.h"
#include "support/board_threads.h"
#include "support/doc_store_memory.h"
#include "support/monitor_environment.h"
#include "support/monitor_fixture.h"
#include "support/recording_line.h"
#include "tx_api.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Line = support::RecordingLine;

// Replaces the sign around the commands. Tests set the plain fields to choose what the queries
// answer. Actions are logged in calls in the order they come, while names of files on their way in
// go to receiving, so a comparison of calls is not disturbed by them. The queries leave no trace
// in either.
class Outlets : public CLegacyOutlets {
public:
    bool busy = false, running = false;
    std::string shown, signName = "SIGN";
    std::vector<std::string> playlist, calls;
    std::vector<std::string> receiving;  // what the display was told, in order
    uint16_t height = 0, width = 0;

    bool Busy() override { return busy; }
    void ReceivingFile(const char* n) override { receiving.push_back(n); }
    std::string SignName() override { return signName; }
    std::string ShownMessageName() override { return shown; }
    uint16_t SignHeight() override { return height; }
    uint16_t SignWidth() override { return width; }
    void SetDisplayMode(uint8_t m, uint8_t p, uint8_t s) override {
        calls.push_back("Mode " + std::to_string(m) + " " + std::to_string(p) + " " + std::to_string(s));
    }
    void DeferShownFileDeletion() override { calls.push_back("Defer"); }
    void Restart() override { calls.push_back("Restart"); }
    std::vector<std::string> PlaylistNames() override { return playlist; }
    bool InsertMessage(const std::string& n, uint8_t mode, uint8_t plays) override {
        // Logged before the flash is looked at, so an attempt with a name that is not stored shows
        // up in calls too. Nothing here stops a duplicate, so a name inserted twice would stand
        // twice in playlist.
        calls.push_back("Insert " + n + " " + std::to_string(mode) + " " + std::to_string(plays));
        if (!mon_tfsstat(n.c_str())) return false;
        playlist.push_back(n);
        return true;
    }
    bool RemoveMessage(const std::string& n) override {
        calls.push_back("Remove " + n);
        bool found = false;
        // Takes out every entry of that name, not just the first. erase gives the next valid
        // iterator, so the loop steps on only when nothing was erased.
        for (auto it = playlist.begin(); it != playlist.end();)
            if (*it == n) {
                it = playlist.erase(it);
                found = true;
            } else {
                ++it;
            }
        return found;
    }
    // Only the call is recorded; playlist keeps its entries, so a test must not look there for the
    // effect.
    void ClearPlaylist() override { calls.push_back("Clear"); }
    bool ScheduleRunning() override { return running; }
    bool RunOldSchedule(const std::string& n) override {
        calls.push_back("RunOld " + n);
        return true;
    }
    bool StopSchedule() override {
        calls.push_back("Stop");
        // Clearing the flag makes a later ScheduleRunning answer false, which lets a test send the
        // same request once with a schedule running and once without.
        running = false;
        return true;
    }
    void WriteSystemFile() override { calls.push_back("System"); }
    void WriteConfigFile() override { calls.push_back("Config"); }
    void EnableWatchdog(int v) override { calls.push_back("Watchdog " + std::to_string(v)); }
};

// The command number, a zero byte, then the name in bytes 2 to 18, padded with zeros. The name may
// have at most 17 characters, as the copy does not check its length; one of exactly 17 has no zero
// behind it within the field.
Bytes Name17(uint8_t cmd, const std::string& name) {
    Bytes c{cmd, 0};
    c.resize(2 + 17, 0);
    std::copy(name.begin(), name.end(), c.begin() + 2);
    return c;
}

// Extends the name request to 33 bytes: the block count at 25, the block size at 27 and the file
// size at 29, low byte first. The three numbers are not made to agree, so that a test can send
// ones that contradict each other.
Bytes SendReq(uint8_t cmd, const std::string& name, uint16_t blocks, uint16_t blockSize, uint32_t size) {
    Bytes c = Name17(cmd, name);
    c.resize(33, 0);
    bo::put_le16(&c[25], blocks);
    bo::put_le16(&c[27], blockSize);
    bo::put_le32(&c[29], size);
    return c;
}

// The data starts at byte 8 and the block number, counted from 1, stands at byte 2. Without data
// the copy is skipped, because c then ends at byte 8 and c[8] does not exist.
Bytes BlockReq(uint16_t n, const Bytes& data) {
    Bytes c(8 + data.size(), 0);
    c[0] = 3;
    bo::put_le16(&c[2], n);
    if (!data.empty()) std::memcpy(&c[8], data.data(), data.size());
    return c;
}

Bytes Numbered(uint8_t cmd, uint16_t n) {
    Bytes c{cmd, 0, 0, 0};
    bo::put_le16(&c[2], n);
    return c;
}

// The values repeat only after 256 bytes, so blocks put in the wrong place are noticed. With
// blocks of 250, bytes at the same place in two neighbouring blocks differ by 250 * 31 mod 256 =
// 70.
Bytes Pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(i * 31 + seed);
    return b;
}

// An old message text naming these graphics, as the older hosts write them.
std::string MessageNaming(const std::vector<std::string>& graphics) {
    std::string t = "HELLO";
    for (const std::string& g : graphics) {
        // The literal is split after the escape, since a hex escape takes in every hex digit that
        // follows and would swallow the 12.
        t += std::string("\x0C") + "12G45" + g;
        // Pads the name to its 17 bytes. A longer name would make the unsigned subtraction wrap to
        // a huge count.
        t += std::string(17 - g.size(), '\0');
        t += " text ";
    }
    return t;
}

// Gives each test a fresh monitor, an empty document store and a command handler of its own.
// Requests go in through Do, which calls the handler directly, and replies are taken from line.
// Anything that needs the kernel, such as the clock, the buffers or a sleep, is run inside
// on_board.
class Legacy : public montest::Monitor {
protected:
    void SetUp() override {
        montest::Monitor::SetUp();
        docstore::mem::reset();
        mains = std::make_unique<sim::MainsCounter>(60);  // the clock checks it runs
        legacy.SetOutlets(&out);
        // A static member keeps its value from one test to the next, so it is set again each time.
        CPlrApplicationLayer::m_bUseFlashFileSystem = 0;
    }
    void TearDown() override {
        // The kernel goes first if a test has left it running, so no board thread is still at work
        // when the monitor is taken down.
        if (sim::kernel_running()) sim::kernel_shutdown();
        montest::Monitor::TearDown();
    }
    void on_board(std::function<void()> first, std::function<void()> second = nullptr) {
        support::RunOnBoardThreads(std::move(first), std::move(second));
    }
    // One request; its reply, empty when none came.
    Bytes Do(const Bytes& cmd, CLegacyCommands* l = nullptr) {
        Bytes exact(cmd);  // no slack behind the request
        // The count of frames before the call tells a silent command from one that answers.
        // Without it, the reply to the request before would be returned as this one's.
        size_t before = line.frames.size();
        (l ? l : &legacy)->Handle(exact.data(), uint32_t(exact.size()), &line);
        return line.frames.size() == before ? Bytes{} : line.frames.back();
    }
    // The status is byte 1 of the reply. There is no check for an empty one, so this is only for
    // requests that are sure to be answered; use Do for the silent ones.
    uint8_t St(const Bytes& cmd) { return Do(cmd)[1]; }
    void Store(const std::string& name, const std::string& text) {
        // A failed ASSERT in a helper returns from the helper alone. The test is marked as failed
        // but goes on without the file.
        ASSERT_EQ(0, mon_tfsadd(name.c_str(), "", "", reinterpret_cast<const uint8_t*>(text.data()), int(text.size())));
    }
    static bool Exists(const std::string& name) { return mon_tfsstat(name.c_str()) != nullptr; }
    // Reads the stored file back at its unpacked size. A file that is absent or cannot be opened
    // gives an empty result, the same as a file of no bytes, so Exists is the way to ask whether
    // it is there.
    static Bytes Flash(const std::string& name) {
        tfshdr* h = mon_tfsstat(name.c_str());
        if (!h) return {};
        Bytes b(tfs::unpacked_size(h));
        int n = mon_tfsopen(name.c_str(), long(b.size()), b.data());
        b.resize(n < 0 ? 0 : size_t(n));
        return b;
    }
    // Sends a whole file in blocks (in the order given, else 1..n); every status.
    std::vector<uint8_t> Send(uint8_t cmd, const std::string& name, const Bytes& data, uint16_t blockSize,
                              std::vector<uint16_t> order = {}) {
        // Rounds up: 600 bytes in blocks of 250 make (600 + 249) / 250 = 3. An empty file comes to
        // 0 and is sent as one empty block, so the transfer still has a block to end on.
        uint16_t blocks = uint16_t((data.size() + blockSize - 1) / blockSize);
        if (blocks == 0) blocks = 1;
        // The answer to the opening request comes first in the result, so n blocks give n + 1
        // statuses.
        std::vector<uint8_t> st{St(SendReq(cmd, name, blocks, blockSize, uint32_t(data.size())))};
        if (order.empty())
            for (uint16_t b = 1; b <= blocks; b++) order.push_back(b);
        for (uint16_t b : order) {
            size_t from = size_t(b - 1) * blockSize;
            // The last block carries only what remains: block 3 of 600 bytes starts at 500 and
            // holds 100. Block numbers passed in order must lie within 1 to blocks, or the
            // subtraction wraps.
            size_t n = std::min<size_t>(blockSize, data.size() - from);
            st.push_back(St(BlockReq(b, Bytes(data.begin() + long(from), data.begin() + long(from + n)))));
        }
        return st;
    }

    std::unique_ptr<sim::MainsCounter> mains;
    // Declared before legacy, which is given a pointer to it, and so destroyed after it. The same
    // goes for line.
    Outlets out;
    Line line;
    CLegacyCommands legacy;
};

// The result is level * 5 / 3 rounded down and then held within 1 to 100. 59 gives 98.3 and so 98,
// 63 gives 105 and so 100, and 0 is raised to 1.
TEST(LegacyDimming, LevelsAreFivThirdsOfAPercentFromOneToAHundred) {
    struct Case {
        uint8_t level, percent;
    } cases[] = {{63, 100}, {30, 50}, {0, 1}, {1, 1}, {3, 5}, {60, 100}, {59, 98}, {255, 100}};
    for (const Case& c : cases) EXPECT_EQ(legacy::DimmingPercent(c.level), c.percent) << int(c.level);
}

// The fields are second, minute, hour, day, month from 0 and years since 1900. Year 100 is 2000, a
// leap year because 400 divides it, while 200 is 2100 and has no 29 February. Day 31 with month 3
// is 31 April, and 69 is 1969, before the first year that the clock test below sets.
TEST(LegacyTime, OnlyRealDatesAndTimesAreValid) {
    struct Case {
        uint8_t f[6];
        bool valid;
    } cases[] = {
        {{0, 0, 0, 1, 0, 126}, true},   {{59, 59, 23, 31, 11, 126}, true}, {{0, 0, 0, 29, 1, 124}, true},
        {{0, 0, 0, 29, 1, 125}, false}, {{0, 0, 0, 29, 1, 100}, true},     {{0, 0, 0, 29, 1, 200}, false},
        {{0, 0, 0, 0, 0, 126}, false},  {{60, 0, 0, 1, 0, 126}, false},    {{0, 60, 0, 1, 0, 126}, false},
        {{0, 0, 24, 1, 0, 126}, false}, {{0, 0, 0, 1, 12, 126}, false},    {{0, 0, 0, 31, 3, 126}, false},
        {{0, 0, 0, 1, 0, 69}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(legacy::ValidTime(c.f), c.valid) << int(c.f[3]) << "/" << int(c.f[4]);
}

// A reference is the byte 0x0C, two characters, a G, two more characters and the name field. The
// names are reported in the order they stand in the text, without their padding.
TEST(LegacyGraphics, ReferencesAreReadInsideTheFileOnly) {
    std::string t = MessageNaming({"ONE", "TWO"});
    std::vector<std::string> got;
    legacy::ForEachGraphic(reinterpret_cast<const uint8_t*>(t.data()), uint32_t(t.size()),
                           [&](const std::string& g) { got.push_back(g); });
    EXPECT_EQ(got, (std::vector<std::string>{"ONE", "TWO"}));
    // A reference cut by the end of the file names only what is there.
    for (size_t cut = 1; cut <= 10; cut++) {
        // The whole text is 16 bytes, the last 8 of them the name. Cutting 3 leaves LONGN, cutting
        // 8 leaves a reference with no name, and cutting 9 or 10 breaks into the characters before
        // it. From 8 on, nothing may be reported.
        std::string tail = std::string("AB\x0C") + "12G45" + "LONGNAME";
        tail.resize(tail.size() - cut);
        // A std::string has a zero behind its last character that would end an overlong read by
        // luck. The vector has none and ends exactly where the text does.
        std::vector<uint8_t> exact(tail.begin(), tail.end());
        got.clear();
        legacy::ForEachGraphic(exact.data(), uint32_t(exact.size()), [&](const std::string& g) { got.push_back(g); });
        std::string expect = cut < 8 ? std::string("LONGNAME").substr(0, 8 - cut) : "";
        EXPECT_EQ(got, expect.empty() ? std::vector<std::string>{} : std::vector<std::string>{expect}) << cut;
    }
}

TEST_F(Legacy, StatusReportsEveryFieldWithTheShownMessageWithoutItsExtension) {
    out.shown = "NEWS.OMS";
    out.signName = "A SIGN NAME OF MORE THAN NINETEEN";
    out.running = true;
    out.height = 0x0120;
    out.width = 0x0340;
    // The only schedule file in flash. The reply names it at byte 62 without its extension, next
    // to the flag at 61 that a schedule is running.
    Store("WEEKEND.OSC", "x");
    g_Peripheral.Temperature().SetTemperatureOffset(-3);
    CLight& light = g_Peripheral.Light();
    ASSERT_TRUE(light.SetMode(false, 100, false));
    Bytes r;
    struct tm now = {};
    on_board([&] {
        struct tm t = {};
        t.tm_sec = 5;
        t.tm_min = 6;
        t.tm_hour = 7;
        t.tm_mday = 8;
        t.tm_mon = 9;
        t.tm_year = 126;
        g_Peripheral.Clock().SetLTime(&t);
        r = Do({2});
        g_Peripheral.Clock().GetLocalTime(&now);
    });
    ASSERT_EQ(r.size(), 128u);
    Bytes expect(128, 0);
    expect[0] = 2;
    // The sign's name is cut to 19 characters, and byte 20 stays zero behind it.
    std::memcpy(&expect[1], "A SIGN NAME OF MORE", 19);
    expect[21] = 3;
    expect[22] = 2;
    // The local time twice, as the board's clock keeps it.
    const uint8_t time[6] = {uint8_t(now.tm_sec),  uint8_t(now.tm_min), uint8_t(now.tm_hour),
                             uint8_t(now.tm_mday), uint8_t(now.tm_mon), uint8_t(now.tm_year)};
    std::memcpy(&expect[27], time, 6);
    std::memcpy(&expect[33], time, 6);
    bo::put_le16(&expect[39], uint16_t(g_Peripheral.Temperature().GetFahrenheitTemp()));
    expect[41] = 0;
    expect[42] = 63;  // 100 % is 66 on the older scale, at most 63
    expect[43] = 1;
    std::memcpy(&expect[44], "NEWS", 4);
    expect[61] = 1;
    std::memcpy(&expect[62], "WEEKEND", 7);
    bo::put_le32(&expect[81], 15360);
    expect[102] = 3;
    bo::put_le16(&expect[103], 0x0120);
    bo::put_le16(&expect[105], 0x0340);
    expect[109] = 2;
    // A negative offset travels as two's complement, low byte first: -3 is 0xFFFD and is sent as
    // FD FF.
    bo::put_le16(&expect[113], uint16_t(-3));
    // Going through all 128 bytes also shows that the places not filled in above are zero.
    for (size_t i = 0; i < 128; i++) EXPECT_EQ(r[i], expect[i]) << "offset " << i;
    // The expected time was copied from the clock, so the loop alone would accept a month that
    // both sides count from 1. This ties it to the 9 that was set.
    EXPECT_EQ(r[27 + 4], 9) << "month 0-11";
    // g_Peripheral is global and outlives the fixture, so the offset is put back for the tests
    // that follow.
    g_Peripheral.Temperature().SetTemperatureOffset(0);
}

// A name of more than three characters loses its last four, whatever they are, and is then cut to
// 17. ABC is kept whole, while ABCD leaves an empty field although the flag at byte 43 still says
// a message is shown.
TEST_F(Legacy, StatusNameFieldForLongShortAndNoMessages) {
    struct Case {
        std::string shown, field;
        uint8_t given;
    } cases[] = {
        {"", "", 0},
        {"ABC", "ABC", 1},
        {"ABCD", "", 1},
        {"TWENTYONECHARACTERS.X", "TWENTYONECHARACTER", 1},  // 21: cut to 17 without its extension
        {"TWENTYTWOCHARACTERS.XY", "TWENTYTWOCHARACTE", 1},
    };
    for (const Case& c : cases) {
        legacy::StatusFields f;
        f.shownMessage = c.shown;
        // Left unset on purpose: BuildStatus has to write each byte itself, so padding it forgot
        // would show as stray values in the checks below.
        uint8_t r[128];
        legacy::BuildStatus(f, r);
        EXPECT_EQ(r[43], c.given) << c.shown;
        // The first long name is listed with 18 characters in the table and is cut here to the 17
        // the field holds.
        std::string expect = c.field.substr(0, 17);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 44), expect.size()), expect) << c.shown;
        for (size_t i = expect.size(); i < 17; i++) EXPECT_EQ(r[44 + i], 0) << c.shown;
        EXPECT_EQ(r[61], 0);
    }
}

TEST_F(Legacy, MessagesGoIntoFlashInAnyBlockOrderAndReadBack) {
    Bytes data = Pattern(600, 1), got;
    Bytes head;
    on_board([&] {
        // Block 3, the short one, arrives first. The transfer must end when all three are in, not
        // when the one with the highest number comes. The first of the four statuses belongs to
        // the opening request.
        EXPECT_EQ(Send(5, "NEWS", data, 250, {3, 1, 2}), (std::vector<uint8_t>{0, 0, 0, 0}));
        EXPECT_FALSE(legacy.Receiving());
        head = Do(Name17(8, "NEWS"));
        // Reading uses its own block size, 247, whatever size the file was sent in. 600 bytes need
        // 3 blocks, each in a reply of 8 + 247 = 255 bytes.
        for (uint16_t b = 1; b <= 3; b++) {
            Bytes r = Do(Numbered(4, b));
            EXPECT_EQ(r.size(), 255u);
            EXPECT_EQ(r[1], 0) << b;
            got.insert(got.end(), r.begin() + 8, r.end());
        }
        EXPECT_FALSE(legacy.Retrieving());
        EXPECT_EQ(Do(Numbered(4, 1))[1], 7) << "the last block closed it";
    });
    EXPECT_EQ(Flash("NEWS.OMS"), data);
    EXPECT_TRUE(tfs::flags(mon_tfsstat("NEWS.OMS")) & tfs::kFlagVolatile);
    // One pair for the whole transfer; reading the message back adds nothing to the log.
    EXPECT_EQ(out.calls, (std::vector<std::string>{"Watchdog 0", "Watchdog 1"}));
    ASSERT_EQ(head.size(), 64u);
    EXPECT_EQ(head[0], 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&head[1])), "NEWS");
    EXPECT_EQ(bo::get_le16(&head[24]), 3);
    EXPECT_EQ(bo::get_le16(&head[26]), 247);
    EXPECT_EQ(bo::get_le32(&head[28]), 600u);
    EXPECT_EQ(head[32], 0);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 600), data);
    // The last block is filled up with zeros: 3 * 247 - 600 = 141 bytes. A reader has to use the
    // size at byte 28 of the first reply to know where the file ends.
    EXPECT_EQ(Bytes(got.begin() + 600, got.end()), Bytes(3 * 247 - 600, 0));
}

// The display knows the name of the file on its way in until it is stored or
// given up, as for the extended transfers.
TEST_F(Legacy, TheDisplayKnowsTheFileOnItsWayInUntilItIsStoredOrGivenUp) {
    using Names = std::vector<std::string>;
    on_board([&] {
        ASSERT_EQ(St(SendReq(5, "A", 2, 10, 15)), 0);
        EXPECT_EQ(out.receiving, Names{"A.OMS"});
        ASSERT_EQ(St(BlockReq(1, Pattern(10, 1))), 0);
        EXPECT_EQ(out.receiving, Names{"A.OMS"}) << "still on its way";
        ASSERT_EQ(St(BlockReq(2, Pattern(5, 2))), 0);
        EXPECT_EQ(out.receiving, (Names{"A.OMS", ""})) << "stored";
        EXPECT_TRUE(Exists("A.OMS"));

        out.receiving.clear();
        ASSERT_EQ(St(SendReq(5, "B", 2, 10, 15)), 0);
        ASSERT_EQ(St(SendReq(26, "C", 2, 10, 15)), 0);
        // The entries are B's name, the empty one that gives B up, and C's name. The empty name
        // has to come before the new one, or it would wipe out the name of the file now arriving.
        EXPECT_EQ(out.receiving.size(), 3u);
        EXPECT_EQ(out.receiving[1], "") << "a new send gives the old one up";
        // CheckIdle is given the time by its caller, so a moment 1000 ticks ahead stands for a
        // long wait without sleeping. The second argument is the number of ticks a transfer may
        // stay idle.
        legacy.CheckIdle(tx_time_get() + 1000, 10);
        EXPECT_FALSE(legacy.Receiving());
        EXPECT_EQ(out.receiving.back(), "") << "an idle transfer given up";

        out.receiving.clear();
        out.busy = true;
        EXPECT_EQ(St(SendReq(5, "D", 2, 10, 15)), 7);
        out.busy = false;
        EXPECT_EQ(out.receiving, Names{}) << "a refused send names nothing";
    });
}

TEST_F(Legacy, TransferBoundsAndBusy) {
    on_board([&] {
        // The block count fits the size, as 4065 * 246 = 999990 is too little and 4066 * 246 =
        // 1000236 is enough. Only the size, one byte above a million, is left as the reason for
        // the refusal.
        EXPECT_EQ(St(SendReq(5, "BIG", 4066, 246, 1'000'001)), 3);
        EXPECT_EQ(St(SendReq(26, "BIG", 4066, 246, 1'000'001)), 3);
        EXPECT_EQ(St(BlockReq(1, Bytes(10))), 7) << "nothing open";
        EXPECT_EQ(St(SendReq(5, "", 1, 10, 10)), 2) << "no name";
        EXPECT_EQ(St(SendReq(5, "..\\X", 1, 10, 10)), 2);
        // The number of blocks has to be exactly the size divided by the block size, rounded up.
        // One block of 10 is too few for 20 bytes, and 15 bytes need 2 blocks, not 3.
        EXPECT_EQ(St(SendReq(5, "A", 1, 10, 20)), 8) << "the blocks cannot carry it";
        EXPECT_EQ(St(SendReq(5, "A", 3, 10, 15)), 8) << "a block too many";
        ASSERT_EQ(St(SendReq(5, "A", 2, 10, 15)), 0);
        EXPECT_EQ(St(BlockReq(0, Bytes(10))), 8);
        EXPECT_EQ(St(BlockReq(3, Bytes(10))), 8);
        // Each block must bring at least the bytes that belong to it: 10 for block 1, and 15 - 10
        // = 5 for block 2.
        EXPECT_EQ(St(BlockReq(1, Bytes(9))), 8) << "fewer bytes than the block holds";
        EXPECT_EQ(St(BlockReq(2, Bytes(4))), 8) << "the last block's five bytes";
        EXPECT_TRUE(legacy.Receiving()) << "a refused block leaves the transfer open";
        out.busy = true;
        EXPECT_EQ(St(BlockReq(1, Bytes(10))), 7);
        EXPECT_EQ(St(SendReq(5, "A", 2, 10, 15)), 7);
        // The reply that opens a retrieval has its status at byte 32, not byte 1, and says busy
        // with 5 where the other requests here say 7.
        EXPECT_EQ(Do(Name17(8, "A"))[32], 5);
        EXPECT_EQ(Do(Numbered(4, 1))[1], 7);
        out.busy = false;
        EXPECT_EQ(Do(Name17(8, "MISSING"))[32], 2);
        EXPECT_EQ(Do(Name17(37, "MISSING"))[32], 2);
    });
    // The transfer of A was opened and never completed, and an incomplete file leaves nothing in
    // flash.
    EXPECT_FALSE(Exists("A.OMS"));
}

TEST_F(Legacy, AReceiveHoldsBufferOneFromOpenToCommit) {
    ULONG opened = 0, committed = 0, taken = 0;
    on_board(
        [&] {
            ASSERT_EQ(St(SendReq(26, "LOGO", 2, 100, 150)), 0);
            opened = tx_time_get();
            tx_thread_sleep(200);
            ASSERT_EQ(St(BlockReq(1, Pattern(100, 2))), 0);
            tx_thread_sleep(200);
            // Noted just before the last block is sent, so the other thread cannot have the buffer
            // at an earlier tick if it is held until the commit.
            committed = tx_time_get();
            ASSERT_EQ(St(BlockReq(2, Pattern(50, 3))), 0);
        },
        [&] {
            // The short sleep lets the first thread open its transfer. GetBuffer1 then has to wait
            // through both long sleeps; if the buffer were free between blocks, taken would come
            // out below committed.
            tx_thread_sleep(10);
            ASSERT_NE(GetBuffer1(), nullptr);
            taken = tx_time_get();
            PutBuffer1();
        });
    EXPECT_GE(taken, committed);
    EXPECT_GT(committed, opened);
    EXPECT_EQ(Flash("LOGO.OGR").size(), 150u);
}

TEST_F(Legacy, AListHoldsBufferTwoUntilItsLastBlock) {
    // A list block has room for 7 records of 32 bytes, so 8 files are the fewest that need a
    // second block and keep the list open between requests.
    for (int i = 0; i < 8; i++) Store("G" + std::to_string(i) + ".OGR", "g");
    ULONG lastBlock = 0, taken = 0;
    on_board(
        [&] {
            ASSERT_EQ(bo::get_le16(&Do({27})[3]), 2);
            tx_thread_sleep(200);
            EXPECT_EQ(Do(Numbered(4, 1))[1], 0);
            tx_thread_sleep(200);
            lastBlock = tx_time_get();
            EXPECT_EQ(Do(Numbered(4, 2))[1], 0);
            EXPECT_FALSE(legacy.Retrieving());
        },
        [&] {
            // Starts after the list has been opened, so the wait for the buffer spans the first
            // block and both sleeps.
            tx_thread_sleep(10);
            ASSERT_NE(GetBuffer2(), nullptr);
            taken = tx_time_get();
            PutBuffer2();
        });
    EXPECT_GE(taken, lastBlock);
}

TEST_F(Legacy, AMessageDeletedDuringItsRetrievalEndsIt) {
    Store("M.OMS", std::string(600, 'm'));
    on_board([&] {
        ASSERT_EQ(Do(Name17(8, "M"))[32], 0);
        EXPECT_EQ(Do(Numbered(4, 1))[1], 0);
        mon_tfsunlink("M.OMS");
        // 600 bytes would make 3 blocks, so the second is within range. It is refused because the
        // file is gone, although the first was given out.
        EXPECT_EQ(Do(Numbered(4, 2))[1], 8);
        legacy.CheckIdle(tx_time_get() + 1000, 200);
        EXPECT_FALSE(legacy.Retrieving()) << "abandoned when idle";
    });
}

TEST_F(Legacy, OpenTransfersAreAbandonedIdleOnAnotherOpenAndOnTheConnectionsEnd) {
    on_board([&] {
        ASSERT_EQ(St(SendReq(5, "A", 2, 10, 15)), 0);
        // The limit is 200 ticks in both calls. 100 ticks of quiet leave the transfer open and 300
        // end it.
        legacy.CheckIdle(tx_time_get() + 100, 200);
        EXPECT_TRUE(legacy.Receiving());
        legacy.CheckIdle(tx_time_get() + 300, 200);
        EXPECT_FALSE(legacy.Receiving());

        // The application layer: an extended send abandons a legacy one and
        // the other way round; the connection's end abandons both.
        CPlrApplicationLayer app;
        app.SetLegacyOutlets(&out);
        app.SetLayers(nullptr, &line);
        Bytes open = SendReq(5, "B", 2, 10, 15);
        open.push_back(0);  // the data link's checksum byte
        // The application layer has a command handler of its own, reached by Legacy(), apart from
        // the fixture's legacy. The length handed over includes the checksum byte added above.
        app.ProcessData(open.data(), uint32_t(open.size()));
        EXPECT_TRUE(app.Legacy().Receiving());
        // An extended send request: the name from byte 3, the block count at 117, the block size
        // at 119 and the file size at 121. One block of 10 carries the 5 bytes, so the request is
        // valid and really opens a transfer.
        Bytes ext{0x80, 1, 0};
        ext.resize(131, 0);
        std::memcpy(&ext[3], "X.TXT", 5);
        bo::put_le16(&ext[117], 1);
        bo::put_le16(&ext[119], 10);
        bo::put_le32(&ext[121], 5);
        app.ProcessData(ext.data(), uint32_t(ext.size()));
        EXPECT_FALSE(app.Legacy().Receiving());
        EXPECT_TRUE(app.Files().Receiving());
        app.ProcessData(open.data(), uint32_t(open.size()));
        EXPECT_TRUE(app.Legacy().Receiving());
        EXPECT_FALSE(app.Files().Receiving());
        app.ConnectionEnded();
        EXPECT_FALSE(app.Legacy().Receiving());
    });
    EXPECT_FALSE(Exists("A.OMS"));
    EXPECT_FALSE(Exists("B.OMS"));
}

TEST_F(Legacy, GraphicListOfNineInTwoBlocksWithBigEndianSizes) {
    // The sizes run from 1000 to 3400 in steps of 300. They differ from file to file, so a size
    // that ended up next to the wrong name would be seen.
    for (int i = 0; i < 9; i++) Store("G" + std::to_string(i) + ".OGR", std::string(size_t(1000 + i * 300), 'g'));
    Store("NOT.OMS", "m");
    Bytes head, b1, b2;
    on_board([&] {
        head = Do({27});
        b1 = Do(Numbered(4, 1));
        b2 = Do(Numbered(4, 2));
    });
    ASSERT_EQ(head.size(), 16u);
    EXPECT_EQ(head[0], 27);
    EXPECT_EQ(bo::get_le16(&head[1]), 9);
    EXPECT_EQ(bo::get_le16(&head[3]), 2);
    EXPECT_EQ(bo::get_le16(&head[5]), 247);
    ASSERT_EQ(b1.size(), 255u);
    ASSERT_EQ(b2[1], 0);
    std::vector<std::pair<std::string, uint32_t>> records;
    for (const Bytes* b : {&b1, &b2})
        for (int i = 0; i < 7; i++) {
            // A record is 32 bytes: the name in the first 21, two zeros, the size at 23 with its
            // high byte first, and five zeros. The counts in the list's first reply have their low
            // byte first, so the two need different readers.
            const uint8_t* r = b->data() + 8 + 32 * i;
            // A record whose name starts with a zero is unused, which is how the five free places
            // of the second block are passed over.
            if (!r[0]) continue;
            EXPECT_EQ(Bytes(r + 21, r + 23), Bytes(2, 0));
            EXPECT_EQ(Bytes(r + 27, r + 32), Bytes(5, 0));
            records.emplace_back(
                std::string(reinterpret_cast<const char*>(r), strnlen(reinterpret_cast<const char*>(r), 21)),
                bo::get_be32(r + 23));
        }
    ASSERT_EQ(records.size(), 9u);
    // The order of records in the list is not part of what is tested. The names differ in a single
    // digit, so sorting them puts them back in the order they were stored.
    std::sort(records.begin(), records.end());
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(records[size_t(i)].first, "G" + std::to_string(i));
        EXPECT_EQ(records[size_t(i)].second, uint32_t(1000 + i * 300));
    }
    EXPECT_NE(b2[8 + 32], 0) << "block 2 holds two records";
    EXPECT_EQ(b2[8 + 64], 0);
    // Seven records take 224 of the 247 data bytes, and the 23 left over must be zero.
    EXPECT_EQ(Bytes(b1.begin() + 8 + 224, b1.end()), Bytes(23, 0));
    EXPECT_TRUE(Exists("//SD/gr.list"));
}

TEST_F(Legacy, MessageListNamesThePlaylistFirstThenTheOtherMessages) {
    Store("A.OMS", "aaaa");
    Store("B.OMS", "bbbbbbbb");
    // The count is 2, not 3 or 4: B is not listed a second time as a stored file, and C.Z5M, which
    // is not in flash, does not appear.
    out.playlist = {"B.OMS", "C.Z5M"};
    Bytes head, b1;
    on_board([&] {
        head = Do({9});
        b1 = Do(Numbered(4, 1));
    });
    EXPECT_EQ(bo::get_le16(&head[1]), 2);
    EXPECT_EQ(bo::get_le16(&head[3]), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b1[8])), "B");
    // The 8 bytes B has in flash are not given for a playlist entry; only the messages listed
    // after the playlist carry their size.
    EXPECT_EQ(bo::get_be32(&b1[8 + 23]), 0u) << "from the playlist";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b1[8 + 32])), "A");
    EXPECT_EQ(bo::get_be32(&b1[8 + 32 + 23]), 4u);
}

TEST_F(Legacy, RemovingAMessageTakesOnlyTheGraphicsNoOtherMessageShows) {
    // SHARED is also named by B and has to stay. OTHER is named by neither message and stays too,
    // since only graphics that the removed message names are considered.
    Store("A.OMS", MessageNaming({"ONLYA", "SHARED"}));
    Store("B.OMS", MessageNaming({"SHARED"}));
    for (const char* g : {"ONLYA.OGR", "SHARED.OGR", "OTHER.OGR"}) Store(g, "graphic");
    out.playlist = {"A.OMS"};
    on_board([&] {
        EXPECT_EQ(St(Name17(10, "A")), 0);
        EXPECT_EQ(St(Name17(10, "NONE")), 0) << "a missing message";
    });
    EXPECT_FALSE(Exists("A.OMS"));
    EXPECT_FALSE(Exists("ONLYA.OGR"));
    EXPECT_TRUE(Exists("SHARED.OGR"));
    EXPECT_TRUE(Exists("OTHER.OGR"));
    EXPECT_TRUE(out.playlist.empty());
}

TEST_F(Legacy, RemovingTheShownMessageWaitsForTheDisplay) {
    Store("A.OMS", MessageNaming({"G"}));
    Store("G.OGR", "graphic");
    out.shown = "A.OMS";
    on_board([&] { EXPECT_EQ(St(Name17(10, "A")), 0); });
    EXPECT_TRUE(Exists("A.OMS")) << "the display deletes it when it moves on";
    EXPECT_FALSE(Exists("G.OGR"));
    // The message is taken off the playlist first, then its deletion is left to the display. Its
    // graphic does not wait and is already gone.
    EXPECT_EQ(out.calls, (std::vector<std::string>{"Remove A.OMS", "Defer"}));
}

TEST_F(Legacy, RemoveGraphicActsOnGraphicsOnly) {
    for (const char* f : {"X.OMS", "X.OGR", "Y.OGR"}) Store(f, "data");
    on_board([&] {
        // A name that ends in .OGR is used as it is, and a plain one gets that extension. X.OMS
        // names a file that exists but is no graphic, and is answered like one that is not there.
        EXPECT_EQ(St(Name17(30, "X.OMS")), 2);
        EXPECT_EQ(St(Name17(30, "Y.OGR")), 0);
        EXPECT_EQ(St(Name17(30, "X")), 0);
        EXPECT_EQ(St(Name17(30, "X")), 2) << "gone";
        EXPECT_EQ(St(Name17(30, "")), 2);
    });
    EXPECT_TRUE(Exists("X.OMS"));
    EXPECT_FALSE(Exists("X.OGR"));
    EXPECT_FALSE(Exists("Y.OGR"));
}

TEST_F(Legacy, ASentScheduleReplacesTheOthersOnlyOnceStored) {
    Store("OLD.OSC", "old");
    Store("NEWER.OSC", "newer");
    out.running = true;
    on_board([&] {
        ASSERT_EQ(St(SendReq(11, "NEW", 2, 10, 15)), 0);
        EXPECT_EQ(St(BlockReq(1, Bytes(10))), 0);
        // Given up after one block of two. The older schedules must still be there, because they
        // are deleted only when the new one has arrived whole.
        legacy.Abandon();
        EXPECT_TRUE(Exists("OLD.OSC")) << "an abandoned transfer deletes nothing";
        EXPECT_TRUE(Exists("NEWER.OSC"));
        EXPECT_EQ(Send(11, "NEW", Pattern(15, 4), 10), (std::vector<uint8_t>{0, 0, 0}));
        // Request 12 carries no name. The schedule that runs is the one just sent, the only one
        // left in flash.
        EXPECT_EQ(St({12}), 0);
    });
    EXPECT_FALSE(Exists("OLD.OSC"));
    EXPECT_FALSE(Exists("NEWER.OSC")) << "even a name that begins with the new one";
    EXPECT_EQ(Flash("NEW.OSC"), Pattern(15, 4));
    EXPECT_EQ(out.calls.front(), "Stop");
    EXPECT_EQ(out.calls[out.calls.size() - 2], "RunOld NEW.OSC");
    EXPECT_EQ(out.calls.back(), "System");
}

// The board clock is handed the weekday and the day of the year of the date
// set, from the calendar's day numbers.
struct tm g_boardClockSet;
// Stands in for the monitor's service that sets the clock. It copies the structure, so the test
// can look at it after the call has returned.
int RecordSetTime(struct tm* t) {
    g_boardClockSet = *t;
    return 0;
}

TEST_F(Legacy, SetTimeGivesTheBoardClockTheWeekdayAndDayOfYearOfItsDate) {
    sim::monitor::override_service(mon::kSetTime, montest::service(RecordSetTime));
    ASSERT_EQ(0, monConnect());
    struct Case {
        uint8_t day, month, year;  // month 0-11, years since 1900
        int weekday, yearDay;
    } cases[] = {{29, 1, 124, 4, 59}, {1, 2, 200, 1, 59}, {31, 11, 255, 3, 364}, {1, 0, 70, 4, 0}};
    on_board([&] {
        for (const Case& c : cases) {
            // Cleared before each request, so one that never reaches the clock cannot pass on the
            // values of the case before it.
            g_boardClockSet = tm{};
            EXPECT_EQ(St({16, 0, 30, 20, 10, c.day, c.month, c.year}), 0);
            EXPECT_EQ((std::vector<int>{g_boardClockSet.tm_year, g_boardClockSet.tm_mon, g_boardClockSet.tm_mday,
                                        g_boardClockSet.tm_wday, g_boardClockSet.tm_yday}),
                      (std::vector<int>{c.year, c.month, c.day, c.weekday, c.yearDay}));
        }
    });
}

TEST_F(Legacy, SettingsRefuseWhatIsOutOfRangeAndKeepTheOldValue) {
    struct tm before = {};
    on_board([&] {
        g_Peripheral.Address().SetConfiguredAddress(7);
        // Addresses run from 1 to 240. 0 and 241 lie just outside, and a refusal carries status 2
        // with the rest of the reply zero.
        for (uint8_t a : {0, 241, 255}) EXPECT_EQ(Do({31, 0, a}), (Bytes{31, 2, 0, 0, 0, 0, 0, 0})) << int(a);
        EXPECT_EQ(g_Peripheral.Address().GetConfiguredAddress(), 7);
        // A refused address must not cause the configuration file to be written; the accepted one
        // below writes it once.
        EXPECT_EQ(out.calls, std::vector<std::string>{});
        EXPECT_EQ(St({31, 0, 240}), 0);
        EXPECT_EQ(g_Peripheral.Address().GetConfiguredAddress(), 240);
        EXPECT_EQ(out.calls, std::vector<std::string>{"Config"});

        g_Peripheral.Clock().GetLocalTime(&before);
        EXPECT_EQ(Do({16, 0, 0, 0, 25, 1, 0, 126}), (Bytes{16, 2, 0, 0, 0, 0, 0, 0})) << "hour 25";
        EXPECT_EQ(St({16, 0, 0, 0, 12, 30, 1, 126}), 2) << "30 February";
        struct tm after = {};
        g_Peripheral.Clock().GetLocalTime(&after);
        EXPECT_EQ(after.tm_year, before.tm_year);
        EXPECT_EQ(after.tm_mon, before.tm_mon);
        EXPECT_EQ(St({16, 0, 30, 20, 10, 29, 1, 124}), 0);
        g_Peripheral.Clock().GetLocalTime(&after);
        EXPECT_EQ((std::vector<int>{after.tm_year, after.tm_mon, after.tm_mday, after.tm_hour, after.tm_min}),
                  (std::vector<int>{124, 1, 29, 10, 20}));

        // The real-time text is what the request carries.
        Bytes rtd(24, 0);
        // A header of 24 bytes, with the place in the text buffer at 10 and the length at 12, then
        // the text. The length says 6 and only 5 characters follow, so the first try is refused;
        // the added exclamation mark makes it complete.
        rtd[0] = 22;
        bo::put_le16(&rtd[10], 100);
        bo::put_le16(&rtd[12], 6);
        rtd.insert(rtd.end(), {'H', 'E', 'L', 'L', 'O'});
        EXPECT_EQ(St(rtd), 2);
        rtd.push_back('!');
        EXPECT_EQ(St(rtd), 0);
        EXPECT_EQ(std::memcmp(g_Peripheral.RTD().GetFilePointer() + 100, "HELLO!", 6), 0);
        // The text now has its full length, so only its place is at fault: it would end at 19998 +
        // 6 = 20004.
        bo::put_le16(&rtd[10], 19998);
        EXPECT_EQ(St(rtd), 2) << "past the end";
    });
}

TEST_F(Legacy, SilentUnsupportedAndShortRequests) {
    on_board([&] {
        // These get no reply at all, which Do reports as an empty result. The next group does get
        // one, eight zero bytes, so not even the command number is sent back.
        for (uint8_t c : {1, 19, 20, 23, 24, 25, 28}) EXPECT_EQ(Do({c}), Bytes{}) << int(c);
        for (uint8_t c : {0, 29, 33, 38, 127}) EXPECT_EQ(Do({c}), Bytes(8, 0)) << int(c);
        // Every command with nothing after its number answers as its own.
        for (uint8_t c : {3, 4, 5, 6, 7, 8, 10, 11, 14, 16, 21, 22, 26, 30, 31, 32, 34, 35, 36, 37}) {
            // Do passes a buffer of exactly one byte. Each of these commands must check the length
            // before it reads a field, and still answer under its own number.
            Bytes r = Do({c});
            ASSERT_FALSE(r.empty()) << int(c);
            EXPECT_EQ(r[0], c);
        }
    });
}

TEST_F(Legacy, ResetSignDeletesTheContentFilesThenRestarts) {
    // Two of the files go by their full name, the others by their extension. CONFIG.XML shows that
    // the extension XML alone does not have a file deleted.
    const char* gone[] = {"SYSTEM.XML", "TIMER.XML", "A.OGR", "B.OMS", "C.Z5M", "D.Z5S", "E.FNT", "F.OSC"};
    const char* kept[] = {"CONFIG.XML", "NOTES.TXT", "monrc"};
    for (const char* f : gone) Store(f, "x");
    for (const char* f : kept) Store(f, "x");
    std::vector<std::string> atRestart;
    // Puts the reply into the same log as the actions, so their order can be compared. The host
    // must have its answer before the restart cuts the line.
    line.onSend = [&] { out.calls.push_back("Reply"); };
    on_board([&] {
        EXPECT_EQ(Do({18, 0, 0}), (Bytes{18, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(out.calls, (std::vector<std::string>{"Reply", "Restart"})) << "flag 0 only restarts";
        EXPECT_TRUE(Exists("A.OGR"));
        out.calls.clear();
        // Byte 2 is the flag. With 1 the playlist is cleared and the schedule stopped first, then
        // the same reply and restart follow.
        Do({18, 0, 1});
    });
    for (const char* f : gone) EXPECT_FALSE(Exists(f)) << f;
    for (const char* f : kept) EXPECT_TRUE(Exists(f)) << f;
    EXPECT_EQ(out.calls, (std::vector<std::string>{"Clear", "Stop", "Reply", "Restart"}));
}

TEST_F(Legacy, RunAndStopMessageTryTheOlderNameFirst) {
    Store("NEWS.OMS", "x");
    Store("CLIP.Z5M", "x");
    on_board([&] {
        Bytes run = Name17(6, "NEWS");
        run.resize(21, 0);
        // Byte 19 holds the number of plays and byte 20 the mode, while InsertMessage takes the
        // mode first. That is why the log reads 1 and then 3.
        run[19] = 3;
        run[20] = 1;
        EXPECT_EQ(St(run), 0);
        EXPECT_EQ(St(run), 0) << "already playing";
        Bytes clip = Name17(6, "CLIP");
        clip.resize(21, 0);
        // No CLIP.OMS is stored, so the command goes on to CLIP.Z5M. The stop request below finds
        // it under the same plain name.
        EXPECT_EQ(St(clip), 0);
        EXPECT_EQ(St(Name17(6, "NONE")), 2);
        EXPECT_EQ(St(Name17(7, "CLIP")), 0);
        EXPECT_EQ(St(Name17(7, "CLIP")), 2);
    });
    // InsertMessage in Outlets would add a second entry for a repeated name. A single one shows
    // that the second run of NEWS was answered without another insert.
    EXPECT_EQ(out.playlist, std::vector<std::string>{"NEWS.OMS"});
    EXPECT_EQ(out.calls[0], "Insert NEWS.OMS 1 3");
}

TEST_F(Legacy, CountersTestPatternsBlankingAndTheClockSource) {
    out.running = true;
    on_board([&] {
        // Bit 4 belongs to none of the three counters the requests can reach, and must come
        // through them unchanged.
        g_Peripheral.SetCounterRunningMask(0x10);
        // 0x0D has bits 0, 2 and 3 set. Bit 3 is dropped, and 0x10 with 0x05 gives 0x15. Request
        // 36 then clears the bits it names, so 0x01 leaves 0x14.
        EXPECT_EQ(Do({35, 0x0D}), (Bytes{35, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(g_Peripheral.GetCounterRunningMask(), 0x15u) << "bits 0-2 only";
        EXPECT_EQ(St({36, 0x01}), 0);
        EXPECT_EQ(g_Peripheral.GetCounterRunningMask(), 0x14u);
        // An empty mask changes nothing. The log has two System entries for the three counter
        // requests.
        EXPECT_EQ(St({36, 0x00}), 0);
        EXPECT_EQ(St({17, 0}), 0);
        EXPECT_EQ(St({17, 4}), 0);
        EXPECT_EQ(St({15}), 0);
        // The first request 15 stopped the schedule, so this one only adds a Clear, without a Stop
        // or a System behind it.
        EXPECT_EQ(St({15}), 0);
        EXPECT_EQ(St({34, 0, 0, 4}), 0);
        EXPECT_EQ(g_Peripheral.Clock().GetClockSource(), 4);
        EXPECT_EQ(St({13}), 0) << "nothing running";
        // The mask and the clock source belong to the global peripherals and are put back for the
        // later tests.
        g_Peripheral.SetCounterRunningMask(0);
        g_Peripheral.Clock().SetClockSource(1);
    });
    EXPECT_EQ(out.calls, (std::vector<std::string>{"System", "System", "Mode 0 0 0", "Mode 2 3 0", "Clear", "Stop",
                                                   "System", "Clear", "Config"}));
}

TEST_F(Legacy, TheRunMessageNameIsSeventeenBytesBeforeItsPlays) {
    Store("ABCDEFGHIJKLMNOPQ.OMS", "x");
    // The name fills bytes 2 to 18 with no zero at its end, and the plays follow at once in byte
    // 19. A read up to the next zero would take the plays and the mode into the name.
    Bytes run = Name17(6, "ABCDEFGHIJKLMNOPQ");
    run.resize(21, 0);
    run[19] = 2;
    run[20] = 3;
    on_board([&] { EXPECT_EQ(St(run), 0); });
    EXPECT_EQ(out.calls, std::vector<std::string>{"Insert ABCDEFGHIJKLMNOPQ.OMS 3 2"});
}

// ---- through the board's outlets: the documents and the managers ----

class LegacyBoard : public Legacy {
protected:
    // With no outlets of the test's own, the handler works through the board's, so the results are
    // looked for in the real documents and managers. Nothing is logged in out here.
    void SetUp() override {
        Legacy::SetUp();
        legacy.SetOutlets(nullptr);
    }
};

// With no card, g_Display does not show a message while a legacy transfer
// of its name is open.
TEST_F(LegacyBoard, TheDisplaySkipsTheMessageOnItsWayIn) {
    struct Next : CDisplayOutlets {
        // Offers the same message each time it is asked, so whether LoadNextMessage takes it
        // depends only on the state of the transfer.
        int GetNext(char* name, uint32_t* id) override {
            std::strcpy(name, "UP.OMS");
            *id = 1;
            return 1;
        }
    } next;
    Store("UP.OMS", "\fAB");  // one frame of the older grammar
    std::vector<int> loaded;
    on_board([&] {
        g_Display.SetOutlets(&next);
        loaded.push_back(g_Display.LoadNextMessage());
        ASSERT_EQ(St(SendReq(5, "UP", 1, 10, 3)), 0);
        // The old UP.OMS is still whole in flash, yet it is passed over while its successor is on
        // the way. Once the single block is stored, the name loads again.
        loaded.push_back(g_Display.LoadNextMessage());
        ASSERT_EQ(St(BlockReq(1, Bytes{0x0C, 'C', 'D'})), 0);
        loaded.push_back(g_Display.LoadNextMessage());
        // next is a local object and g_Display is global, so the pointer has to be taken back
        // before the test ends.
        g_Display.SetOutlets(nullptr);
        // The commit turned the board's watchdog back on; no display task kicks it here.
        mon_enawatchdog(0);
    });
    EXPECT_EQ(loaded, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(Flash("UP.OMS"), (Bytes{0x0C, 'C', 'D'}));
}

TEST_F(LegacyBoard, DimmingIsStoredInTheSystemDocument) {
    struct Case {
        uint8_t level, percent;
    } cases[] = {{63, 100}, {30, 50}, {0, 1}};
    CLight& light = g_Peripheral.Light();
    for (const Case& c : cases) {
        // Byte 1 chooses the mode, 0 for a fixed level, and byte 2 is the level on the older
        // scale. Level 30 is stored as 30 * 5 / 3 = 50 percent.
        on_board([&] { EXPECT_EQ(St({14, 0, c.level}), 0); });
        EXPECT_EQ(light.GetMode(), 0);
        EXPECT_EQ(light.GetVirtualBrightness(), c.percent) << int(c.level);
        // The percentage lies in the sign's brightness range (1..100 here).
        std::string dim = "<DIM mod=\"0\" val=\"" + std::to_string(light.GetSignBrightness()) + "\"/>";
        EXPECT_NE(docstore::mem::flash()["SYSTEM.XML"].data.find(dim), std::string::npos)
            << docstore::mem::flash()["SYSTEM.XML"].data;
    }
    // With mode 1 the light regulates itself, and the level in the request is 0.
    on_board([&] { EXPECT_EQ(St({14, 1, 0}), 0); });
    EXPECT_EQ(light.GetMode(), 1);
    EXPECT_NE(docstore::mem::flash()["SYSTEM.XML"].data.find("<DIM mod=\"1\""), std::string::npos);
    light.SetMode(false, 100, false);
}

TEST_F(LegacyBoard, TemperatureOffsetRewritesTheConfigurationFromTheLiveSettings) {
    // The note holds text that looks like the attribute itself, so a search and replace in the old
    // document could hit the wrong place. The document is written from the settings in use, and
    // the note is not one of them.
    docstore::mem::flash()["CONFIG.XML"].data = "<CFG to=\"9\" note=\"to=\\\"1\\\"\"/>";
    // The offset comes low byte first: FB FF is 0xFFFB, which is -5 as a signed number.
    on_board([&] { EXPECT_EQ(Do({32, 0, 0xFB, 0xFF}), (Bytes{32, 0, 0, 0, 0, 0, 0, 0})); });
    EXPECT_EQ(g_Peripheral.Temperature().GetTemperatureOffset(), -5);
    const std::string& cfg = docstore::mem::flash()["CONFIG.XML"].data;
    EXPECT_NE(cfg.find(" to=\"-5\""), std::string::npos) << cfg;
    EXPECT_EQ(cfg.find("note="), std::string::npos) << "written anew, not patched";
    g_Peripheral.Temperature().SetTemperatureOffset(0);
}

TEST_F(LegacyBoard, CounterTwoWithAMessageAtItsEndGetsFiveScheduleEntries) {
    CSchedule& list = g_ScheduleManager.Schedule();
    // An entry of counter 2 from before, and one of counter 1 that stays.
    CScheduleEntry old;
    old.action = kActCounterInc;
    old.trigger = kTrigFrequency;
    old.counter = 2;
    old.owner = 1;
    g_ScheduleManager.AddEntry(reinterpret_cast<unsigned char*>(&old));
    CScheduleEntry other = old;
    other.counter = 1;
    g_ScheduleManager.AddEntry(reinterpret_cast<unsigned char*>(&other));
    // Both entries above are counted here. One is replaced and five are added, so the list ends at
    // before - 1 + 5; the loop at the end cuts it to before - 2, the length it had when the test
    // began.
    unsigned before = list.GetSize();
    // All three counters run. Setting up counter 2 stops it by clearing bit 1, which leaves 0x5.
    g_Peripheral.SetCounterRunningMask(0x7);
    Bytes req(36, 0);
    req[0] = 21;
    req[1] = 2;     // counter 2
    req[2] = 0x02;  // counting down
    // This byte and byte 7 become bits 4 and 5 of the counter's options. With the 0x02 for
    // counting down that makes 0x02 + 0x10 + 0x20 = 0x32.
    req[3] = 1;     // format bit 4
    req[4] = 2;     // end action: a message
    bo::put_le16(&req[5], 12);
    req[7] = 1;  // format bit 5
    std::memcpy(&req[8], "DONE", 4);
    bo::put_le32(&req[25], 100);
    bo::put_le32(&req[29], 0);
    // The step is sent without a sign. Counting down makes it -5 in the entry that sets the
    // counter.
    req[33] = 5;
    bo::put_le16(&req[34], 60);
    on_board([&] { EXPECT_EQ(Do(req), (Bytes{21, 0, 0, 0, 0, 0, 0, 0})); });
    EXPECT_EQ(g_Peripheral.GetCounterRunningMask(), 0x5u);
    ASSERT_EQ(list.GetSize(), before - 1 + 5);
    std::vector<CScheduleEntry> mine;
    bool otherKept = false;
    for (unsigned i = 0; i < list.GetSize(); i++) {
        CScheduleEntry* e = list.GetEntry(uint8_t(i));
        // The entry that shows the message refers to the counter it watches through
        // compareCounter, not counter, so both fields have to be looked at to find all five.
        if (e->counter == 2 || e->compareCounter == 2) mine.push_back(*e);
        if (e->counter == 1 && e->action == kActCounterInc) otherKept = true;
    }
    EXPECT_TRUE(otherKept);
    ASSERT_EQ(mine.size(), 5u);
    for (const CScheduleEntry& e : mine) EXPECT_EQ(e.owner, 1);
    EXPECT_EQ(mine[0].action, kActCounterSet);
    EXPECT_EQ(mine[0].trigger, kTrigAlways);
    EXPECT_EQ(int32_t(mine[0].counterIncrement), -5);
    EXPECT_EQ(mine[0].counterStart, 100u);
    EXPECT_EQ(mine[0].counterStop, 0u);
    EXPECT_EQ(mine[0].counterOptions, 0x32);
    EXPECT_EQ(mine[0].counterRtdField, 12);
    EXPECT_EQ(mine[1].action, kActCounterInc);
    EXPECT_EQ(mine[1].trigger, kTrigFrequency);
    // The 60 in the request appears doubled in the entry.
    EXPECT_EQ(mine[1].value, 120u);
    EXPECT_EQ(mine[2].action, kActCounterStart);
    EXPECT_EQ(mine[2].trigger, kTrigInput);
    // Input 2 starts the counter when it is 1 and, in the next entry, stops it when it is 0. The
    // low and high bounds are equal, so each entry matches a single state.
    EXPECT_EQ((std::vector<int>{mine[2].inPort, mine[2].inLow, mine[2].inHigh}), (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(mine[3].action, kActCounterStop);
    EXPECT_EQ((std::vector<int>{mine[3].inPort, mine[3].inLow, mine[3].inHigh}), (std::vector<int>{2, 0, 0}));
    EXPECT_EQ(mine[4].action, kActMessage);
    EXPECT_EQ(mine[4].trigger, kTrigCounter);
    EXPECT_EQ(mine[4].compareCounter, 2);
    EXPECT_STREQ(mine[4].name, "DONE.OMS");
    while (list.GetSize() > before - 2) list.RemoveEntry(uint8_t(list.GetSize() - 1));
    g_Peripheral.SetCounterRunningMask(0);
}

}  // namespace
