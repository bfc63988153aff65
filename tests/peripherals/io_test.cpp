// The message-driven output ports and the I/O board's contact input.
#include <gtest/gtest.h>

#include "peripherals/peripheral.h"
#include "support/can_capture.h"

using cantest::Capture;
using cantest::Sent;
using Frames = std::vector<Sent>;

namespace {

// Only the first five bytes are copied, the size of a frame's output part. Outputs not given keep
// the default of CIOPort.
CIOPort Port(uint8_t id, uint32_t node, std::vector<uint8_t> outputs) {
    CIOPort p;
    p.port = id;
    p.nodeId = node;
    for (size_t i = 0; i < outputs.size() && i < 5; i++) p.outputs[i] = outputs[i];
    return p;
}
// A request carries no node or outputs. InitPort finds the entry by its port number, and the
// frames then use the node and bytes stored in that entry.
CIOPort Request(uint8_t id, uint32_t on, uint32_t off) {
    CIOPort r;
    r.port = id;
    r.onTime = on;
    r.offTime = off;
    return r;
}
// A poll frame carrying the five output bytes.
Sent Outputs(uint32_t node, std::vector<uint8_t> five) {
    // Three leading bytes come before the outputs, so the first output byte is at index 3. The
    // timing tests below read s.data[3] for that reason.
    std::vector<uint8_t> f = {0x01, 1, 1};
    f.insert(f.end(), five.begin(), five.end());
    return {node, f};
}

class IOPorts : public ::testing::Test {
protected:
    // With a period of 1 each call of CheckIOPorts is one check, so the tests can count on and off
    // times in calls.
    void SetUp() override { io.SetCheckPeriod(1); }
    CIOManager io;
};

TEST_F(IOPorts, TwoPortsOfOneNodeGoOutAsOneFrame) {
    // Both ports share a node, so their bytes are combined by OR: 0x01 | 0x02 = 0x03, 0 | 0x80 =
    // 0x80 and 0x10 | 0 = 0x10.
    CIOPort a = Port(1, 0x42601, {0x01, 0, 0x10}), b = Port(2, 0x42601, {0x02, 0x80});
    io.AddEntry(&a);
    io.AddEntry(&b);
    CIOPort ra = Request(1, 10, 0), rb = Request(2, 10, 0);
    io.InitPort(&ra);
    io.InitPort(&rb);
    Capture cap;
    io.CheckIOPorts();
    // Byte 3 is 0xFF for an output node.
    EXPECT_EQ(cap.frames(), (Frames{Outputs(0x42601, {0x03, 0x80, 0x10, 0xFF, 0})}));
    cap.clear();
    for (int i = 0; i < 20; i++) io.CheckIOPorts();
    EXPECT_TRUE(cap.frames().empty()) << "on time 10, off time 0: on until the next message";
    // Clearing shows on the bus at the next check, which sends the zeros. The entry is then idle:
    // active 0 and timer -1.
    io.ClearPorts();
    io.CheckIOPorts();
    EXPECT_EQ(cap.frames(), (Frames{Outputs(0x42601, {0, 0, 0, 0xFF, 0})}));
    EXPECT_EQ(io.GetEntry(0)->active, 0);
    EXPECT_EQ(io.GetEntry(0)->timer, -1);
}

TEST_F(IOPorts, OnAndOffByChecks) {
    CIOPort a = Port(1, 0x4222F, {0x04});
    io.AddEntry(&a);
    CIOPort none = Request(1, 0, 7);
    io.InitPort(&none);
    EXPECT_EQ(io.GetEntry(0)->timer, -1) << "on time 0 changes nothing";
    CIOPort r = Request(1, 5, 5);
    io.InitPort(&r);
    Capture cap;
    std::vector<int> on, off;
    for (int check = 1; check <= 12; check++) {
        cap.clear();
        io.CheckIOPorts();
        // The port's only output, 0x04, is in the first output byte, so a nonzero byte 3 means on
        // and zero means off.
        for (const Sent& s : cap.frames()) (s.data[3] ? on : off).push_back(check);
    }
    // On at check 1, off five checks later at 6, on again five later at 11. Checks without a
    // change send nothing.
    EXPECT_EQ(on, (std::vector<int>{1, 11}));
    EXPECT_EQ(off, (std::vector<int>{6}));
    // A port requested later keeps its own rhythm.
    CIOManager late;
    late.SetCheckPeriod(1);
    late.AddEntry(&a);
    // Checks made while the port is idle must not count towards its times: requested after check
    // 2, it goes on at 3 and off at 3 + 5 = 8.
    late.CheckIOPorts();
    late.CheckIOPorts();
    late.InitPort(&r);  // requested after check 2
    on.clear(), off.clear();
    for (int check = 3; check <= 10; check++) {
        cap.clear();
        late.CheckIOPorts();
        for (const Sent& s : cap.frames()) (s.data[3] ? on : off).push_back(check);
    }
    EXPECT_EQ(on, (std::vector<int>{3}));
    EXPECT_EQ(off, (std::vector<int>{8}));
}

TEST_F(IOPorts, RequestWhileActive) {
    CIOPort a = Port(1, 0x4222F, {0x04});
    io.AddEntry(&a);
    CIOPort r = Request(1, 5, 5);
    io.InitPort(&r);
    Capture cap;
    io.CheckIOPorts();  // check 1: on
    io.CheckIOPorts();  // check 2
    // The running on phase is extended, not restarted with a new frame. After check 2 there are 5
    // + 1 checks left, so it goes off at 8 instead of 6. The next on would come at 13, after the
    // loop.
    CIOPort again = Request(1, 5, 5);
    io.InitPort(&again);  // active: on time + 1 from here
    std::vector<int> changes;
    for (int check = 3; check <= 10; check++) {
        cap.clear();
        io.CheckIOPorts();
        if (!cap.frames().empty()) changes.push_back(check);
    }
    EXPECT_EQ(changes, (std::vector<int>{8}));
}

TEST_F(IOPorts, TheCheckPeriodSpacesTheChecks) {
    io.SetCheckPeriod(5);
    CIOPort a = Port(1, 0x4222F, {0x04});
    io.AddEntry(&a);
    // With times of 1 the port changes at each check, so the passes that send are exactly those
    // that check: 1, 6 and 11.
    CIOPort r = Request(1, 1, 1);
    io.InitPort(&r);
    Capture cap;
    std::vector<int> sent;
    for (int pass = 1; pass <= 12; pass++) {
        cap.clear();
        io.CheckIOPorts();
        if (!cap.frames().empty()) sent.push_back(pass);
    }
    EXPECT_EQ(sent, (std::vector<int>{1, 6, 11}));
}

TEST_F(IOPorts, RefreshEvery1500ChecksToEachOutputNode) {
    // Ports 1 and 3 share a node and must be refreshed in one frame. Port 3 is idle, so its 0x08
    // is missing from the expected byte. Port 4 is on, but its node 0x4222F gets no refresh.
    CIOPort a = Port(1, 0x42601, {0x01}), b = Port(2, 0x42602, {0x02}), c = Port(3, 0x42601, {0x08}),
            d = Port(4, 0x4222F, {0x10});
    for (CIOPort* p : {&a, &b, &c, &d}) io.AddEntry(p);
    CIOPort on1 = Request(1, 10, 0), on4 = Request(4, 10, 0);
    io.InitPort(&on1);
    io.InitPort(&on4);
    Capture cap;
    io.CheckIOPorts();
    cap.clear();
    // The refresh is counted from the first check: 1499 more are silent and the next one sends,
    // although no output has changed.
    for (int i = 0; i < 1499; i++) io.CheckIOPorts();
    EXPECT_TRUE(cap.frames().empty());
    io.CheckIOPorts();
    EXPECT_EQ(cap.frames(), (Frames{Outputs(0x42601, {0x01, 0, 0, 0xFF, 0}), Outputs(0x42602, {0, 0, 0, 0xFF, 0})}));
}

TEST_F(IOPorts, FortyPortsAtMostAndTimesClampedToTheTimer) {
    for (int i = 0; i < 41; i++) {
        CIOPort p = Port(uint8_t(i), 0x42600 + uint32_t(i), {1});
        // The local p ends with each pass, so the manager has to hold its own copy of the entry
        // for the reads below.
        io.AddEntry(&p);
    }
    EXPECT_EQ(io.GetCount(), 40);
    EXPECT_EQ(io.GetEntry(40), nullptr);
    // A known port number replaces its entry, even with the table full, so the count stays at 40
    // and only the node changes.
    CIOPort same = Port(3, 0x42699, {7});
    io.AddEntry(&same);
    EXPECT_EQ(io.GetCount(), 40);
    EXPECT_EQ(io.GetEntry(3)->nodeId, 0x42699u);
    // Taken as a signed 32-bit timer, 0xFFFFFFFF would be -1, the value of an idle entry. Clamping
    // to INT32_MAX keeps the port on.
    CIOPort huge = Request(5, 0xFFFFFFFF, 0xFFFFFFFF);
    io.InitPort(&huge);
    io.CheckIOPorts();
    EXPECT_EQ(io.GetEntry(5)->timer, INT32_MAX);
    EXPECT_EQ(io.GetEntry(5)->active, 1);
}

// It is global so that the service callback can reach it without a capture. SetUp empties it,
// since it outlives each test.
std::vector<int> g_switches;

class IOBoard : public ::testing::Test {
protected:
    void SetUp() override {
        g_switches.clear();
        PeripheralServices s;
        s.enclosureSwitch = [] { g_switches.push_back(1); };
        g_Peripheral.SetServices(s);
    }
    // g_Peripheral is shared with other tests, so the counting callback is taken out again.
    void TearDown() override { g_Peripheral.SetServices({}); }
    void Input(CDcioBoard& b, uint8_t byte0) {
        uint8_t f[8] = {0x40, 1, 1, byte0, 0, 0, 0, 0};
        EXPECT_EQ(b.Process(0x422AF, false, 8, f), 1);
    }
};

TEST_F(IOBoard, TheContactSwitchesTheDisplayOnceOnClosing) {
    CDcioBoard b;
    Input(b, 0x00);
    // 0xFE sets every bit except bit 0, which proves that the other bits do not count as the
    // contact.
    Input(b, 0xFE);
    EXPECT_FALSE(b.IsEnclosureOpen());
    EXPECT_TRUE(g_switches.empty()) << "bit 0 clear only updates the input";
    for (int i = 0; i < 5; i++) Input(b, 0x01);
    EXPECT_TRUE(b.IsEnclosureOpen());
    EXPECT_EQ(g_switches.size(), 1u) << "the board repeats its state: one switch";
    // Going back to 0 causes no switch itself but arms the next one: the count reaches 2 only with
    // the following 0x01.
    Input(b, 0x00);
    Input(b, 0x01);
    EXPECT_EQ(g_switches.size(), 2u);
    CDcioBoard off;
    off.SetDisplaySwitchEnabled(false);
    Input(off, 0x01);
    EXPECT_TRUE(off.IsEnclosureOpen());
    EXPECT_EQ(g_switches.size(), 2u) << "with the switch disabled no mode changes";
}

}  // namespace
