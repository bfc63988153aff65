// The maintenance console byte for byte over a captured transport, the
// boot monitor running its commands; the debug command's texts and the
// calls it makes, over recording callees.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "comms/monitor_app_layer.h"
#include "comms/monitor_commands.h"
#include "comms/monitor_console.h"
#include "comms/monitor_serial_stack.h"
#include "comms/monitor_tcp_stack.h"
#include "comms/z6cmd.h"
#include "diagnostics/records/notifications.h"
#include "sim_kernel.h"
#include "support/board_threads.h"
#include "support/monitor_fixture.h"
#include "tx_api.h"

namespace {

// The transport under the console: what it sends.
class Capture : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(uint8_t* d, uint32_t n) override {
        out.append(reinterpret_cast<char*>(d), n);
        return int(n);
    }
    int ProcessData(uint8_t*, uint32_t) override { return 0; }
    // Hands over the bytes sent since the last call and leaves out empty, so an expectation sees
    // only what its own step produced.
    std::string take() { return std::exchange(out, {}); }
    std::string out;
};

// Serial port 2's far end: what was written, what it answers.
class Device : public CSerialDriver {
public:
    // Collects each byte in written and reports one byte accepted. The tunnel tests compare
    // written as a whole, so a missing or extra byte shows.
    int WriteChar(uint8_t c) override {
        written += char(c);
        return 1;
    }
    // A silent device: -1 in c together with a result of 0 means that no byte is waiting. The
    // tunnel then marks the typed byte with '*'.
    int ReadChar(int* c) override {
        *c = -1;
        return 0;
    }
    int Initialize(int, int, int, int, int) override { return 0; }
    std::string written;
};

// Drives a CMonitorAppLayer directly: type() feeds bytes in as the transport would, and tcp holds
// what comes back. The monitor_console state is shared by the whole process, so it is reset before
// and after each test to keep a held prompt or a buffered byte from reaching the next one.
class Console : public montest::Monitor {
protected:
    void SetUp() override {
        montest::Monitor::SetUp();
        monitor_console::Reset();
        ASSERT_EQ(0, mon_addcommand(MonitorCommandTable()));
        layer.SetLayers(nullptr, &tcp);
        // No event group goes with this device, so tests that use it run without a kernel thread.
        // TunnelRelaysTheDevicesReply replaces the port with one that has events.
        layer.SetTunnelPort(&device, nullptr);
        layer.SetTcp(true);
    }
    void TearDown() override {
        monitor_console::Reset();
        montest::Monitor::TearDown();
    }
    // Returns just what the console sent during this one call. The size is passed along with the
    // pointer, so zero bytes inside s arrive too, which the random lines rely on; the const_cast
    // is there because ProcessData takes a non-const pointer.
    std::string type(const std::string& s) {
        layer.ProcessData(reinterpret_cast<uint8_t*>(const_cast<char*>(s.data())), uint32_t(s.size()));
        return tcp.take();
    }
    Capture tcp;
    Device device;
    CMonitorAppLayer layer;
};

// What cursor-up prints ahead of the recalled line: a new line, 44 blanks to wipe old text, then a
// carriage return and the prompt over them.
const std::string kClear = "\r\n" + std::string(44, ' ') + "\rZ6>";

TEST_F(Console, TcpLineEditingIsByteExact) {
    // The first input after a reset brings the prompt ahead of the echo. Other tests send type("")
    // first to take that prompt out of their expectations.
    EXPECT_EQ("Z6>a", type("a"));
    EXPECT_EQ("\n\rCommand not found: a\r\nZ6>", type("\r"));
    EXPECT_EQ("", type("\b")) << "backspace on an empty line";
    // Backspace echoes as back, blank, back, which wipes the character on a terminal. The line now
    // holds only x, as the next command-not-found text proves.
    EXPECT_EQ("xy\b \b", type("xy\b"));
    // LF ends a line just as CR does.
    EXPECT_EQ("\n\rCommand not found: x\r\nZ6>", type("\n"));
    EXPECT_EQ("\n\rZ6>", type("\r")) << "an empty line runs nothing";
    EXPECT_EQ("z6\n\rQuennix Z6\r\nZ6>", type("z6\r")) << "a command's output goes to the connection";
}

