// The node base: frames out, acceptance, acknowledgements and the
// connection state; and the peripheral object's order and polls.
#include <gtest/gtest.h>

#include "peripherals/peripheral.h"
#include "support/can_capture.h"

using cantest::Capture;
using cantest::Sent;
using Frames = std::vector<Sent>;

namespace {

// A node that records what its Set saw.
class Probe : public CCANNode {
public:
    void SetDefault() override {}
    // The payload is the five bytes after a frame's three header bytes. Assigning replaces the old
    // contents, so seen holds the last frame only.
    void Set(uint8_t* payload) override { seen.assign(payload, payload + 5); }
    std::vector<uint8_t> seen;
};

// The first byte joins kind and command, 0x40 | 5 = 0x45; then come the piece's number, counted
// from 1, and the number of pieces. Twelve bytes need three pieces, and the last is filled up with
// zeros. The id passed in, 0x99999, is not used.
TEST(CanNode, CommandsGoOutInPiecesOfFiveToTheNodesOwnId) {
    Probe n;
    n.Init(0x42101);
    Capture cap;
    uint8_t payload[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(n.SendCmnd(CCANNode::kKindData, 5, 0x99999, 12, payload), 1);
    EXPECT_EQ(cap.frames(), (Frames{{0x42101, {0x45, 1, 3, 1, 2, 3, 4, 5}},
                                    {0x42101, {0x45, 2, 3, 6, 7, 8, 9, 10}},
                                    {0x42101, {0x45, 3, 3, 11, 12, 0, 0, 0}}}));
    cap.clear();
    // A command without payload still sends one frame, and the null pointer is not read.
    n.SendCmnd(CCANNode::kKindCommand, 2, 0, 0, nullptr);
    EXPECT_EQ(cap.frames(), (Frames{{0x42101, {0x02, 1, 1, 0, 0, 0, 0, 0}}}));
    cap.clear();
    // Exactly five bytes make one piece, with no empty second one.
    n.SendCmnd(CCANNode::kKindCommand, 1, 0, 5, payload);
    EXPECT_EQ(cap.frames(), (Frames{{0x42101, {0x01, 1, 1, 1, 2, 3, 4, 5}}}));
}

// A node's frames come in on its id plus 0x80, so 0x42002 takes 0x42082 alone. If the low byte of
// the id is 0, as in 0x42600, the node goes by type: it takes any low byte with bit 0x80 set, as
// long as the higher bits match.
TEST(CanNode, AcceptanceByIdAndByNodeType) {
    struct Case {
        uint32_t node, frame;
        bool accepted;
    } cases[] = {
        {0x42002, 0x42082, true},  {0x42002, 0x42002, false}, {0x42002, 0x42083, false}, {0x42002, 0x420FF, false},
        {0x42600, 0x42680, true},  {0x42600, 0x426FF, true},  {0x42600, 0x426A5, true},  {0x42600, 0x42625, false},
        {0x42600, 0x42780, false}, {0x42600, 0x42580, false}, {0, 0x80, true},           {0, 0x42181, false},
    };
    for (const Case& c : cases) {
        Probe n;
        n.Init(c.node);
        Capture cap;
        uint8_t f[8] = {0x40, 1, 1, 0, 0, 0, 0, 0};
        EXPECT_EQ(n.Process(c.frame, false, 8, f), c.accepted ? 1 : 0) << std::hex << c.node << " " << c.frame;
        // A new node starts with three frames counted, so one accepted frame makes four and a
        // refused one leaves three.
        EXPECT_EQ(n.framesSeen, c.accepted ? 4u : 3u);
    }
}

TEST(CanNode, CommandFramesAreAcknowledgedDataFramesHandled) {
    Probe n;
    n.Init(0x42101);
    // Drops the three frames counted at construction, so that the total below covers this test's
    // frames alone.
    n.framesSeen = 0;
    Capture cap;
    uint8_t command[8] = {0x07, 1, 1, 9, 9, 9, 9, 9};
    EXPECT_EQ(n.Process(0x42181, false, 8, command), 1);
    // The reply keeps the command number and sets the top two bits, 0xC0 | 0x07 = 0xC7. It repeats
    // the piece bytes, clears the data and goes out on the node's own id, not on the id the frame
    // came in on.
    EXPECT_EQ(cap.frames(), (Frames{{0x42101, {0xC7, 1, 1, 0, 0, 0, 0, 0}}}));
    EXPECT_TRUE(n.seen.empty());

    uint8_t data[8] = {0x40, 1, 1, 10, 20, 30, 40, 50};
    n.Process(0x42181, false, 8, data);
    EXPECT_EQ(n.seen, (std::vector<uint8_t>{10, 20, 30, 40, 50}));
    // Command 2 carries two values, each with its high byte first: 0x12, 0x34 is the version
    // 0x1234.
    uint8_t values[8] = {0x42, 1, 1, 0x12, 0x34, 0xAB, 0xCD, 0};
    n.Process(0x42181, false, 8, values);
    EXPECT_EQ(n.version, 0x1234);
    EXPECT_EQ(n.type, 0xABCD);
    // An acknowledgement from the node and an unused kind count but do nothing.
    uint8_t ack[8] = {0xC1, 1, 1, 0, 0, 0, 0, 0}, other[8] = {0x81, 1, 1, 0, 0, 0, 0, 0};
    n.Process(0x42181, false, 8, ack);
    n.Process(0x42181, false, 8, other);
    // Five frames were counted, yet the capture still holds one: only the command frame was
    // answered.
    EXPECT_EQ(n.framesSeen, 5u);
    EXPECT_EQ(cap.frames().size(), 1u);
    // A short frame reads zero-filled; a remote frame is not taken.
    uint8_t shortFrame[2] = {0x40, 1};
    // The bytes beyond length 2 must read as zeros and not as the 10 to 50 of the earlier frame.
    n.Process(0x42181, false, 2, shortFrame);
    EXPECT_EQ(n.seen, (std::vector<uint8_t>{0, 0, 0, 0, 0}));
    // A remote frame is refused before its data is touched, which is why null is allowed here.
    EXPECT_EQ(n.Process(0x42181, true, 0, nullptr), 0);
}

TEST(CanNode, ConnectedOnlyWithThreeFramesBetweenUpdates) {
    Probe n;
    n.Init(0x42101);
    EXPECT_TRUE(n.IsConnected());
    n.UpdateCANConnectionStatus();  // the three counted at construction
    EXPECT_TRUE(n.IsConnected());
    uint8_t f[8] = {0x40, 1, 1, 0, 0, 0, 0, 0};
    // The order matters: 3 after 2 shows that a node can reconnect, and 0 after 3 shows that each
    // update starts the count afresh, since a running total would still pass the limit.
    for (int frames : {2, 3, 0, 5}) {
        for (int i = 0; i < frames; i++) n.Process(0x42181, false, 8, f);
        n.UpdateCANConnectionStatus();
        EXPECT_EQ(n.IsConnected(), frames >= 3) << frames;
    }
}

TEST(CanNode, APollRightAfterAReadingSendsNothing) {
    Probe n;
    Capture cap;
    // Poll also sets the node's id, so no Init is needed first.
    n.Poll(0x42101, 0, nullptr, 0);
    EXPECT_EQ(n.nodeId, 0x42101u);
    // With a reading just in, the next poll with command 0 is held back, while the later one with
    // command 2 still goes out.
    n.readingReceived = 1;
    n.Poll(0x42101, 0, nullptr, 0);
    n.Poll(0x42101, 3, nullptr, 0);  // not a poll command
    n.Poll(0x42101, 2, nullptr, 0);
    EXPECT_EQ(cap.frames(), (Frames{{0x42101, {0x00, 1, 1, 0, 0, 0, 0, 0}}, {0x42101, {0x02, 1, 1, 0, 0, 0, 0, 0}}}));
}

class Peripheral : public ::testing::Test {
protected:
    // g_Peripheral is global, so each node is replaced to keep ids, readings and frame counts from
    // leaking between tests.
    void SetUp() override {
        g_Peripheral.Temperature() = CTemperature();
        g_Peripheral.Light() = CLight();
        g_Peripheral.GPS() = CGPS();
        g_Peripheral.Humidity() = CHumidity();
        g_Peripheral.Diagnostics() = CDiagnostics();
        g_Peripheral.IOBoard() = CDcioBoard();
        g_Peripheral.SetServices({});
    }
};

TEST_F(Peripheral, PollsByKind) {
    Capture cap;
    // Kinds 0 and 7 match no node and send nothing. Kind 3 always carries a 3 here as its first
    // payload byte, and kind 5 carries the last argument, 9.
    for (uint8_t kind = 0; kind <= 7; kind++) g_Peripheral.Poll(kind, 0x42000 + kind, 0, 9);
    EXPECT_EQ(cap.frames(), (Frames{{0x42001, {0, 1, 1, 0, 0, 0, 0, 0}},
                                    {0x42002, {0, 1, 1, 0, 0, 0, 0, 0}},
                                    {0x42003, {0, 1, 1, 3, 0, 0, 0, 0}},
                                    {0x42004, {0, 1, 1, 0, 0, 0, 0, 0}},
                                    {0x42005, {0, 1, 1, 9, 0, 0, 0, 0}},
                                    {0x42006, {0, 1, 1, 0, 0, 0, 0, 0}}}));
}

TEST_F(Peripheral, AFrameGoesToTheFirstNodeThatTakesItOrNowhere) {
    uint8_t f[8] = {0x40, 1, 1, 25, 0, 0, 0, 0};
    EXPECT_EQ(g_Peripheral.Process(0x42181, false, 8, f), 1);
    EXPECT_EQ(g_Peripheral.Temperature().GetCelsiusTemp(), 25);
    EXPECT_EQ(g_Peripheral.Process(0x43181, false, 8, f), 0);
    // Temperature and light both answering by type: temperature comes first.
    g_Peripheral.Temperature().Init(0x42000);
    // With a low byte of 0 both nodes match 0x420AA, so only the order of asking decides who gets
    // the frame.
    g_Peripheral.Light().Init(0x42000);
    // 27 differs from the 25 already held, which proves that this frame arrived, and is close
    // enough to pass the temperature node's jump filter.
    f[3] = 27;
    EXPECT_EQ(g_Peripheral.Process(0x420AA, false, 8, f), 1);
    EXPECT_EQ(g_Peripheral.Temperature().GetCelsiusTemp(), 27);
    EXPECT_EQ(g_Peripheral.Light().GetLightLevel(), CLight::kNoLevel);
    // The module diagnostics node, at id 0, takes bit 0x80 with type bits clear.
    EXPECT_EQ(g_Peripheral.Process(0x000000C3, false, 8, f), 1);
}

}  // namespace
