// The controller on a wire: what a start command sends reaches the wire,
// what the wire brings reaches the ring through the event queue and raises
// the receive end, the queue's bound, the link following the wire, and the
// pcap file of both directions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "hw/byteorder.h"
#include "hw/emac.h"
#include "hw/mal.h"
#include "hw/phy.h"
#include "hw/regs.h"
#include "hw/uic.h"
#include "sim_board.h"
#include "sim_kernel.h"
#include "sim_pcap.h"
#include "sim_wire.h"
#include "support/test_wire.h"

namespace {

using namespace hw;
using Frame = std::vector<uint8_t>;

using wiretest::TestWire;

// give_back() sets the wrap bit on every descriptor but the first, which is right for a ring of
// two only. A longer ring needs that choice changed as well.
constexpr unsigned kRing = 2;

// A capture file's first kilobyte, the file then removed (empty if it is missing).
std::vector<uint8_t> take_capture(const char* path) {
    // Holds more than the largest capture read here, 206 bytes, so the size checks also notice a
    // record too many.
    std::vector<uint8_t> bytes(1000);
    FILE* f = std::fopen(path, "rb");
    if (!f) return {};
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    std::remove(path);
    return bytes;
}

// One transmit descriptor and a receive ring of two, as the driver sets them.
struct Rings {
    alignas(8) uint8_t tx[8] = {};
    alignas(8) uint8_t rx[kRing * 8] = {};
    uint8_t tx_buf[1600] = {};
    uint8_t rx_buf[kRing][1536] = {};
    Rings() {
        bo::put_be32(tx, 4, bus_address(tx_buf, sizeof tx_buf));
        for (unsigned i = 0; i < kRing; i++) {
            bo::put_be32(rx + 8 * i, 4, bus_address(rx_buf[i], sizeof rx_buf[i]));
            give_back(i);
        }
        dcr_write(mal::kTxTable0, bus_address(tx, sizeof tx));
        dcr_write(mal::kRxTable0, bus_address(rx, sizeof rx));
        dcr_write(mal::kRxBufferSize0, mal::kRxBufferSize);
        dcr_write(mal::kTxActivate, mal::kChannel0);
        dcr_write(mal::kRxActivate, mal::kChannel0);
        reg_write32(emac::kMode0, emac::kMode0TxRxEnable);
    }
    // Hands a descriptor to the controller by rewriting its whole status word, which also wipes
    // the error bits of the last frame. The buffer address stays, and the old length remains until
    // the next frame overwrites it.
    void give_back(unsigned i) {
        bo::put_be16(rx + 8 * i, 0, uint16_t(mal::kDescReady | mal::kDescInterrupt | (i ? mal::kDescWrap : 0)));
    }
    // The controller clears the ready bit when it has put a frame there, so a clear bit means the
    // descriptor belongs to the driver.
    bool filled(unsigned i) const { return !(bo::get_be16(rx + 8 * i, 0) & mal::kDescReady); }
    uint16_t status(unsigned i) const { return bo::get_be16(rx + 8 * i, 0) & mal::kDescRxErrors; }
    uint16_t length(unsigned i) const { return bo::get_be16(rx + 8 * i, 2); }
    // A frame of `length` bytes numbered `tag`, started as the driver does.
    void send(uint16_t length, uint8_t tag) {
        for (unsigned i = 0; i < length; i++) tx_buf[i] = uint8_t(tag + i);
        // The order matters: the length has to be in place before the ready bit hands the
        // descriptor over, and the start command comes last because with a wire attached the frame
        // leaves during that register write.
        bo::put_be16(tx, 2, length);
        bo::put_be16(tx, 0, 0xD700);  // ready, wrap, last, interrupt, check sequence, pad
        reg_write32(emac::kTxMode0, emac::kTxMode0Start);
    }
};

// Byte i is tag + i modulo 256, so the first byte tells which frame arrived and the last shows
// whether it came whole.
Frame numbered(size_t length, uint8_t tag) {
    Frame f(length);
    for (size_t i = 0; i < length; i++) f[i] = uint8_t(tag + i);
    return f;
}

// Reads the PHY status the way the driver does, through the station management register, giving up
// after 100 polls. Each call is a real PHY read and so clears a latched loss of link: two calls in
// a row can differ.
uint16_t phy_status() {
    reg_write32(emac::kStaControl, phy::kStatus | phy::kStaRead);
    uint32_t v = 0;
    for (int i = 0; i < 100 && !((v = reg_read32(emac::kStaControl)) & phy::kStaComplete); i++) {
    }
    return uint16_t(v >> phy::kStaDataShift);
}

// Boots the simulated kernel before the board exists, because run_ticks() and the event queue that
// delivers wire frames belong to it, and sets up the rings once there are registers to write.
class EthernetWire : public ::testing::Test {
protected:
    void SetUp() override {
        sim::KernelOptions o;
        sim::kernel_boot(o);
        board_ = std::make_unique<sim::Board>();
        rings_ = std::make_unique<Rings>();
    }
    void TearDown() override {
        // The board goes first, while the kernel still runs and the rings and the wire it refers
        // to still exist; those are destroyed later with the fixture.
        board_.reset();
        sim::kernel_shutdown();
    }
    sim::Ethernet& eth() { return board_->ethernet(); }
    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<Rings> rings_;
    TestWire wire_;
};

TEST_F(EthernetWire, AStartCommandSendsToTheWireAtOnceAndEndsTheTransmit) {
    ASSERT_TRUE(eth().attach_wire(&wire_));
    rings_->send(20, 1);
    ASSERT_EQ(wire_.sent_.size(), 1u) << "no transmit() call needed";
    EXPECT_EQ(wire_.sent_[0].size(), 60u) << "padded";
    // With tag 1 the last of the 20 bytes is 1 + 19 = 20, and the padding after it is zero.
    EXPECT_EQ(wire_.sent_[0][19], 20);
    EXPECT_EQ(wire_.sent_[0][20], 0);
    EXPECT_TRUE(eth().sent().empty()) << "nothing kept for the capture";
    EXPECT_EQ(bo::get_be16(rings_->tx, 0) & mal::kDescReady, 0) << "descriptor given back";
    EXPECT_TRUE(dcr_read(uic::kSr) & uic::kMalTxEob);
    EXPECT_FALSE(eth().transmit_started());
    EXPECT_EQ(eth().wire_sent(), 1u);

    eth().detach_wire();
    EXPECT_EQ(wire_.stops_, 1);
    rings_->send(20, 2);
    EXPECT_EQ(wire_.sent_.size(), 1u) << "back on the test capture";
    // Without a wire the start command only marks the frame as pending, and it goes out when
    // transmit() is called.
    EXPECT_EQ(eth().transmit(), 1u);
}

TEST_F(EthernetWire, AWireThatCannotStartIsNotAttached) {
    wire_.can_start_ = false;
    EXPECT_FALSE(eth().attach_wire(&wire_));
    rings_->send(20, 1);
    EXPECT_TRUE(wire_.sent_.empty());
    // The failed attach does not bring back the PHY link the tests have without a wire. The link
    // reads down, as it does after attach_wire(nullptr).
    EXPECT_EQ(phy_status() & phy::kStatusLink, 0) << "no wire: no link";
}

TEST_F(EthernetWire, WireFramesReachTheRingFromTheEventQueueAsTheControllerTakesThem) {
    ASSERT_TRUE(eth().attach_wire(&wire_));
    wire_.arrive(numbered(42, 7));    // shorter than the shortest frame
    wire_.arrive(numbered(1600, 9));  // longer than the longest
    // arrive() only queues the frames; the ring is filled when the event queue runs during the
    // tick.
    sim::run_ticks(1);
    ASSERT_TRUE(rings_->filled(0));
    EXPECT_EQ(rings_->length(0), 60u) << "padded as the sender's controller pads";
    EXPECT_EQ(rings_->status(0), 0u);
    EXPECT_EQ(rings_->rx_buf[0][41], uint8_t(7 + 41));
    EXPECT_EQ(rings_->rx_buf[0][42], 0);
    ASSERT_TRUE(rings_->filled(1));
    // The descriptor reports the full 1600 bytes although the buffer holds 1536, so a length
    // beyond the buffer has to be expected together with the too-long error. The frame counts as
    // received, not as lost.
    EXPECT_EQ(rings_->length(1), 1600u);
    EXPECT_EQ(rings_->status(1), mal::kDescRxTooLong) << "the driver drops it";
    EXPECT_EQ(rings_->rx_buf[1][1535], uint8_t(9 + 1535)) << "cut at the buffer";
    EXPECT_EQ(dcr_read(mal::kRxEobStatus), mal::kChannel0);
    EXPECT_TRUE(dcr_read(uic::kSr) & uic::kMalRxEob);
    EXPECT_EQ(eth().wire_waiting(), 0u);
    EXPECT_EQ(eth().lost(), 0u);
}

TEST_F(EthernetWire, AFrameWithoutAFreeDescriptorWaitsUntilTheDriverGivesOneBack) {
    ASSERT_TRUE(eth().attach_wire(&wire_));
    // The tags number the frames 1 to 4. The first two fill the ring and the others stay in the
    // wire's queue, unlike receive(), which loses a frame at once when no descriptor is free.
    for (uint8_t tag = 1; tag <= 4; tag++) wire_.arrive(numbered(60, tag));
    sim::run_ticks(1);
    EXPECT_TRUE(rings_->filled(0) && rings_->filled(1));
    EXPECT_EQ(eth().wire_waiting(), 2u);
    sim::run_ticks(5);
    EXPECT_EQ(eth().wire_waiting(), 2u) << "still no room";
    EXPECT_EQ(eth().lost(), 0u);
    // Giving back one descriptor lets exactly one waiting frame in: frame 3 goes to slot 0, and
    // frame 4 waits until slot 1 is free as well.
    rings_->give_back(0);
    sim::run_ticks(1);
    EXPECT_EQ(rings_->rx_buf[0][0], 3) << "the third frame, in order";
    EXPECT_EQ(eth().wire_waiting(), 1u);
    rings_->give_back(1);
    sim::run_ticks(1);
    EXPECT_EQ(rings_->rx_buf[1][0], 4);
    EXPECT_EQ(eth().wire_waiting(), 0u);
    EXPECT_EQ(eth().wire_dropped(), 0u);
    EXPECT_EQ(eth().lost(), 0u);
}

TEST_F(EthernetWire, TheQueueIsBoundedAndReceptionOffLosesTheFrames) {
    ASSERT_TRUE(eth().attach_wire(&wire_));
    // The ring is filled first so that nothing can leave the queue while the bound is tested.
    for (unsigned i = 0; i < kRing; i++) wire_.arrive(numbered(60, 0));
    sim::run_ticks(1);
    ASSERT_TRUE(rings_->filled(kRing - 1)) << "the ring is full: what comes now waits";
    const size_t over = 5;
    for (size_t i = 0; i < sim::Ethernet::kWireQueueFrames + over; i++) wire_.arrive(numbered(60, 0));
    sim::run_ticks(1);
    EXPECT_EQ(eth().wire_waiting(), sim::Ethernet::kWireQueueFrames);
    // Two counters are kept apart: wire_dropped() counts frames the queue had no room for, lost()
    // those the controller let go. Here 5 are dropped, and the queued ones become lost only when
    // reception is turned off below.
    EXPECT_EQ(eth().wire_dropped(), over);
    // With reception off the waiting frames pass the controller by.
    reg_write32(emac::kMode0, emac::kMode0TxEnable);
    sim::run_ticks(1);
    EXPECT_EQ(eth().wire_waiting(), 0u);
    EXPECT_EQ(eth().lost(), sim::Ethernet::kWireQueueFrames);
}

TEST_F(EthernetWire, TheLinkFollowsTheWireAndADownWireCarriesNothing) {
    struct Case {
        const char* what;
        bool attach, with_wire, up;
        bool link;
    };
    const Case cases[] = {
        {"no wire attached: the test's PHY link", false, false, true, true},
        {"a wire that is up", true, true, true, true},
        {"a wire that is down", true, true, false, false},
        {"the frames path without a wire", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The wire's state is set before it is attached, so the link is right from the first poll.
        wire_.up_ = c.up;
        if (c.attach) {
            // A null wire is accepted: frames then take the wire's path with nothing at its end,
            // and the link is down whatever up says.
            ASSERT_TRUE(eth().attach_wire(c.with_wire ? &wire_ : nullptr));
        }
        phy_status();  // a loss latched by an earlier case
        EXPECT_EQ((phy_status() & phy::kStatusLink) != 0, c.link);
        eth().detach_wire();
    }

    ASSERT_TRUE(eth().attach_wire(&wire_));
    wire_.up_ = false;
    rings_->send(60, 1);
    EXPECT_TRUE(wire_.sent_.empty()) << "nothing goes out";
    EXPECT_TRUE(dcr_read(uic::kSr) & uic::kMalTxEob) << "the frame still leaves its descriptor";
    wire_.arrive(numbered(60, 1));
    sim::run_ticks(1);
    EXPECT_FALSE(rings_->filled(0)) << "nothing comes in";
    // Only the arriving frame is counted; the one sent while the wire was down is not in this
    // number.
    EXPECT_EQ(eth().wire_dropped(), 1u);

    // Down and up again between two polls (seen by the frame sent in
    // between): the first read still shows the loss.
    wire_.up_ = true;
    EXPECT_TRUE(phy_status() & phy::kStatusLink);
    wire_.up_ = false;
    rings_->send(60, 2);
    wire_.up_ = true;
    EXPECT_FALSE(phy_status() & phy::kStatusLink);
    // The read before this one has cleared the latched loss, so the link now shows as it is.
    EXPECT_TRUE(phy_status() & phy::kStatusLink);
}

TEST_F(EthernetWire, ThePcapFileHoldsBothDirectionsWithSimulatedTimes) {
    char path[] = "/tmp/signfw-wire-pcap-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(eth().open_pcap(path));
    ASSERT_TRUE(eth().attach_wire(&wire_));
    // Moves the clock on before any traffic, so that a record stamped with zero or with a time
    // since the attach would fail the lower bound below.
    sim::run_ticks(150);  // 1.5 s
    rings_->send(70, 3);
    wire_.arrive(numbered(80, 5));
    sim::run_ticks(1);
    const uint64_t received_at = sim::now_ns();

    // Readable while the controller still writes it.
    std::vector<uint8_t> bytes = take_capture(path);
    // The 24-byte file header, then for each frame a 16-byte record header and its data. Both
    // frames are longer than 60 bytes, so no padding changes the sizes.
    ASSERT_EQ(bytes.size(), 24u + 16u + 70u + 16u + 80u);
    const uint8_t* h = bytes.data();
    EXPECT_EQ(bo::get_le32(h, 0), 0xA1B2C3D4u);
    EXPECT_EQ(bo::get_le16(h, 4), 2);
    EXPECT_EQ(bo::get_le16(h, 6), 4);
    EXPECT_EQ(bo::get_le32(h, 20), 1u) << "Ethernet";
    struct Record {
        size_t at;
        uint32_t length;
        uint8_t tag;
    };
    // The sent frame comes first; the second record starts at 24 + 16 + 70 = 110.
    const Record records[] = {{24, 70, 3}, {24 + 16 + 70, 80, 5}};
    uint64_t previous = 0;
    for (const Record& r : records) {
        SCOPED_TRACE(r.at);
        const uint8_t* p = bytes.data() + r.at;
        // A record's time is in seconds and microseconds. Turned back into nanoseconds it can only
        // be rounded down, so it never passes received_at.
        const uint64_t t = uint64_t(bo::get_le32(p, 0)) * 1'000'000'000 + uint64_t(bo::get_le32(p, 4)) * 1000;
        EXPECT_GE(t, 1'500'000'000u);
        EXPECT_LE(t, received_at);
        EXPECT_GE(t, previous);
        previous = t;
        EXPECT_LT(bo::get_le32(p, 4), 1'000'000u) << "microseconds";
        // The captured and the original length are equal: frames are stored whole.
        EXPECT_EQ(bo::get_le32(p, 8), r.length);
        EXPECT_EQ(bo::get_le32(p, 12), r.length);
        EXPECT_EQ(p[16], r.tag);
        EXPECT_EQ(p[16 + r.length - 1], uint8_t(r.tag + r.length - 1));
    }
}

TEST(Phy, NegotiationWaitsForALink) {
    sim::Phy p;
    p.set_negotiation_reads(2);
    p.set_link(false);
    p.write(phy::kControl, phy::kControlAutoNegotiate | phy::kControlRestartNegotiation);
    // Without a link these status reads do not use up the count of 2, so once the link is up it
    // still takes two reads, the second of them complete.
    for (int i = 0; i < 5; i++) EXPECT_FALSE(p.read(phy::kStatus) & phy::kStatusNegotiationComplete) << i;
    p.set_link(true);
    EXPECT_FALSE(p.read(phy::kStatus) & phy::kStatusNegotiationComplete);
    EXPECT_TRUE(p.read(phy::kStatus) & phy::kStatusNegotiationComplete) << "its reads counted from the link";
}

// A restart writes on at the end of the capture it was handed: no second
// header, and its times go on from the last record.
TEST(PcapFile, ACaptureTakenOverWritesOnInOrder) {
    char path[] = "/tmp/signfw-pcap-adopt-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const Frame frame = numbered(60, 1);
    {
        // The inner scope closes the first capture before the file is opened again.
        sim::PcapFile first;
        ASSERT_TRUE(first.open(path));
        ASSERT_TRUE(first.write(frame.data(), frame.size(), 5'250'000'000));
    }
    {
        sim::PcapFile again;
        // O_APPEND puts what is written after the records already there.
        ASSERT_TRUE(again.adopt(::open(path, O_RDWR | O_APPEND), false));
        ASSERT_TRUE(again.write(frame.data(), frame.size(), 1'000'000'000));
    }
    std::vector<uint8_t> bytes = take_capture(path);
    ASSERT_EQ(bytes.size(), 24u + 2 * (16u + 60u)) << "one header";
    const uint8_t* second = bytes.data() + 24 + 16 + 60;
    // The second writer's clock starts again, so its 1.0 s is added to the last record's 5.25 s
    // and gives 6.25 s: 6 seconds and 250,000 microseconds. Written as it stands, it would lie
    // before the first record.
    EXPECT_EQ(bo::get_le32(second, 0), 6u) << "seconds after the last record";
    EXPECT_EQ(bo::get_le32(second, 4), 250'000u);
}

}  // namespace
