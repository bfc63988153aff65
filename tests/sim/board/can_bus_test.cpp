// The board's CAN bus: its text lines, the controller's FIFO and interrupt,
// and the monitor's CAN services over it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hw/regs.h"
#include "hw/uic.h"
#include "platform/monitor.h"
#include "sim_board.h"
#include "sim_can.h"
#include "support/monitor_fixture.h"

namespace {

// Passes the bytes with an explicit length, as the parser takes them, so it cannot lean on a
// terminating zero.
bool Parse(const std::string& line, sim::CanFrame* f) {
    return sim::parse_can_line(reinterpret_cast<const uint8_t*>(line.data()), line.size(), f);
}

// The cases fix the limits: an identifier of one to eight hex digits that fits 29 bits, then '#',
// then R or up to eight whole bytes. 0x20000000 is one past the largest identifier, and 000000001
// fails on its nine digits although its value is 1. Blanks in front and a carriage return at the
// end are accepted.
TEST(CanText, LinesAsCandumpWritesThem) {
    struct Case {
        const char* line;
        bool ok;
        uint32_t id;
        bool remote;
        std::vector<uint8_t> data;
    } cases[] = {
        {"42181#4001011900000000", true, 0x42181, false, {0x40, 1, 1, 0x19, 0, 0, 0, 0}},
        {"00042181#40", true, 0x42181, false, {0x40}},
        {"  1FFFFFFF#\r", true, 0x1FFFFFFF, false, {}},
        {"42181#R", true, 0x42181, true, {}},
        {"7ff#0102", true, 0x7FF, false, {1, 2}},
        {"20000000#00", false, 0, false, {}},
        {"000000001#00", false, 0, false, {}},
        {"42181#401", false, 0, false, {}},
        {"42181#010203040506070809", false, 0, false, {}},
        {"42181#0g", false, 0, false, {}},
        {"#00", false, 0, false, {}},
        {"42181", false, 0, false, {}},
        {"42181 #00", false, 0, false, {}},
        {"", false, 0, false, {}},
    };
    for (const Case& c : cases) {
        sim::CanFrame f;
        ASSERT_EQ(Parse(c.line, &f), c.ok) << c.line;
        // A refused line promises nothing about the frame, so its fields are not looked at.
        if (!c.ok) continue;
        EXPECT_EQ(f.id, c.id) << c.line;
        EXPECT_EQ(f.remote, c.remote) << c.line;
        EXPECT_EQ(f.data, c.data) << c.line;
    }
    EXPECT_FALSE(sim::parse_can_line(nullptr, 3, nullptr));
    // Written identifiers are padded to eight upper-case digits, whatever their size, and the
    // parser accepts that form back.
    EXPECT_EQ(sim::format_can_line({0x42101, false, {0x01, 1, 1, 0, 0, 0, 0, 0xAB}}), "00042101#01010100000000AB");
    EXPECT_EQ(sim::format_can_line({0x7FF, true, {}}), "000007FF#R");
    sim::CanFrame back;
    ASSERT_TRUE(Parse(sim::format_can_line({0x1234567, false, {9, 8, 7}}), &back));
    EXPECT_EQ(back.id, 0x1234567u);
    EXPECT_EQ(back.data, (std::vector<uint8_t>{9, 8, 7}));
}

TEST(CanBus, AStoppedControllerTakesNothingAndAFullOneDrops) {
    sim::Uic uic;
    sim::CanBus bus(&uic);
    // The bus is not started yet, so this frame counts as dropped and raises no interrupt.
    bus.deliver({{0x42181, false, {1}}});
    EXPECT_EQ(bus.waiting(), 0u);
    EXPECT_EQ(bus.dropped(), 1u);
    EXPECT_EQ(uic.status() & hw::uic::kCan, 0u);
    bus.start();
    std::vector<sim::CanFrame> many(sim::CanBus::kReceiveSlots + 3, sim::CanFrame{0x42181, false, {2}});
    bus.deliver(many);
    EXPECT_EQ(bus.waiting(), sim::CanBus::kReceiveSlots);
    // One frame was lost before the start and three did not fit the receive slots: 1 + 3 = 4.
    EXPECT_EQ(bus.dropped(), 4u);
    sim::CanFrame f;
    ASSERT_TRUE(bus.fetch(&f));
    EXPECT_EQ(f.data, std::vector<uint8_t>{2});
    // Frames are still waiting here, yet after the reset fetch finds none.
    bus.reset();
    EXPECT_FALSE(bus.started());
    EXPECT_FALSE(bus.fetch(&f));
}

TEST(CanBus, OneInterruptPerArrivalWhateverTheTrigger) {
    // Runs once with the CAN bit of the trigger register clear and once with it set; the outcome
    // must be the same.
    for (uint32_t trigger : {0u, hw::uic::kCan}) {
        sim::Uic uic;
        uic.dcr_write(hw::uic::kTr, trigger);
        sim::CanBus bus(&uic);
        bus.start();
        bus.deliver({{1, false, {}}, {2, false, {}}, {3, false, {}}});
        EXPECT_EQ(uic.status() & hw::uic::kCan, hw::uic::kCan);
        // Writing a one to the status bit clears it, and the three waiting frames do not raise it
        // again. A handler that took one frame per interrupt would leave two behind.
        uic.dcr_write(hw::uic::kSr, hw::uic::kCan);
        EXPECT_EQ(uic.status() & hw::uic::kCan, 0u) << "acknowledged with frames still waiting";
        EXPECT_EQ(bus.waiting(), 3u);
    }
}

TEST(CanBus, TheControllersFramesReachEveryTap) {
    sim::CanBus bus;
    std::vector<uint32_t> a, b;
    // The returned handle is what remove_tap needs. The second tap stays for the whole test, so
    // its handle is not kept.
    int ta = bus.add_tap([&](const sim::CanFrame& f) { a.push_back(f.id); });
    bus.add_tap([&](const sim::CanFrame& f) { b.push_back(f.id); });
    bus.transmit({0x42101, false, {1}});
    bus.remove_tap(ta);
    bus.transmit({0x42002, false, {2}});
    EXPECT_EQ(a, std::vector<uint32_t>{0x42101});
    EXPECT_EQ(b, (std::vector<uint32_t>{0x42101, 0x42002}));
    EXPECT_EQ(bus.sent().size(), 2u);
    // What it keeps of them stays bounded, the newest last.
    for (uint32_t i = 0; i < 100000; ++i) bus.transmit({0x42000 + (i & 0xFF), false, {uint8_t(i)}});
    // The count includes the two earlier frames and goes on past the limit on how many are kept.
    EXPECT_EQ(bus.sent_count(), 100002u);
    EXPECT_EQ(bus.sent().size(), sim::CanBus::kSentKept);
    // 99999 = 390 * 256 + 159, so the newest frame carries the byte 159.
    EXPECT_EQ(bus.sent().back().data, std::vector<uint8_t>{uint8_t(99999)});
}

using CanServices = montest::Monitor;

// Runs the monitor's CAN calls against a whole board and watches both ends: a tap sees what is
// sent, and deliver plays the other nodes.
TEST_F(CanServices, TheMonitorDrivesTheBoardsController) {
    sim::Board board;
    board.can().deliver({{0x42181, false, {1}}});
    EXPECT_EQ(board.can().dropped(), 1u) << "not started before mon_caninit";
    EXPECT_EQ(0, mon_caninit(1, 6, 200));
    EXPECT_TRUE(board.can().started());
    EXPECT_NE(dcr_read(hw::uic::kEr) & hw::uic::kCan, 0u) << "its interrupt enabled";

    std::vector<sim::CanFrame> seen;
    board.can().add_tap([&](const sim::CanFrame& f) { seen.push_back(f); });
    const unsigned char d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(1, mon_cantx(0x42101, 0, 8, d));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, 0x42101u);
    EXPECT_EQ(seen[0].data, std::vector<uint8_t>(d, d + 8));

    // A data frame of four bytes and a remote frame without any. They come out in the order they
    // arrived, and the third receive returns 0 because the FIFO is empty.
    board.can().deliver({{0x42181, false, {0x40, 1, 1, 25}}, {0x42082, true, {}}});
    unsigned long id = 0;
    int remote = 0, len = 0;
    unsigned char buf[8] = {};
    ASSERT_NE(0, mon_canrx(&id, &remote, &len, buf));
    EXPECT_EQ(id, 0x42181ul);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(buf[3], 25);
    ASSERT_NE(0, mon_canrx(&id, &remote, &len, buf));
    EXPECT_EQ(remote, 1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(0, mon_canrx(&id, &remote, &len, buf));
    // Starting again keeps what the controller holds.
    board.can().deliver({{0x42181, false, {7}}});
    mon_caninit(1, 6, 200);
    // The frame delivered before the second mon_caninit is still there to be received.
    EXPECT_EQ(board.can().waiting(), 1u);
}

}  // namespace
