// The playlist, display, schedule and data commands of the sign command
// protocol over a recording double of what they reach: the fields each
// request carries and their byte order, the statuses, what is written to
// SYSTEM.XML, the real-time data, the cursor's bounds, calibration and the
// reset's clean-up of the flash store.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comms/comm.h"
#include "comms/plr_application_layer.h"
#include "comms/plr_commands.h"
#include "content/playlist_manager.h"
#include "diagnostics/records/calibrate.h"
#include "display/system_outlets.h"
#include "display/z5display.h"
#include "hw/byteorder.h"
#include "hw/tfs_header.h"
#include "hw/uart.h"
#include "peripherals/peripheral.h"
#include "sim_board.h"
#include "sim_kernel.h"
#include "support/board_threads.h"
#include "support/content_outlets_double.h"
#include "support/doc_store_memory.h"
#include "support/monitor_fixture.h"
#include "tx_api.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps its own list of loads and saves, apart from the one in Outlets, so a test can show that a
// file was saved while no calibration frame went up, or the other way round.
class RecordingCalibrate : public CCalibrate {
public:
    // The suffix appears when the second argument is true, so an expected "Load FACE1.BIN" also
    // proves that the bitmap argument was false.
    int LoadCalFile(const char* path, bool bitmap) override {
        calls.push_back(std::string("Load ") + path + (bitmap ? " bitmap" : ""));
        return loadResult;
    }
    // Takes down the channel as it stands at the moment of saving. "Save 4" for a request with
    // flags 0x24 therefore shows that the channel was set before the save, not after it.
    int SaveCalData() override {
        calls.push_back("Save " + std::to_string(channel));
        return saveResult;
    }
    std::vector<std::string> calls;
    int saveResult = 1, loadResult = 1;
};

// Public fields are the answers a test sets up, and actions append one line of text to calls in
// the order they arrive. State queries such as Busy, DisplayMode, SignSize and CardPresent leave
// no line, so an empty list means that a request was turned away before it changed anything.
class Outlets : public CCommandOutlets {
public:
    bool busy = false, card = false, full = false, formatOk = true, scheduleRunning = false, dimOk = true;
    // Clock source 1 lets the time command through; the time test switches to 4 to have it
    // refused.
    uint8_t mode = 0, clockSource = 1, step = 0;
    uint32_t found = 0, insertId = 0, rows = 16, columns = 32;
    int selectAnswer = 0;
    bool removeOk = true, moveOk = true, runOk = true;
    std::string shown;
    uint32_t shownId = 0, shownFrame = 0;
    // Left empty, it makes CardRead report -1, as for a file that cannot be read.
    Bytes cardSystem;
    std::vector<std::string> calls, logs;
    RecordingCalibrate cal;

    void Call(const std::string& s) { calls.push_back(s); }
    // Numbers are written in decimal whatever the request used: 0x10 in a colour byte is expected
    // as 16, and a bool as 0 or 1.
    static std::string N(uint32_t v) { return std::to_string(v); }

    bool Busy() override { return busy; }
    uint8_t DisplayMode() override { return mode; }
    void SetDisplayMode(uint8_t m, uint8_t p, uint8_t s) override { Call("Mode " + N(m) + " " + N(p) + " " + N(s)); }
    int SelectFrame(uint16_t f, uint8_t m, const char* n) override {
        Call("Select " + N(f) + " " + N(m) + " " + n);
        return selectAnswer;
    }
    // The pointer leads into shown itself, so it holds until the test assigns a new name.
    const char* RunningMessage(uint32_t* id, uint32_t* frame) override {
        *id = shownId;
        *frame = shownFrame;
        return shown.c_str();
    }
    void DataChanged() override { Call("DataChanged"); }
    // Log lines stay out of calls, so a command that logs does not upset a comparison of the
    // actions and their order.
    void Log(uint8_t type, const char* text) override { logs.push_back(N(type) + " " + text); }
    void SignSize(uint32_t* r, uint32_t* c) override {
        *r = rows;
        *c = columns;
    }
    void RedrawCursor() override { Call("RedrawCursor"); }
    uint8_t CalibrationStep() override { return step; }
    // The step is stored as well as recorded. A later command in the same test then finds a
    // calibration frame in progress, which is why the tests put step back to 0 before the next one
    // that should succeed.
    void SetCalibrationStep(uint8_t s) override {
        step = s;
        Call("Step " + N(s));
    }
    void WriteManualCalData(uint8_t a, uint8_t b, uint8_t c) override {
        Call("Fill " + N(a) + " " + N(b) + " " + N(c));
    }
    CCalibrate& Calibration() override { return cal; }
    void Reset(uint8_t code) override { Call("Reset " + N(code)); }