TEST_F(Console, RecallWalksFiveLinesAndStoresRepeatsOnce) {
    type("");  // the first-byte prompt
    // Six entries but five distinct lines: the second l5 must not take a slot, or l1 would be
    // pushed out and History(4) would differ.
    for (const char* l : {"l1", "l2", "l3", "l4", "l5", "l5"}) type(std::string(l) + "\r");
    EXPECT_EQ("l5", std::string(layer.History(0)));
    EXPECT_EQ("l4", std::string(layer.History(1))) << "the repeated line is stored once";
    EXPECT_EQ("l1", std::string(layer.History(4)));
    // The raw key sequence is echoed first, then kClear, then the recalled text. Five presses go
    // from the newest line to the oldest, and the sixth wraps round to l5.
    for (const char* want : {"l5", "l4", "l3", "l2", "l1", "l5"}) EXPECT_EQ("\x1b[A" + kClear + want, type("\x1b[A"));
    // The recalled text becomes the line being edited, not just something shown, so Enter would
    // run it.
    EXPECT_EQ(std::string("l5"), std::string(layer.Line(), layer.LineLength()));
}

// A terminal's keys other than cursor-up neither echo nor reach the command,
// split over calls as a serial line delivers them or in one block.
TEST_F(Console, EscapeSequencesStayOutOfTheLine) {
    type("");
    struct Case {
        const char* typed;
        const char* echo;
        const char* line;
    };
    const Case cases[] = {
        {"ab\x1b[Dc", "abc", "abc"},        // left arrow
        {"ab\x1b[C\x1b[Dc", "abc", "abc"},  // right, left
        {"a\x1b[1;5Db", "ab", "ab"},        // ctrl-left: parameters
        {"a\x1b[3~b", "ab", "ab"},          // delete key
        {"a\x1bOHb", "ab", "ab"},           // home, application mode
        {"a\033xb", "ab", "ab"},            // meta-x
        {"a\x1b[1A", "a", "a"},             // cursor-up with a count recalls nothing
        {"a\x1b[\bb", "a\b \bb", "b"},      // a control byte cuts the sequence short
    };
    // Each case runs twice, in one block and then one byte per call. The second pass fails if the
    // layer forgets between calls that it is inside an escape sequence.
    for (const Case& c : cases) {
        std::string whole = c.typed, byByte;
        EXPECT_EQ(c.echo, type(whole)) << whole;
        EXPECT_EQ(c.line, std::string(layer.Line(), layer.LineLength())) << whole;
        // Empties the line for the next pass. The longest case leaves three characters, and the
        // backspaces left over find an empty line and do nothing.
        type("\b\b\b\b");
        for (char ch : whole) byByte += type(std::string(1, ch));
        EXPECT_EQ(c.echo, byByte) << whole;
        EXPECT_EQ(c.line, std::string(layer.Line(), layer.LineLength())) << whole;
        type("\b\b\b\b");
    }
    EXPECT_EQ("z6\n\rQuennix Z6\r\nZ6>", type("z\x1b[D6\r")) << "the command runs without the arrow";
    EXPECT_EQ("\x1b[A" + kClear + "z6", type("\x1b[A")) << "cursor-up still recalls";
    // Removes the recalled z6 and enters an empty line. The next cursor-up brings z6 again, so the
    // empty line has not taken its place in the history.
    type("\b\b\r");
    // A full line has no room for more characters, yet the sequence must still be recognised: the
    // 127 q's are replaced by the two characters of z6, which the two backspaces below then
    // remove.
    EXPECT_EQ(std::string(127, 'q') + "\x1b[A" + kClear + "z6", type(std::string(127, 'q') + "\x1b[A"))
        << "also from a full line";
    type("\b\b");
    EXPECT_EQ("\n\rZ6>", type("\x1b[\r")) << "Enter ends a sequence and the line";
}

