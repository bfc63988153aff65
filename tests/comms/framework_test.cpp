// The protocol layer framework over a driver that needs no board: the
// serial line layer's contract with the stack above it, and the ring.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "comms/plr_serial_protocol.h"
#include "comms/ring_buffer.h"

namespace {

// Holds what a test puts in its receive ring; records what is written.
class FakeDriver : public CSerialDriver {
public:
    // Both rings get the same capacity, 8 bytes unless a test asks for more. They are made here
    // and deleted in the destructor, so a driver must outlive the line that points to it.
    explicit FakeDriver(uint32_t ring = 8) {
        m_pRx = new CRingBuffer(ring);
        m_pTx = new CRingBuffer(ring);
    }
    ~FakeDriver() override {
        delete m_pRx;
        delete m_pTx;
    }
    void Hold(const std::string& s) {
        for (char c : s) m_pRx->Put(uint8_t(c));
    }
    int WriteChar(uint8_t c) override {
        written += char(c);
        return 1;
    }
    // Hands out one byte and returns 1 only if more are left after it. With "AB" held, the first
    // call gives A and 1, the second B and 0. An empty ring also gives 0, so only the -1 in *c
    // tells "no byte" from "last byte".
    int ReadChar(int* c) override {
        uint8_t b;
        *c = m_pRx->Get(&b) ? b : -1;
        return m_pRx->Count() > 0 ? 1 : 0;
    }
    int Initialize(int, int, int, int, int) override { return 1; }
    CRingBuffer& Rx() { return *m_pRx; }
    std::string written;
};

// A top layer that keeps what comes up.
class Recorder : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(uint8_t*, uint32_t) override { return -1; }
    int ProcessData(uint8_t* data, uint32_t length) override {
        got.append(reinterpret_cast<char*>(data), length);
        return int(length);
    }
    std::string got;
};

// Two layers wired as the console stacks are.
class TwoLayerStack : public CProtocolStack {
public:
    TwoLayerStack() {
        // The layer above comes first and the one below second, so the ends of the stack pass
        // nullptr.
        bottom.SetLayers(&top, nullptr);
        top.SetLayers(nullptr, &bottom);
    }
    int Poll() override { return bottom.Poll() != 0; }
    CPlrSerialProtocol bottom;
    Recorder top;
};

TEST(SerialLine, PassesOneByteUpPerPollAndSaysWhetherMoreWait) {
    FakeDriver d;
    TwoLayerStack s;
    EXPECT_EQ(s.Poll(), 0) << "no driver yet";
    EXPECT_EQ(s.top.got, "");

    s.bottom.SetDriver(&d);
    d.Hold("AB");
    EXPECT_EQ(s.Poll(), 1);
    EXPECT_EQ(s.top.got, "A");
    EXPECT_EQ(s.Poll(), 0);
    EXPECT_EQ(s.top.got, "AB");
    EXPECT_EQ(s.Poll(), 0) << "empty ring";
    EXPECT_EQ(s.top.got, "AB");

    // The owner's loop: one wake-up drains what arrived.
    d.Hold("xyz");
    // The poll that delivers the last byte already returns 0. Three held bytes make three polls,
    // 1, 1 and 0, and z has gone up before the loop ends.
    while (s.Poll()) {
    }
    EXPECT_EQ(s.top.got, "ABxyz");
}

TEST(SerialLine, SendsBlocksByteByByteAndTakesNothingFromAbove) {
    CPlrSerialProtocol line;
    uint8_t data[] = {'h', 'i'};
    EXPECT_EQ(line.SendData(data, 2), 2) << "no driver: nothing written, length returned";
    FakeDriver d;
    line.SetDriver(&d);
    EXPECT_EQ(line.SendData(data, 0), 0);
    EXPECT_EQ(d.written, "");
    EXPECT_EQ(line.SendData(data, 2), 2);
    EXPECT_EQ(d.written, "hi");
    EXPECT_EQ(line.ProcessData(data, 2), -1);
}

TEST(Ring, DropsIntoAFullRingUnchangedAndWraps) {
    CRingBuffer r(3);
    for (uint8_t c : {1, 2, 3}) EXPECT_TRUE(r.Put(c));
    EXPECT_FALSE(r.Put(4));
    EXPECT_EQ(r.Count(), 3);
    // Head and tail are both 0 here with the ring full, as they are when it is empty, so the count
    // has to tell the two apart.
    EXPECT_EQ(r.Head(), 0) << "the head wrapped after the third byte";
    EXPECT_EQ(r.Tail(), 0);
    uint8_t c;
    ASSERT_TRUE(r.Get(&c));
    EXPECT_EQ(c, 1);
    EXPECT_TRUE(r.Put(5));  // written at index 0
    std::string order;
    while (r.Get(&c)) order += char('0' + c);
    // The refused 4 is absent, and 5 comes last although it lies at index 0. Reading indexes 1, 2
    // and 0 leaves the tail at 1.
    EXPECT_EQ(order, "235");
    EXPECT_FALSE(r.Get(&c));
    EXPECT_EQ(r.Tail(), 1);
}

TEST(Ring, SizeItsCountersCannotHoldIsClamped) {
    // Cut to 16 bits, 70000 would become 4464. The ring has to stop at 65535 instead, the highest
    // count that 16 bits hold.
    CRingBuffer r(70000);
    EXPECT_EQ(r.Size(), 65535u);
    uint8_t c = 0;
    for (uint32_t i = 0; i < 65535; i++) ASSERT_TRUE(r.Put(uint8_t(i)));
    EXPECT_FALSE(r.Put(0));
    EXPECT_EQ(r.Count(), 65535);
    ASSERT_TRUE(r.Get(&c));
    EXPECT_EQ(c, 0);
}

TEST(SerialDriver, FlushEmptiesBothRingsAndRxFreeFollowsTheCount) {
    FakeDriver d(10);
    EXPECT_EQ(d.GetRxSize(), 10u);
    d.Hold("abc");
    EXPECT_EQ(d.GetRxFree(), 7u);
    d.Flush();
    EXPECT_EQ(d.GetRxFree(), 10u);
    // Flush sets the positions back as well as the count; after three bytes the head would
    // otherwise stand at 3.
    EXPECT_EQ(d.Rx().Head(), 0);
    EXPECT_EQ(d.Rx().Tail(), 0);
    int c;
    EXPECT_EQ(d.ReadChar(&c), 0);
    EXPECT_EQ(c, -1);
}

}  // namespace