    // Recorded although it changes nothing, so a test can tell whether the name was looked up at
    // all before an insert.
    uint32_t FindPlaylistEntry(const char* n) override {
        Call(std::string("Find ") + n);
        return found;
    }
    // The ID and the full flag are answered separately, which lets a test tell the two failures
    // apart: ID 0 with full false becomes status 1, ID 0 with full true becomes 0x10.
    uint32_t InsertPlaylistEntry(const char* n, uint8_t flags, uint8_t owner, uint8_t fill, uint8_t m, uint8_t index,
                                 uint8_t plays, uint8_t rotate, uint32_t duration, bool* f) override {
        Call(std::string("Insert ") + n + " flags " + N(flags) + " owner " + N(owner) + " fill " + N(fill) + " mode " +
             N(m) + " index " + N(index) + " plays " + N(plays) + " rotate " + N(rotate) + " duration " + N(duration));
        *f = full;
        return insertId;
    }
    bool RemovePlaylistEntry(const char* n, uint32_t id, bool del) override {
        Call(std::string("Remove ") + n + " " + N(id) + (del ? " delete" : ""));
        return removeOk;
    }
    bool MovePlaylistEntry(const char* n, uint32_t id, uint8_t pos) override {
        Call(std::string("Move ") + n + " " + N(id) + " " + N(pos));
        return moveOk;
    }
    void ClearPlaylist() override { Call("Clear"); }
    bool ScheduleRunning() override { return scheduleRunning; }
    bool RunSchedule(const char* n) override {
        Call(std::string("Run ") + n);
        return runOk;
    }
    // Recorded even when scheduleRunning is false, so the list shows whether the caller asked
    // first.
    bool StopSchedule() override {
        Call("Stop");
        return true;
    }
    void WriteSystemFile() override { Call("SYSTEM.XML"); }
    bool SetDimming(bool a, uint8_t level) override {
        Call("Dim " + N(a) + " " + N(level));
        return dimOk;
    }
    uint8_t ClockSource() override { return clockSource; }
    void SetGMTime(int64_t s) override { Call("Time " + std::to_string(s)); }
    bool CardPresent() override { return card; }
    void FlushCard() override { Call("Flush"); }
    // The limit is recorded but not applied to the copy, so cardSystem has to fit the buffer the
    // caller passes.
    long CardRead(const char* n, uint8_t* b, size_t max) override {
        Call(std::string("CardRead ") + n + " " + std::to_string(max));
        if (cardSystem.empty()) return -1;
        std::memcpy(b, cardSystem.data(), cardSystem.size());
        return long(cardSystem.size());
    }
    bool FormatCard() override {
        Call("Format");
        return formatOk;
    }
};

// The field is zero-filled, so a shorter name ends at a NUL while one of exactly 110 characters
// has none. Longer names must not be passed, as the copy would run beyond the vector.
Bytes Name110(const std::string& name) {
    Bytes b(110, 0);
    std::copy(name.begin(), name.end(), b.begin());
    return b;
}

// 0x80, sub, then the bytes.
Bytes Req(uint8_t sub, const Bytes& rest = {}) {
    // The braces make a vector of these two bytes; with parentheses it would be 0x80 copies of
    // sub.
    Bytes c{0x80, sub};
    for (uint8_t b : rest) c.push_back(b);
    return c;
}

// Builds the 123-byte request: flags at offset 2, the name from 3 to 112 and the numeric fields
// from 113. The values below differ from one another, so two swapped fields show up in the
// recorded insert.
Bytes AddReq(const std::string& name, uint8_t flags, uint32_t duration = 0) {
    Bytes c = Req(7, {flags});
    Bytes n = Name110(name);
    c.insert(c.end(), n.begin(), n.end());
    c.resize(123, 0);
    c[113] = 3;                       // maximum plays
    bo::put_be32(&c[114], duration);  // big-endian
    c[118] = 1;                       // fill
    c[119] = 4;                       // index
    c[120] = 2;                       // position mode
    c[121] = 9;                       // owner
    c[122] = 0;                       // rotate interval
    return c;
}

// Serves both remove and move, whose name sits at 3 and ID at 113. Remove (8) is complete at 117
// bytes with a little-endian ID; move (9) has a big-endian one and needs a position byte, which
// the caller appends at offset 117.
Bytes NameIdReq(uint8_t sub, uint8_t mode, const std::string& name, uint32_t id, bool bigEndian) {
    Bytes c = Req(sub, {mode});
    Bytes n = Name110(name);
    c.insert(c.end(), n.begin(), n.end());
    c.resize(117, 0);
    if (bigEndian)
        bo::put_be32(&c[113], id);
    else
        bo::put_le32(&c[113], id);
    return c;
}

// The stated length is independent of the text appended at offset 25, so a test can claim more
// bytes than the request holds.
Bytes RtdReq(uint8_t flags, uint16_t offset, uint16_t length, const std::string& text) {
    Bytes c = Req(17, {flags});
    c.resize(25, 0);
    bo::put_le16(&c[11], offset);
    bo::put_le16(&c[13], length);
    c.insert(c.end(), text.begin(), text.end());
    return c;
}

// Position and size are little-endian, x and y with 32 bits and the size with 16. The coordinates
// are unsigned here so that tests can send values beyond the signed range.
Bytes CursorReq(uint32_t x, uint32_t y, uint16_t w, uint16_t h) {
    Bytes c = Req(27, {0});
    c.resize(15, 0);
    bo::put_le32(&c[3], x);
    bo::put_le32(&c[7], y);
    bo::put_le16(&c[11], w);
    bo::put_le16(&c[13], h);
    return c;
}

// Gives each test a fresh command handler wired to a fresh recording double. Most tests call the
// handler directly on the test's own thread; those that need a kernel go through on_board.
class Commands : public montest::Monitor {
protected:
    void SetUp() override {
        montest::Monitor::SetUp();
        cmds.SetOutlets(&out);
    }
    void TearDown() override {
        // A kernel still running is stopped first, before the base fixture takes down what lies
        // beneath it.
        if (sim::kernel_running()) sim::kernel_shutdown();
        montest::Monitor::TearDown();
    }
    // Runs body on a kernel thread (the shared work buffers need it).
    void on_board(std::function<void()> body) {
        // Bodies capture the test's locals by reference, and the tests read the collected results
        // once this call has returned.
        support::BoardRun run;
        run.buffers = true;
        run.ticks = 1000;
        support::RunOnBoard(run, std::move(body));
    }
    // The reply; an exact copy of the request, so a read past it is caught.
    Bytes Do(const Bytes& cmd) {
        // A heap block of the request's own size leaves no spare capacity that could hide an
        // overrun from a memory checker. An empty request still gets one byte, so the pointer is
        // usable.
        uint8_t* exact = new uint8_t[cmd.size() ? cmd.size() : 1];
        if (!cmd.empty()) std::memcpy(exact, cmd.data(), cmd.size());
        uint8_t r[CPlrCommands::kMaxReply];
        bool reset = false;
        uint32_t n = cmds.Handle(exact, uint32_t(cmd.size()), r, &reset);
        delete[] exact;
        // Handle reports a wanted restart through the flag instead of performing it. Carrying it
        // out here, after the reply has been built, puts the "Reset" line last in calls.
        if (reset) cmds.ResetSign();
        return Bytes(r, r + n);
    }
    // Byte 2 of the reply holds the status, after 0x80 and the sub-command.
    uint8_t St(const Bytes& cmd) { return Do(cmd)[2]; }
    // A failed assertion leaves this helper but not the test that called it. Adding a name that is
    // already stored must succeed too, because the reset test stores its whole set again for each
    // case.
    void Flash(const std::string& name, const std::string& text = "x") {
        ASSERT_EQ(
            0, mon_tfsadd(name.c_str(), "", "", reinterpret_cast<const unsigned char*>(text.data()), int(text.size())));
    }
    bool InFlash(const std::string& name) { return mon_tfsstat(name.c_str()) != nullptr; }