TEST_F(Console, LongLineStopsAt127WithoutEcho) {
    type("");
    // Of the 300 bytes the first 127 are stored and echoed; the other 173 are dropped without
    // echo, so the screen matches the line that Enter will run.
    std::string echo = type(std::string(300, 'q'));
    EXPECT_EQ(std::string(127, 'q'), echo);
    EXPECT_EQ(127u, layer.LineLength());
    EXPECT_EQ("\n\rCommand not found: " + std::string(127, 'q') + "\r\nZ6>", type("\r"));
    EXPECT_EQ(127u, layer.HistoryLength(0));
}

TEST_F(Console, TunnelForwardsEveryByteAndQuitInAnyCaseCloses) {
    type("");
    EXPECT_EQ("DD\n\rZ6>", type("DD\r"));
    EXPECT_TRUE(g_DiagDB.DDTcpTunnel());
    EXPECT_EQ("\r", device.written) << "the opening line's CR goes to the device";
    // Drops the opening CR, so that the final check on written covers only bytes typed inside the
    // tunnel.
    device.written.clear();
    EXPECT_EQ("x*", type("x")) << "a silent device: the byte and '*'";
    // The letters of quit are forwarded like other bytes; nothing is held back while the word is
    // still incomplete.
    EXPECT_EQ("Q*u*I*t*", type("QuIt"));
    // The CR after quit closes the tunnel. The rest of the same block is discarded: "ignored" is
    // neither echoed nor put on the new line, and neither it nor the CR reaches the device.
    EXPECT_EQ("\n\rZ6>", type("\rignored"));
    EXPECT_FALSE(g_DiagDB.DDTcpTunnel());
    // The x typed before it shows that quit is recognised at the end of the typed bytes and need
    // not stand alone on its line.
    EXPECT_EQ("xQuIt", device.written);
}

TEST_F(Console, TenThousandRandomLinesEachEndAtThePrompt) {
    type("");
    // A fixed seed makes the run repeatable: the index printed on failure identifies the same line
    // next time. The generator relies on uint32_t wrapping.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 10000; i++) {
        // Lengths run from 0 to 300, so empty lines and lines well beyond the 127 limit both
        // occur.
        std::string line(next() % 301, '\0');
        for (char& c : line) {
            // Takes the top byte because the low bits of such a generator repeat after short
            // periods.
            c = char(next() >> 24);
            // CR and LF would end the line early; replacing them leaves the Enter below as the
            // only line end.
            if (c == '\r' || c == '\n') c = 'r';
        }
        type(line);
        ASSERT_LE(layer.LineLength(), CMonitorAppLayer::kLineMax);
        std::string out = type("\r");
        // Guards the substr below: with fewer than three bytes, size() - 3 would wrap and substr
        // would throw.
        ASSERT_GE(out.size(), 3u);
        ASSERT_EQ("Z6>", out.substr(out.size() - 3)) << i;
        ASSERT_EQ(0u, layer.LineLength());
    }
    // If a random line had opened the tunnel, later lines would have gone to the device instead of
    // the line editor.
    EXPECT_FALSE(g_DiagDB.DDTcpTunnel());
}

TEST_F(Console, OutputBuffersAreBounded) {
    type("");
    std::string big(450, 'o');
    // 450 single characters: the buffer goes out by itself at 400, and the last 50 stay behind
    // until Flush sends them.
    for (char c : big) tcp_putchar(c);
    EXPECT_EQ(400u, tcp.take().size()) << "a full buffer goes out";
    monitor_console::Flush();
    EXPECT_EQ(50u, tcp.take().size());
    // Formatted output is cut at 399 characters, and it goes out without a call to Flush.
    ip_printf("%s", std::string(1000, 'p').c_str());
    EXPECT_EQ(std::string(399, 'p'), tcp.take());
    // With no stack to send to, the text is dropped; it does not reach the layer used before.
    monitor_console::SetStack(nullptr);
    ip_printf("lost");
    EXPECT_EQ("", tcp.take());
}