    // Declared before cmds and so destroyed after it: the handler does not outlive the outlets it
    // was given.
    Outlets out;
    CPlrCommands cmds;
};

// Each minimum counts the whole request, with 0x80 and the sub-command. Sending one byte less,
// such as 122 bytes for sub-command 7, must give status 6 in a reply of the normal size.
TEST_F(Commands, ARequestShortOfItsFieldsIsMalformedAndReachesNothing) {
    struct Case {
        uint8_t sub;
        uint32_t minimum;
    } cases[] = {{7, 123}, {8, 117}, {9, 118}, {11, 4},  {12, 3}, {14, 4}, {15, 7},
                 {16, 4},  {17, 25}, {22, 6},  {27, 15}, {28, 7}, {29, 4}};
    for (const Case& c : cases) {
        // The rest is zero, which is itself a bad channel for sub-command 29 and would give status
        // 3. Getting 6 shows that the length is checked before the fields.
        Bytes req(c.minimum - 1, 0);
        req[0] = 0x80;
        req[1] = c.sub;
        Bytes r = Do(req);
        EXPECT_EQ(r[0], 0x80);
        EXPECT_EQ(r[1], c.sub);
        EXPECT_EQ(r[2], 6) << "sub " << int(c.sub);
        EXPECT_EQ(r.size(), c.sub == 7 ? 16u : 8u);
    }
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(out.calls.empty()) << out.calls.front();
    EXPECT_EQ(St(Req(8)), 6);  // the smallest request of all
    EXPECT_TRUE(out.calls.empty());
}

TEST_F(Commands, AddToPlaylistFindsByNameInsertsAndRefuses) {
    // Flag 0x04 and the name already there: that entry's ID, nothing added.
    out.found = 0x01020304;
    // The four bytes of the ID differ, so the byte order is visible: the reply carries 04 03 02 01
    // from offset 3. The nine bytes after offset 6 stay zero.
    Bytes r = Do(AddReq("NEWS.Z5M", 0x04));
    ASSERT_EQ(r.size(), 16u);
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(bo::get_le32(&r[3]), 0x01020304u);
    EXPECT_EQ(Bytes(r.begin() + 7, r.end()), Bytes(9, 0));
    EXPECT_EQ(out.calls, (std::vector<std::string>{"Find NEWS.Z5M"}));
    out.busy = true;
    EXPECT_EQ(St(AddReq("NEWS.Z5M", 0x04)), 5) << "found while busy";
    // Drops whatever the busy request recorded; only its status matters here.
    out.calls.clear();

    // Not there (or no flag): inserted with every field, the duration big-endian.
    out.busy = false;
    out.found = 0;
    out.insertId = 77;
    // 0x00010203 is 65536 + 512 + 3 = 66051. Read in the wrong order it would come out as
    // 50462976, so the expected text settles the byte order. The flags byte is passed on whole, as
    // 5.
    r = Do(AddReq("NEWS.Z5M", 0x04 | 0x01, 0x00010203));
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(bo::get_le32(&r[3]), 77u);
    // With flag 0x04 set a "Find" line comes first, hence the look at the last entry.
    EXPECT_EQ(out.calls.back(),
              "Insert NEWS.Z5M flags 5 owner 9 fill 1 mode 2 index 4 plays 3 rotate 0 duration 66051");
    out.calls.clear();
    out.found = 5;
    // found is 5 here and would be returned if the flag were ignored. The ID 77 and the single
    // recorded call show that no lookup took place.
    EXPECT_EQ(bo::get_le32(&Do(AddReq("NEWS.Z5M", 0))[3]), 77u) << "without the flag: a new entry";
    EXPECT_EQ(out.calls.size(), 1u);

    out.insertId = 0;
    r = Do(AddReq("GONE.Z5M", 0));
    EXPECT_EQ(r[2], 1) << "no such message file";
    EXPECT_EQ(bo::get_le32(&r[3]), 0u);
    out.full = true;
    // insertId is still 0, so the full flag alone turns status 1 into 0x10.
    EXPECT_EQ(St(AddReq("NEWS.Z5M", 0)), 0x10) << "the playlist is full";
    out.busy = true;
    out.calls.clear();
    // Full and busy hold at once; busy wins, and the playlist is not asked.
    EXPECT_EQ(St(AddReq("NEWS.Z5M", 0)), 5);
    EXPECT_TRUE(out.calls.empty());

    // A name filling all 110 bytes is taken whole, no further.
    out.busy = out.full = false;
    out.insertId = 1;
    // There is no NUL in the field and the next byte, the maximum plays, is 3. Reading on would
    // add it to the name, so the check covers the 7 characters of "Insert ", the 110 of the name
    // and the space right after them.
    std::string longName(110, 'N');
    Do(AddReq(longName, 0));
    EXPECT_EQ(out.calls.back().substr(0, 7 + 110 + 1), "Insert " + longName + " ");
}