TEST_F(Console, TcpStackFeedsItsTransport) {
    CMonitorTcpStack s;
    Capture t;
    s.SetTransport(&t);
    EXPECT_EQ(&s.App(), t.Upper());
    // The 1 comes from the stack itself, since the captured transport's Poll returns 0.
    EXPECT_EQ(1, s.Poll());
    uint8_t a = 'a';
    t.Upper()->ProcessData(&a, 1);
    EXPECT_EQ("Z6>a", t.take()) << "the first byte on TCP brings the prompt";
    // After input on this stack the console's output belongs to its App(), not to the fixture's
    // layer.
    EXPECT_EQ(&s.App(), monitor_console::Stack());
}

TEST_F(Console, SerialWriteStringNeedsADriver) {
    CMonitorSerialStack s;
    CMonitorSerialStack::WriteString("nowhere");  // no driver: nothing, no crash
    Device d;
    s.ConfigureDriver(&d);
    CMonitorSerialStack::WriteString("warn\r\n");
    // The prompt stands ahead of the first text on the newly configured driver.
    EXPECT_EQ("Z6>warn\r\n", d.written);
}

// The debug command's callees, as calls written down.
// Runs `body` on a kernel thread: the console's waits in simulated time.
void OnBoard(std::function<void()> body) {
    support::BoardRun run;
    run.interrupts = true;
    run.ticks = 20000;
    // Callers read what the body wrote as soon as OnBoard returns, so the body has to be finished
    // by then.
    run.until_done = true;
    EXPECT_TRUE(support::RunOnBoard(run, std::move(body)));
}

// A device that answers each byte at once, raising the receive event.
class Answering : public Device {
public:
    // Has to be created on the kernel thread before the first x is written, since WriteChar sets a
    // flag in it.
    TX_EVENT_FLAGS_GROUP events{};
    std::string pending;
    int WriteChar(uint8_t c) override {
        Device::WriteChar(c);
        // Only x is answered. Other bytes stay silent, so one device serves both the reply case
        // and the '*' case.
        if (c == 'x') {
            pending += "ok";
            tx_event_flags_set(&events, 1, TX_OR);
        }
        return 1;
    }
    // The byte comes back in c, and the result tells whether more remain after it. For "ok" the
    // calls give 'o' with 1, 'k' with 0, then -1 with 0, so a reader must look at c even when the
    // result is 0. The uint8_t cast keeps bytes from 0x80 up apart from -1.
    int ReadChar(int* c) override {
        *c = pending.empty() ? -1 : uint8_t(pending[0]);
        if (!pending.empty()) pending.erase(0, 1);
        return !pending.empty();
    }
};

// Stands for a command whose answer comes later: it returns at once with the processing flag set.
// Nothing in the test clears the flag, so the console has to wait its full time.
int Hold(int, char*[]) {
    monitor_console::SetProcessing(true);
    return 0;
}
const char* g_noHelp[] = {nullptr};
// The row of nulls ends the table.
monCommand g_holdTable[] = {{"hold", Hold, g_noHelp, 0}, {nullptr, nullptr, nullptr, 0}};

TEST_F(Console, PromptHeldWhileACommandIsAnsweredLater) {
    ASSERT_EQ(0, mon_addcommand(g_holdTable));
    type("");
    ULONG took = 0;
    std::string out;
    OnBoard([&] {
        // Both readings are taken on the kernel thread, around the one call that waits, so the
        // difference is the console's own waiting time.
        ULONG t0 = tx_time_get();
        out = type("hold\r");
        took = tx_time_get() - t0;
    });
    EXPECT_EQ("hold\n\rZ6>", out);
    EXPECT_EQ(505u, took) << "5 ticks, then 50 checks 10 ticks apart";
    // The console clears the flag itself when it gives up waiting; otherwise the next command
    // would be held as well.
    EXPECT_FALSE(monitor_console::Processing());
}