// Both commands get the ID 0x0A0B0C0D, which is 168496141, in opposite byte orders, and both must
// hand on the same number.
TEST_F(Commands, RemoveAndMoveCarryTheirIdsInTheirOwnByteOrder) {
    EXPECT_EQ(St(NameIdReq(8, 0, "A.Z5M", 0x0A0B0C0D, false)), 0);
    EXPECT_EQ(St(NameIdReq(8, 1, "A.Z5M", 7, false)), 0);
    EXPECT_EQ(St(NameIdReq(8, 2, "A.Z5M", 7, false)), 6) << "mode above 1";
    Bytes move = NameIdReq(9, 0, "A.Z5M", 0x0A0B0C0D, true);
    move.push_back(3);
    EXPECT_EQ(St(move), 0);
    // Three lines for four requests: the one with mode 2 was refused before it reached the
    // playlist.
    EXPECT_EQ(out.calls,
              (std::vector<std::string>{"Remove A.Z5M 168496141", "Remove A.Z5M 7 delete", "Move A.Z5M 168496141 3"}));
    move[2] = 1;
    EXPECT_EQ(St(move), 6) << "reserved byte";
    out.removeOk = out.moveOk = false;
    // The reserved byte goes back to 0, or status 6 would hide the failure being tested.
    move[2] = 0;
    EXPECT_EQ(St(move), 1);
    EXPECT_EQ(St(NameIdReq(8, 0, "A.Z5M", 7, false)), 1);
    out.busy = true;
    out.calls.clear();
    EXPECT_EQ(St(NameIdReq(8, 1, "A.Z5M", 7, false)), 5);
    EXPECT_EQ(St(move), 5);
    EXPECT_TRUE(out.calls.empty()) << "busy: nothing removed or deleted";
}