TEST_F(Console, TunnelRelaysTheDevicesReply) {
    Answering dev;
    type("");
    std::string opened, reply, silent;
    OnBoard([&] {
        tx_event_flags_create(&dev.events, const_cast<CHAR*>("rx"));
        layer.SetTunnelPort(&dev, &dev.events);
        // The opening CR reaches the device here too, but brings no reply, so nothing follows the
        // prompt.
        opened = type("DD\r");
        ULONG t0 = tx_time_get();
        reply = type("x");
        EXPECT_LE(tx_time_get() - t0, 20u) << "the reply, then one quiet wait";
        silent = type("y");
        tx_event_flags_delete(&dev.events);
    });
    EXPECT_EQ("DD\n\rZ6>", opened);
    // A reply takes the place of the echo: neither the x nor a '*' is sent back to the connection.
    EXPECT_EQ("ok", reply);
    EXPECT_EQ("y*", silent);
    EXPECT_EQ("\rxy", dev.written);
}

// Writes each call down as one string, name first and then the arguments. Tests compare the whole
// list, so an extra call fails as surely as a missing one.
class Recorder : public CZ6Targets {
public:
    std::vector<std::string> calls;
    // Stands for the display link. Without it the menu leaves out its av4 line and av4 commands
    // are refused.
    bool link = true;
    // What the three SdOp calls return: 0 for success, another value for failure.
    unsigned result = 0;
    void note(std::string s) { calls.push_back(std::move(s)); }
    // The wide parameter keeps a uint32_t such as 4294967295 positive and prints a uint8_t as a
    // number, not as a character.
    static std::string n(long long v) { return std::to_string(v); }

    void SdInit() override { note("SdInit"); }
    void SdFxInit() override { note("SdFxInit"); }
    void SdWriteSector(uint32_t s, uint32_t v, uint32_t m) override { note("Write " + n(s) + " " + n(v) + " " + n(m)); }
    void SdReadSector(uint32_t s) override { note("Read " + n(s)); }
    void SdFormat() override { note("Format"); }
    void SdRegisters() override { note("Registers"); }
    void SdProtect(bool on) override { note("Protect " + n(on)); }
    void SdCmd(uint32_t a, uint32_t b) override { note("Cmd " + n(a) + " " + n(b)); }
    void SdWorker(bool s) override { note("Worker " + n(s)); }
    void SdSetDelete(bool on) override { note("Delete " + n(on)); }
    void SdReset() override { note("Reset"); }
    // Not recorded as a call; the value is checked through the printed text instead, with its
    // letters in upper case.
    uint32_t SdCardStatus() override { return 0x1234abcd; }
    // The comma operator records the call first and then yields result, so a failing operation is
    // written down too.
    unsigned SdOp(const char* x) override { return note(x), result; }
    unsigned SdOp1(const char* x, const char* a) override { return note(std::string(x) + " " + a), result; }
    unsigned SdOp2(const char* x, const char* a, const char* b) override {
        return note(std::string(x) + " " + a + " " + b), result;
    }
    bool DisplayLinkPresent() override { return link; }
    void SendTranslationTable(const char* f, uint8_t v) override { note(std::string("TT ") + f + " " + n(v)); }
    void SendGammaTableFile(const char* f, uint8_t v) override { note(std::string("GF ") + f + " " + n(v)); }
    // Recorded in tenths as a whole number, 2.2 as 22, which avoids comparing the decimals of a
    // float.
    void SendGammaTableArray(float g, uint8_t v) override { note("GV " + n(long(g * 10)) + " " + n(v)); }
    // The request is recorded by its enum number, so reordering that enum changes the expected
    // strings Q0 and Q11.
    void Queue(Request r, uint8_t p, uint8_t a, uint8_t v) override {
        note("Q" + n(int(r)) + " " + n(p) + " " + n(a) + " " + n(v));
    }
    void SetPollingState(uint8_t s) override { note("Poll " + n(s)); }
    void SetDebugLevel(uint8_t l) override { note("Debug " + n(l)); }
    void SendBootloaderFrames(const char* f, uint8_t v) override { note(std::string("BL ") + f + " " + n(v)); }
    void SetDiagNodeType(uint8_t t) override { note("Type " + n(t)); }
    void DisplayConfig() override { note("GC"); }
    void DisplayStatus() override { note("GS"); }
    // The digits are run together: "Test 103" is m 1, f 0, t 3. GetModuleLOD, ValidateOutput and a
    // few others do the same.
    void GetModuleTest(uint8_t m, uint8_t f, uint8_t t) override { note("Test " + n(m) + n(f) + n(t)); }
    void GetModuleLOD(uint8_t m, uint8_t f, uint8_t l, uint8_t c) override { note("LOD " + n(m) + n(f) + n(l) + n(c)); }
    void GetModuleData(uint16_t a, uint16_t b) override { note("Data " + n(a) + " " + n(b)); }
    void SelectivePixelTest(uint8_t m, uint8_t t) override { note("Pix " + n(m) + n(t)); }
    void PixelTest() override { note("Disp"); }
    void ValidateOutput(uint8_t m, uint8_t o, uint8_t c) override { note("Val " + n(m) + n(o) + n(c)); }
    void GetModuleID(uint8_t m, uint8_t o) override { note("ID " + n(m) + n(o)); }
    void IntensityOffsetModify(uint8_t p, uint8_t v) override { note("Int " + n(p) + " " + n(v)); }
};

// Calls Z6Run directly with a Recorder as its targets, so neither the line editor nor the command
// table takes part.
class Z6 : public montest::Monitor {
protected:
    void SetUp() override {
        montest::Monitor::SetUp();
        monitor_console::Reset();
    }
    // The console text and the calls of one command line.
    std::string run(std::vector<std::string> words) {
        // The command's own name goes in as argv[0]. This must come before the pointers are
        // collected below, since inserting moves the strings.
        words.insert(words.begin(), "z6");
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        // Text and calls are both cleared, so checks after several runs see only the last one.
        console_.clear();
        t.calls.clear();
        // The result is 0 for unknown names and missing arguments too; such mistakes show only in
        // the text.
        EXPECT_EQ(0, Z6Run(int(argv.size()), argv.data(), t));
        return console_;
    }
    Recorder t;
};

// The whole group text, printed for an unknown sd name and for a command with too few arguments
// that has no line here. cp, cmp, delete, card and start are accepted but not listed.
const std::string kSdHelp = std::string("\rSD card commands..\r\n") +
                            "\rz6 -d sd init         \t(initialize the sd card)\r\n"
                            "z6 -d sd read X       \t(X=physical sector)\r\n"
                            "z6 -d sd write X      \t(X=physical sector)\r\n"
                            "z6 -d sd registers    \t(prints register info read during init)\r\n"
                            "z6 -d sd protect      \t(places the card in read only access)\r\n"
                            "z6 -d sd unprotect    \t(places the card in read/write access)\r\n"
                            "z6 -d sd fill X Y     \t(X=physical sector,Y=fill value)\r\n"
                            "z6 -d sd cmd X Y      \t(X=dword cmd1, Y=dword cmd2)\r\n"
                            "z6 -d sd format       \t(format the card to default state)\r\n"
                            "z6 -d sd ls           \t(list the files on the sd disk)\r\n"
                            "z6 -d sd rm X         \t(remove a file named X on the sd disk)\r\n"
                            "z6 -d sd cd X         \t(X=directory)\r\n"
                            "z6 -d sd mkdir X       \t(X=directory)\r\n"
                            "z6 -d sd rmdir X        (X=directory)\r\n"
                            "z6 -d sd rename X Y     (X=old filename, Y=new filename)\r\n";