// SYSTEM.XML is expected after a change that succeeds and not after a refusal. Blank and stop
// cause a write when a schedule was running, while setting the time causes none.
TEST_F(Commands, DisplayScheduleDimmingAndTimeWithTheirSystemFileWrites) {
    struct Case {
        const char* what;
        Bytes req;
        uint8_t status;
        std::vector<std::string> calls;
    };
    Bytes run = Req(12, {0, 'W', 'E', 'E', 'K', '.', 'Z', '5', 'S'});  // no NUL: the request ends the name
    Bytes time = Req(15, {0});
    time.resize(7);
    // 1,800,000,000 is 0x6B49D200, so the bytes at offsets 3 to 6 are 00 D2 49 6B. The seconds
    // reach the clock unchanged.
    bo::put_le32(&time[3], 1'800'000'000u);
    std::vector<Case> cases = {
        {"blank, no schedule", Req(10), 0, {"Clear"}},
        {"run schedule", run, 0, {"Run WEEK.Z5S", "SYSTEM.XML"}},
        {"run: reserved byte", Req(12, {1, 'W'}), 6, {}},
        {"stop, none running", Req(13), 0, {}},
        {"dimming, manual 40 %", Req(14, {0, 40}), 0, {"Dim 0 40", "SYSTEM.XML"}},
        {"dimming, automatic", Req(14, {1, 0}), 0, {"Dim 1 0", "SYSTEM.XML"}},
        {"set time", time, 0, {"Time 1800000000"}},
        {"display mode 2", Req(16, {2, 17}), 0, {"Mode 2 17 1", "SYSTEM.XML"}},
        {"display mode 3: the clean-up restarts", Req(16, {3, 0}), 0, {"Mode 3 0 1"}},
    };
    for (const Case& c : cases) {
        out.calls.clear();
        EXPECT_EQ(St(c.req), c.status) << c.what;
        EXPECT_EQ(out.calls, c.calls) << c.what;
    }
    out.scheduleRunning = true;
    out.calls.clear();
    EXPECT_EQ(St(Req(10)), 0);
    // The same blank request as in the table now has a schedule to stop, and stopping it is what
    // brings the write.
    EXPECT_EQ(out.calls, (std::vector<std::string>{"Clear", "Stop", "SYSTEM.XML"}));
    out.calls.clear();
    EXPECT_EQ(St(Req(13)), 0);
    EXPECT_EQ(out.calls, (std::vector<std::string>{"Stop", "SYSTEM.XML"}));
    out.runOk = false;
    EXPECT_EQ(St(run), 1);
    out.dimOk = false;
    out.calls.clear();
    EXPECT_EQ(St(Req(14, {0, 40})), 3);
    EXPECT_EQ(out.calls, (std::vector<std::string>{"Dim 0 40"})) << "refused: SYSTEM.XML stays";
    // GPS keeps the time: 0x0B and the clock is left alone.
    out.clockSource = 4;
    out.calls.clear();
    EXPECT_EQ(St(time), 0x0B);
    EXPECT_TRUE(out.calls.empty());
    // The clock source is still 4, so status 6 in place of 0x0B shows that the reserved byte is
    // checked first.
    time[2] = 1;
    EXPECT_EQ(St(time), 6);
    // Busy: every one of them waits.
    out.busy = true;
    out.calls.clear();
    // Five payload bytes make seven in all, the longest minimum in this group (set time). No
    // request is too short, so status 5 cannot be confused with 6.
    for (uint8_t sub : {10, 11, 12, 13, 14, 15, 16}) EXPECT_EQ(St(Req(sub, {0, 0, 0, 0, 0})), 5) << int(sub);
    EXPECT_TRUE(out.calls.empty());
}

TEST_F(Commands, RealTimeDataAtOnceOrInTheShadowWithinTheAreaAndTheRequest) {
    // This is the real data area in a global object, not a double. Bytes written here outlast the
    // test, so the sections use separate offsets.
    CRTD& rtd = g_Peripheral.RTD();
    EXPECT_EQ(St(RtdReq(0, 100, 5, "HELLO")), 0);
    EXPECT_EQ(std::string(rtd.Read(100), 5), "HELLO");
    EXPECT_EQ(out.calls, (std::vector<std::string>{"DataChanged"}));
    out.calls.clear();
    // Flag 1 holds the text back: no DataChanged is reported, and Read shows the old bytes until
    // UpdateRTD runs.
    EXPECT_EQ(St(RtdReq(1, 200, 5, "LATER")), 0);
    EXPECT_NE(std::string(rtd.Read(200), 5), "LATER") << "the shadow only";
    EXPECT_TRUE(out.calls.empty());
    rtd.UpdateRTD();  // the display's next frame
    EXPECT_EQ(std::string(rtd.Read(200), 5), "LATER");

    // 19,998 + 5 = 20,003 is past the end, while 19,995 + 5 = 20,000 in the next check ends
    // exactly at it and is accepted.
    EXPECT_EQ(St(RtdReq(0, 19'998, 5, "WRAPS")), 2) << "would pass 20,000 bytes";
    EXPECT_EQ(St(RtdReq(0, 19'995, 5, "FITS!")), 0);
    EXPECT_EQ(St(RtdReq(0, 300, 200, "SHORT")), 6) << "more text than the request carries";
    // One byte more than the five carried is enough for a refusal, and the check below shows that
    // the part present was not written either.
    EXPECT_EQ(St(RtdReq(0, 300, 6, "SHORT")), 6);
    EXPECT_NE(std::string(rtd.Read(300), 5), "SHORT");
    // A length of zero is valid and needs no text after the fixed fields.
    EXPECT_EQ(St(RtdReq(0, 300, 0, "")), 0);
}

TEST_F(Commands, SelectFrameAndTheRunningMessageName) {
    // The mode is at offset 2, the little-endian frame number at 4 and the name from 6 to the end
    // of the request, with no NUL.
    Bytes sel = Req(22, {1, 0, 99, 0});
    for (char ch : std::string("THREE.Z5M")) sel.push_back(uint8_t(ch));
    // The outlet's answers map to statuses: 0 stays 0, 1 stays 1 and 2 becomes 10. Naming the pair
    // type once lets the other braces follow it.
    for (auto [answer, status] : {std::pair{0, 0}, {1, 1}, {2, 10}}) {
        out.selectAnswer = answer;
        EXPECT_EQ(St(sel), status) << answer;
    }
    EXPECT_EQ(out.calls.back(), "Select 99 1 THREE.Z5M");
    // selectAnswer is still 2 from the loop, hence status 10; the point here is the empty name,
    // seen as the trailing space in the recorded call.
    EXPECT_EQ(St(Req(22, {0, 0, 2, 0})), 10);
    EXPECT_EQ(out.calls.back(), "Select 2 0 ") << "no name: the message on display";

    Bytes r = Do(Req(23));
    // 3 bytes of header, 110 of name, 4 of ID and 2 of frame reach offset 119; nine zero bytes
    // fill up the 128.
    ASSERT_EQ(r.size(), 128u);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 3), (Bytes{0x80, 23, 0}));
    EXPECT_EQ(Bytes(r.begin() + 3, r.end()), Bytes(125, 0)) << "nothing on display";
    out.shown = "NEWS.Z5M";
    out.shownId = 0x11223344;
    // The upper half is 5 and must be dropped, as the reply has 16 bits for the frame.
    out.shownFrame = 0x00050002;
    r = Do(Req(23));
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 3), (Bytes{0x80, 23, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&r[3])), "NEWS.Z5M");
    // The eight characters of the name end at offset 11, and the remaining 102 bytes of its field
    // must be zero rather than left over from the stack.
    EXPECT_EQ(Bytes(r.begin() + 11, r.begin() + 113), Bytes(102, 0));
    EXPECT_EQ(bo::get_le32(&r[113]), 0x11223344u);
    EXPECT_EQ(bo::get_le16(&r[117]), 2u) << "the frame's low 16 bits";
    EXPECT_EQ(Bytes(r.begin() + 119, r.end()), Bytes(9, 0));
}

// Edges are inclusive: 24 + 8 = 32 fits the width and 25 + 8 = 33 does not, and an empty rectangle
// at x = 32 still passes. With x = 0xFFFFFFFF and width 2 a 32-bit sum would wrap to 1 and look
// valid, and y = 0x80000000 would be negative as a signed number; both must be refused.
TEST_F(Commands, TheCursorRectangleMustLieOnTheSign) {
    // The sign is 32 columns by 16 rows.
    struct Case {
        uint32_t x, y;
        uint16_t w, h;
        uint8_t status;
    } cases[] = {
        {0, 0, 32, 16, 0}, {24, 8, 8, 8, 0}, {25, 8, 8, 8, 3},         {24, 9, 8, 8, 3},
        {32, 0, 0, 0, 0},  {33, 0, 0, 0, 3}, {0xFFFFFFFF, 0, 2, 2, 3}, {0, 0x80000000u, 1, 1, 3},
    };
    for (const Case& c : cases) {
        // The marker of -1 is set again for each case, so a rectangle kept from an earlier case
        // cannot pass for an untouched one.
        out.cal.x = out.cal.y = out.cal.width = out.cal.height = -1;
        EXPECT_EQ(St(CursorReq(c.x, c.y, c.w, c.h)), c.status) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        if (c.status == 0)
            EXPECT_EQ((std::vector<int32_t>{out.cal.x, out.cal.y, out.cal.width, out.cal.height}),
                      (std::vector<int32_t>{int32_t(c.x), int32_t(c.y), c.w, c.h}));
        else
            EXPECT_EQ(out.cal.x, -1) << "refused: the rectangle stays";
    }
    EXPECT_TRUE(out.calls.empty()) << "the cursor is redrawn only in cursor mode";
    // Mode 11 is the cursor mode: the rectangle is stored as before and a redraw follows.
    out.mode = 11;
    EXPECT_EQ(St(CursorReq(1, 2, 3, 4)), 0);
    EXPECT_EQ(out.calls, (std::vector<std::string>{"RedrawCursor"}));
}

// The cases build on each other through step: the first accepted request sets it to 2, and until
// the test puts it back a request for a new frame is answered with 15.
TEST_F(Commands, ManualAndFileCalibration) {
    // Channel check first: two channels at once is no channel.
    EXPECT_EQ(St(Req(28, {0x03, 1, 1, 2, 3})), 3);
    EXPECT_EQ(St(Req(29, {0x00, 1, 'A'})), 3);
    EXPECT_TRUE(out.calls.empty());
    EXPECT_TRUE(out.cal.calls.empty());

    // Flags 0x02 select the channel without a save bit, 3 is the face, and the three levels
    // follow. The fill is written before the step is set.
    EXPECT_EQ(St(Req(28, {0x02, 3, 0x10, 0x20, 0x30})), 0);
    EXPECT_EQ(out.calls, (std::vector<std::string>{"Fill 16 32 48", "Step 2"}));
    EXPECT_EQ((std::vector<int>{out.cal.channel, out.cal.face}), (std::vector<int>{2, 3}));
    EXPECT_TRUE(out.cal.calls.empty());
    // A calibration frame is on show: 15, but a save still runs.
    out.calls.clear();
    // 0x24 is the save bit 0x20 with channel 4. The frame is refused, yet the save runs under the
    // new channel.
    EXPECT_EQ(St(Req(28, {0x24, 1, 0, 0, 0})), 15);
    EXPECT_TRUE(out.calls.empty());
    EXPECT_EQ(out.cal.calls, (std::vector<std::string>{"Save 4"}));
    out.step = 0;
    EXPECT_EQ(St(Req(28, {0x18, 1, 0, 0, 0})), 0) << "0x10: save only";
    EXPECT_TRUE(out.calls.empty());
    // With saveResult at 0 the status turns to 1, which also proves that the save-only request
    // reached SaveCalData.
    out.cal.saveResult = 0;
    EXPECT_EQ(St(Req(28, {0x18, 1, 0, 0, 0})), 1) << "a failed save";
    out.cal.saveResult = 1;
    out.cal.calls.clear();

    // File calibration: the mode, the whole flags byte and the face kept.
    out.mode = 6;
    // Flags and face come first and the file name from offset 4, ended by the request itself.
    Bytes file = Req(29, {0x01, 2});
    for (char ch : std::string("FACE1.BIN")) file.push_back(uint8_t(ch));
    EXPECT_EQ(St(file), 0);
    EXPECT_EQ(out.cal.calls, (std::vector<std::string>{"Load FACE1.BIN"}));
    // 6 is the display mode in force when the command arrived, kept as savedMode.
    EXPECT_EQ((std::vector<int>{out.cal.savedMode, out.cal.channel, out.cal.face}), (std::vector<int>{6, 1, 2}));
    EXPECT_EQ(out.calls, (std::vector<std::string>{"Step 2"}));
    out.step = 0;
    out.calls.clear();
    out.cal.calls.clear();
    // 0x21 is the save bit with channel 1. Since the channel keeps the whole byte, the save is
    // recorded as 33, not 1. The file loads and is saved, but the status is 1.
    Bytes cal = Req(29, {0x21, 2, 'X', '.', 'C', 'A', 'L'});
    EXPECT_EQ(St(cal), 1) << "a CAL file";
    EXPECT_TRUE(out.calls.empty()) << "the step is left alone";
    EXPECT_EQ(out.cal.calls, (std::vector<std::string>{"Load X.CAL", "Save 33"}));
    out.step = 2;
    EXPECT_EQ(St(file), 15);
}

// A file that does not load (missing, or not a frame of this sign) is
// answered as failed and logged; nothing is shown or saved, also when a save
// was asked for, and the face and channel in hand stay as they were.
TEST_F(Commands, FileCalibrationThatDoesNotLoadFails) {
    out.cal.loadResult = 0;
    out.cal.channel = CCalibrate::kGreen;
    out.cal.face = 1;
    out.cal.savedMode = 4;
    out.mode = 6;
    // The same channel bit without and with the save bit 0x20: the failed load has to stop the
    // command before the save in both cases.
    for (uint8_t flags : {uint8_t(0x02), uint8_t(0x22)}) {
        SCOPED_TRACE(int(flags));
        out.cal.calls.clear();
        out.logs.clear();
        Bytes file = Req(29, {flags, 3});
        for (char ch : std::string("GONE.BIN")) file.push_back(uint8_t(ch));
        EXPECT_EQ(St(file), 1);
        EXPECT_EQ(out.cal.calls, (std::vector<std::string>{"Load GONE.BIN"}));
        EXPECT_TRUE(out.calls.empty()) << "no calibration frame";
        EXPECT_EQ(out.logs, (std::vector<std::string>{"3 GONE.BIN Calibration Not Loaded"}));
        // The request asks for face 3 in display mode 6, so values of 1 and 4 show that neither
        // was taken over.
        EXPECT_EQ((std::vector<int>{out.cal.savedMode, out.cal.channel, out.cal.face}),
                  (std::vector<int>{4, CCalibrate::kGreen, 1}));
    }
}

// The two payload bytes are the restart code and the clear flags. With the flags at 0 a card that
// is present is flushed, but not formatted, and the playlist is not cleared.
TEST_F(Commands, ResetWithoutClearFlagsFlushesTheCardAndRestarts) {
    out.card = true;
    Bytes r = Do(Req(11, {7, 0}));
    EXPECT_EQ(r, (Bytes{0x80, 11, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(out.calls, (std::vector<std::string>{"Flush", "Reset 7"}));
}

// Bit 0x02 removes fonts, in upper or lower case, and bit 0x01 the playlist and the message,
// schedule and similar files. TIMER.XML goes with either bit, and CONFIG.XML stays even with both.
TEST_F(Commands, ResetWithClearFlagsAndNoCardEmptiesTheFlashStoreByKind) {
    struct Case {
        uint8_t flags;
        std::vector<std::string> gone, kept;
    } cases[] = {
        {0x02,
         {"TIMER.XML", "A.FNT", "b.fnt"},
         {"PLAYLIST.XML", "A.Z5M", "B.OMS", "C.OGR", "D.OSC", "E.Z5S", "CONFIG.XML"}},
        {0x01,
         {"TIMER.XML", "PLAYLIST.XML", "A.Z5M", "B.OMS", "C.OGR", "D.OSC", "E.Z5S"},
         {"A.FNT", "b.fnt", "CONFIG.XML"}},
        {0x03, {"TIMER.XML", "PLAYLIST.XML", "A.Z5M", "A.FNT"}, {"CONFIG.XML", "NOTES.TXT"}},
    };
    for (const Case& c : cases) {
        // The full set is stored again for each case, so files removed by one case are back for
        // the next.
        for (const char* n : {"TIMER.XML", "PLAYLIST.XML", "A.Z5M", "B.OMS", "C.OGR", "D.OSC", "E.Z5S", "A.FNT",
                              "b.fnt", "CONFIG.XML", "NOTES.TXT"})
            Flash(n);
        out.calls.clear();
        EXPECT_EQ(Do(Req(11, {1, c.flags}))[2], 0);
        // "Stop" is expected although no schedule is running: unlike the blank command, the reset
        // stops it without asking.
        EXPECT_EQ(out.calls, (std::vector<std::string>{"Clear", "Stop", "Reset 1"})) << int(c.flags);
        for (const std::string& n : c.gone) EXPECT_FALSE(InFlash(n)) << n << " flags " << int(c.flags);
        for (const std::string& n : c.kept) EXPECT_TRUE(InFlash(n)) << n << " flags " << int(c.flags);
    }
}

TEST_F(Commands, ResetWithClearFlagsAndACardKeepsItsSystemFileAndFormatsIt) {
    out.card = true;
    // Six bytes that must turn up unchanged in the flash store, since formatting wipes the card's
    // own copy.
    out.cardSystem = {'<', 'S', 'Y', 'S', '/', '>'};
    Flash("A.FNT");
    std::vector<Bytes> replies;
    on_board([&] {
        replies.push_back(Do(Req(11, {0, 0x03})));
        // The second reset runs with a format that fails, so it needs its own reply; the recorded
        // order is checked by index on the first one.
        out.formatOk = false;
        replies.push_back(Do(Req(11, {0, 0x03})));
    });
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0][2], 0);
    EXPECT_EQ(replies[1][2], 2) << "the card could not be formatted";
    EXPECT_EQ(out.calls[0], "Clear");
    // 1048576 is 1 MiB, the most the command will read. The read must come before "Format", or
    // there would be nothing left to keep.
    EXPECT_EQ(out.calls[2], "CardRead SYSTEM.XML 1048576");
    EXPECT_EQ(out.calls[3], "Format");
    EXPECT_EQ(out.calls[4], "Reset 0");
    tfshdr* h = mon_tfsstat("SYSTEM.XML");
    ASSERT_NE(h, nullptr);
    Bytes got(6);
    EXPECT_EQ(mon_tfsopen("SYSTEM.XML", 6, got.data()), 6);
    EXPECT_EQ(got, out.cardSystem);
    EXPECT_TRUE(InFlash("A.FNT")) << "with a card, flash fonts stay";
}

// The board's outlets over the real playlist: a removal with the delete mode
// takes the playlist's rule, so the file on display goes only once the
// display has moved on, and a file another entry still plays stays.
TEST_F(Commands, RemoveWithDeleteTakesThePlaylistsDeleteRule) {
    docstore::mem::reset();
    for (const char* n : {"A.Z5M", "B.Z5M", "C.Z5M"}) docstore::mem::flash()[n].data = "<MS/>";
    RecordingOutlets content;
    std::vector<bool> removed;
    std::vector<std::string> afterShown, afterOther, afterShared;
    on_board([&] {
        // The manager is global, so its mutex is blanked and created again under the kernel this
        // run started, before Clear or the inserts use it.
        g_PlaylistManager.Mutex() = TX_MUTEX{};
        tx_mutex_create(&g_PlaylistManager.Mutex(), const_cast<CHAR*>("PlaylistManagerMutex"), TX_NO_INHERIT);
        g_PlaylistManager.SetOutlets(&content);
        g_PlaylistManager.Clear();
        CCommandOutlets* board = BoardCommandOutlets();
        ASSERT_NE(board, nullptr);
        bool full = false;
        uint32_t a = board->InsertPlaylistEntry("A.Z5M", 0, 0, 0, 1, 0, 0, 0, 0, &full);
        uint32_t b = board->InsertPlaylistEntry("B.Z5M", 0, 0, 0, 1, 0, 0, 0, 0, &full);
        uint32_t c1 = board->InsertPlaylistEntry("C.Z5M", 0, 0, 0, 1, 0, 0, 0, 0, &full);
        uint32_t c2 = board->InsertPlaylistEntry("C.Z5M", 0, 0, 0, 1, 0, 0, 0, 0, &full);
        // Two entries share this name, and the lookup gives the first one inserted.
        EXPECT_EQ(board->FindPlaylistEntry("C.Z5M"), c1);
        content.shownName = "A.Z5M";
        content.shownId = a;
        // Name and ID have to belong to the same entry. A mismatch returns false and leaves both A
        // and B in place for the steps below.
        removed.push_back(board->RemovePlaylistEntry("A.Z5M", b, true));  // another entry's ID
        removed.push_back(board->RemovePlaylistEntry("A.Z5M", a, true));
        afterShown = content.Calls("PlaylistChange");
        // B is not on display, so its file can go at once.
        removed.push_back(board->RemovePlaylistEntry("B.Z5M", b, true));
        afterOther = {docstore::mem::flash().count("A.Z5M") ? "A kept" : "A gone",
                      docstore::mem::flash().count("B.Z5M") ? "B kept" : "B gone"};
        removed.push_back(board->RemovePlaylistEntry("C.Z5M", c1, true));
        afterShared = {docstore::mem::flash().count("C.Z5M") ? "C kept" : "C gone"};
        // The last entry for C.Z5M is gone after this, so the file goes with it.
        removed.push_back(board->RemovePlaylistEntry("C.Z5M", c2, true));
        afterShared.push_back(docstore::mem::flash().count("C.Z5M") ? "C kept" : "C gone");
        g_PlaylistManager.Clear();
        // content is a local of the test and the manager is not, so the pointer is taken back
        // before it would dangle.
        g_PlaylistManager.SetOutlets(nullptr);
    });
    EXPECT_EQ(removed, (std::vector<bool>{false, true, true, true, true}));
    EXPECT_EQ(afterShown, (std::vector<std::string>{"PlaylistChange(1)"})) << "the display deletes it on moving on";
    EXPECT_EQ(afterOther, (std::vector<std::string>{"A kept", "B gone"}));
    EXPECT_EQ(afterShared, (std::vector<std::string>{"C kept", "C gone"})) << "kept while another entry plays it";
}

// Through the application layer: the dispatch, and the reply out before the restart.
class Line : public CProtocol {
public:
    int Poll() override { return 0; }
    // Writes into the same list as the outlets, which is what makes the order of reply and restart
    // visible. The line holds the length, then bytes 1 and 2 of the reply.
    int SendData(uint8_t* data, uint32_t length) override {
        out->Call("Reply " + std::to_string(length) + " " + std::to_string(data[1]) + " " + std::to_string(data[2]));
        return int(length);
    }
    int ProcessData(uint8_t*, uint32_t) override { return -1; }
    // Must be set before the first reply, as SendData uses it without a check.
    Outlets* out = nullptr;
};

TEST_F(Commands, TheApplicationLayerDispatchesEachSubCommandAndRestartsAfterTheReply) {
    CPlrApplicationLayer app;
    Line line;
    line.out = &out;
    app.SetLayers(nullptr, &line);
    app.SetCommandOutlets(&out);
    // Takes the request by value because it appends to it.
    auto Send = [&](Bytes cmd) {
        cmd.push_back(0);  // the checksum byte the data link leaves
        app.ProcessData(cmd.data(), uint32_t(cmd.size()));
    };
    out.insertId = 9;
    Send(AddReq("A.Z5M", 0));
    Send(Req(23));
    Send(Req(11, {5, 0}));
    // This sub-command is answered in another form: byte 1 is 0 and byte 2 carries the number 21,
    // where the others give the sub-command and then the status.
    Send(Req(21));
    EXPECT_EQ(out.calls, (std::vector<std::string>{
                             "Insert A.Z5M flags 0 owner 9 fill 1 mode 2 index 4 plays 3 rotate 0 duration 0",
                             "Reply 16 7 0", "Reply 128 23 0", "Reply 8 11 0", "Reset 5", "Reply 8 0 21"}));
}

// On the board, set display mode 8 switches the debug serial port off:
// serial port 1's driver takes UART 1 and the console UART 0; the
// display's stored mode stays.
TEST_F(Commands, DisplayModeEightOnTheBoardHandsTheConsoleUartToSerialPort1) {
    sim::Board board;          // the interrupt controller the swap masks
    // No SetCommandOutlets call follows, so the command acts on the real display and serial ports,
    // and out records nothing but the reply sent through line.
    CPlrApplicationLayer app;  // the board's command outlets
    Line line;
    line.out = &out;
    app.SetLayers(nullptr, &line);
    bool swapped = false;
    uint32_t driver1 = 0, driver2 = 0;
    uint8_t modeBefore = 0, modeAfter = 0;
    on_board([&] {
        g_Display.SetOutlets(&SystemDisplayOutlets());
        modeBefore = g_Display.GetMode();
        Bytes cmd = Req(16, {8, 0});
        cmd.push_back(0);  // the checksum byte the data link leaves
        app.ProcessData(cmd.data(), uint32_t(cmd.size()));
        // The state is read on the kernel thread before the swap is undone below, and checked
        // after the kernel has finished.
        swapped = g_Comm.ConsoleSwapped();
        driver1 = g_Comm.Driver(0).Base();
        driver2 = g_Comm.Driver(1).Base();
        modeAfter = g_Display.GetMode();
        // Undoes the swap and then detaches the display outlets: both objects are global, and
        // later tests would otherwise inherit the changed state.
        g_Comm.DebugSerialPort(true);
        g_Display.SetOutlets(nullptr);
    });
    EXPECT_EQ(out.calls, std::vector<std::string>{"Reply 8 16 0"});
    EXPECT_TRUE(swapped);
    EXPECT_EQ(driver1, hw::uart::kUart1Base);
    EXPECT_EQ(driver2, hw::uart::kUart0Base);
    EXPECT_EQ(modeAfter, modeBefore);
    EXPECT_FALSE(g_Comm.ConsoleSwapped());
}

}  // namespace