TEST_F(Z6, BannerMenusAndSdTexts) {
    EXPECT_EQ("Quennix Z6\r\n", run({}));
    EXPECT_EQ("", run({"-x"}));
    const std::string head =
        "\r------ Z6 DEBUG MENU ------\r\nDebug Menu Commands\r\n"
        "z6 -d sd      (issue debug command to the sd card)\r\n";
    const std::string tail = "z6 -d 2x14    (issue debug command for 2x14)\r\n";
    EXPECT_EQ(head + "z6 -d av4     (issue debug command for Arvane4)\r\n" + tail, run({"-d", "what"}));
    // Stays false for the rest of this test, which from here on uses only menu, av4 refusal and sd
    // commands.
    t.link = false;
    EXPECT_EQ(head + tail, run({"-d"}));
    EXPECT_EQ("\tunknown command..\n\r", run({"-d", "av4", "GS"}));
    // Covers the refused av4 command just above: no target is called when the link is missing.
    EXPECT_TRUE(t.calls.empty());

    EXPECT_EQ(kSdHelp, run({"-d", "sd", "nope"}));
    EXPECT_EQ(kSdHelp, run({"-d", "sd", "Init"})) << "names are case-sensitive";
    EXPECT_EQ("Delete File Enabled\r\n", run({"-d", "sd", "delete", "3"}));
    EXPECT_EQ("Delete File Disabled\r\n", run({"-d", "sd", "delete", "0"}));
    EXPECT_EQ("card status:0x1234ABCD\r\n", run({"-d", "sd", "card"}));
    EXPECT_EQ("\rfiles match\r\n", run({"-d", "sd", "cmp", "a", "b"}));
    EXPECT_EQ("", run({"-d", "sd", "cp", "a", "b"}));
    // A nonzero result turns cmp from match to differ and cp from no output to failure.
    t.result = 224;
    EXPECT_EQ("\rfiles differ\r\n", run({"-d", "sd", "cmp", "a", "b"}));
    EXPECT_EQ("failure\r\n", run({"-d", "sd", "cp", "a", "b"}));
    // A failed copy is attempted once, with no second call after it.
    EXPECT_EQ((std::vector<std::string>{"cp a b"}), t.calls);
    EXPECT_EQ("\rworker thread starting...(may take several seconds)\r\n", run({"-d", "sd", "start"}));
}

TEST_F(Z6, EachCommandReachesItsCallee) {
    // The words typed after "z6 -d" and the one call they must cause. Some arguments are filled in
    // by the command: mod_lod 1 2 gives 1, 0, 2, 8. Numbers are narrowed to the parameter's type:
    // 70000 does not fit in uint16_t and arrives as 70000 - 65536 = 4464.
    struct Case {
        std::vector<std::string> line;
        std::string call;
    } cases[] = {
        {{"sd", "init"}, "SdInit"},
        {{"sd", "fill", "7", "4294967295"}, "Write 7 4294967295 1"},
        {{"sd", "write", "9"}, "Write 9 0 0"},
        {{"sd", "read", "2"}, "Read 2"},
        {{"sd", "cmd", "17", "5"}, "Cmd 17 5"},
        {{"sd", "unprotect"}, "Protect 0"},
        {{"sd", "rm", "F.TXT"}, "rm F.TXT"},
        {{"sd", "ls"}, "ls"},
        {{"sd", "rename", "a", "b"}, "rename a b"},
        {{"av4", "ttable", "T.HEX", "2"}, "TT T.HEX 2"},
        {{"av4", "gammav", "2.2", "1"}, "GV 22 1"},
        {{"av4", "logicstatic", "1", "2", "1"}, "Q0 1 2 1"},
        {{"av4", "MLCmodcreated", "4", "5", "0"}, "Q11 4 5 0"},
        {{"av4", "Poll_Nodes"}, "Poll 3"},
        {{"av4", "Set_Debug", "3"}, "Debug 3"},
        {{"av4", "BLsend", "N.HEX", "2"}, "BL N.HEX 2"},
        {{"av4", "GS"}, "GS"},
        {{"2x14", "mod_test", "1", "3"}, "Test 103"},
        {{"2x14", "mod_lod", "1", "2"}, "LOD 1028"},
        {{"2x14", "mod_data", "300", "70000"}, "Data 300 4464"},
        {{"2x14", "val_test", "2", "1"}, "Val 218"},
        {{"2x14", "intensity", "50", "1"}, "Int 50 1"},
    };
    for (auto& c : cases) {
        std::vector<std::string> line{"-d"};
        line.insert(line.end(), c.line.begin(), c.line.end());
        run(line);
        // The failure message uses the second word, so each case needs at least a group and a
        // command name.
        EXPECT_EQ(std::vector<std::string>{c.call}, t.calls) << c.line[1];
    }
}

TEST_F(Z6, TooFewArgumentsPrintTheHelpLineOnly) {
    EXPECT_EQ("z6 -d sd fill X Y     \t(X=physical sector,Y=fill value)\r\n", run({"-d", "sd", "fill"}));
    EXPECT_EQ("z6 -d sd fill X Y     \t(X=physical sector,Y=fill value)\r\n", run({"-d", "sd", "fill", "1"}));
    EXPECT_EQ(kSdHelp, run({"-d", "sd", "cp", "a"})) << "no line of its own: the group's";
    EXPECT_EQ("z6 -d 2x14 mod_id X Y \t\t\t(X=byModule[1] Y=Output[0])\r\n", run({"-d", "2x14", "mod_id"}));
    // MLCstatic needs three arguments. With two it falls back to the av4 group text, and only the
    // start of that text is checked.
    EXPECT_EQ(0u, run({"-d", "av4", "MLCstatic", "1", "5"}).find("\rArvane4 Commands\r\n"));
    EXPECT_TRUE(t.calls.empty());
    // An incomplete request must not leave the prompt held, since no answer would come to release
    // it.
    EXPECT_FALSE(monitor_console::Processing());
}

TEST_F(Z6, RequestsHoldThePromptFromVerbosityTwo) {
    // The last argument is the verbosity. Both runs send the same request otherwise, so the change
    // from 1 to 2 alone decides whether the prompt is held.
    run({"-d", "av4", "MLCstatic", "1", "5", "1"});
    EXPECT_FALSE(monitor_console::Processing());
    run({"-d", "av4", "MLCstatic", "1", "5", "2"});
    EXPECT_TRUE(monitor_console::Processing());
    // Reports the answer as complete, which releases the prompt.
    ArvaneCommandFinished();
    EXPECT_FALSE(monitor_console::Processing());
}

TEST_F(Z6, HelpTextsOfAv4And2x14) {
    // An unknown name brings the group text. Its start, one line from the middle and its end are
    // checked, not the whole text.
    std::string av4 = run({"-d", "av4", "pseudo"});
    EXPECT_EQ(0u, av4.find("\rArvane4 Commands\r\nz6 -d av4 gammaf X Y   \t\t\t(X=File Name Y=debug level)\r\n"));
    EXPECT_NE(std::string::npos, av4.find("z6 -d av4 BLset_Diag_Node_Type X(X=AV4 Node Type\n\r"));
    const std::string last = "z6 -d av4 GS          \n\r";
    // The last match must begin exactly its own length before the end, which means that the text
    // ends with this line.
    EXPECT_EQ(av4.size() - last.size(), av4.rfind(last));
    std::string m = run({"-d", "2x14", "?"});
    EXPECT_EQ(0u, m.find("\r2x14 Module Diagnostics Commands\n\r"
                         "z6 -d 2x14 intensity X Y \t\t(X=intensity(0-100) Y=debug level)\r\n"
                         "z6 -d 2x14 disp_test\t \t\t(display pixel test\r\n"));
    const std::string test14 = "\t  14 - Mod_Temp \r\n";
    EXPECT_EQ(m.size() - test14.size(), m.rfind(test14));
}

}  // namespace
