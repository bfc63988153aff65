// The UART driver on the board's UART and interrupt-controller models, its
// interrupts taken through the firmware's dispatcher in a booted kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comms/interrupt_mask.h"
#include "comms/z5_serial_driver.h"
#include "hw/board.h"
#include "hw/regs.h"
#include "hw/uart.h"
#include "sim_board.h"
#include "sim_kernel.h"
#include "support/board_threads.h"
#include "support/monitor_fixture.h"
#include "support/serial_drivers_double.h"
#include "tx_api.h"

namespace {

// Records, for every transmit interrupt, how many bytes it moved and the
// direction signals it left.
class Watched : public CZ5SerialDriver {
public:
    void TxIsr() override {
        uint32_t before = m_pTx ? m_pTx->Count() : 0;
        CZ5SerialDriver::TxIsr();
        uint32_t after = m_pTx ? m_pTx->Count() : 0;
        bursts.push_back(int(before - after));
        if (before > after) {
            rtsWhileSending = rtsWhileSending || (reg_read8(Base() + hw::uart::kMcr) & hw::uart::kMcrRts);
            ctrlWhileSending = ctrlWhileSending && (reg_read16(hw::board::kCs3Control) & hw::board::kCs3SerialTransmit);
        }
    }
    void RxIsr(uint8_t c) override {
        rxAt.push_back(sim::now_ns());
        CZ5SerialDriver::RxIsr(c);
    }
    std::vector<int> bursts;
    std::vector<uint64_t> rxAt;  // when each received byte reached the driver
    bool rtsWhileSending = false;
    bool ctrlWhileSending = true;
};

class SerialOnBoard : public montest::Monitor {
protected:
    void SetUp() override {
        montest::Monitor::SetUp();
        board = std::make_unique<sim::Board>();
        for (int i = 0; i < 2; i++) {
            drv[i].SetDirection(&direction, i);
            drv[i].SetEventFlags(&events);
            serial_double::drivers[i] = &drv[i];
        }
        serial_double::direction = &direction;
    }
    void TearDown() override {
        if (sim::kernel_running()) sim::kernel_shutdown();
        serial_double::reset();
        board.reset();
        montest::Monitor::TearDown();
    }
    // Runs `body` on a kernel thread, interrupts on, until it returns.
    void on_board(std::function<void()> body) {
        events = TX_EVENT_FLAGS_GROUP{};
        support::BoardRun run;
        run.interrupts = true;
        run.ticks = 10000;
        run.until_done = true;
        run.booted = [this] { tx_event_flags_create(&events, const_cast<CHAR*>("RX_EVENT_FLAGS")); };
        EXPECT_TRUE(support::RunOnBoard(run, std::move(body)));
    }
    static void line_in(sim::Uart& u, const std::string& s) {
        std::vector<uint8_t> bytes(s.begin(), s.end());
        sim::post_from_host([&u, bytes] { u.receive(bytes); });
    }
    bool direction_bit() { return reg_read16(hw::board::kCs3Control) & hw::board::kCs3SerialTransmit; }
    bool rts(int uart) {
        return reg_read8((uart ? hw::uart::kUart1Base : hw::uart::kUart0Base) + hw::uart::kMcr) & hw::uart::kMcrRts;
    }

    std::unique_ptr<sim::Board> board;
    CSerialDirection direction;
    TX_EVENT_FLAGS_GROUP events{};
    Watched drv[2];
};

TEST_F(SerialOnBoard, FortyBytesGoOutInOrderInBurstsOfAtMostFifteen) {
    std::string text;
    for (int i = 0; i < 40; i++) text += char('a' + i % 26);
    bool rtsAfter = false, ctrlAfter = true, idleAfter = false;
    on_board([&] {
        ASSERT_EQ(drv[0].Initialize(0, 115200, 8, 0x1121, 65535), 1);
        for (char c : text) EXPECT_EQ(drv[0].WriteChar(uint8_t(c)), 1);
        tx_thread_sleep(5);  // 40 characters take 3.5 ms at 115200 baud
        rtsAfter = rts(0);
        ctrlAfter = direction_bit();
        idleAfter = drv[0].Idle();
    });
    EXPECT_EQ(board->uart0().divisor(), 1) << "115200 baud";
    const auto& sent = board->uart0().transmitted();
    EXPECT_EQ(std::string(sent.begin(), sent.end()), text);
    ASSERT_FALSE(drv[0].bursts.empty());
    EXPECT_LE(*std::max_element(drv[0].bursts.begin(), drv[0].bursts.end()), 15);
    EXPECT_EQ(drv[0].bursts.back(), 0) << "the last interrupt found the ring empty and drained";
    // Sending: RTS off and the direction bit on; drained: the other way round.
    EXPECT_FALSE(drv[0].rtsWhileSending);
    EXPECT_TRUE(drv[0].ctrlWhileSending);
    EXPECT_TRUE(rtsAfter);
    EXPECT_FALSE(ctrlAfter);
    EXPECT_TRUE(idleAfter);
    EXPECT_EQ(drv[0].TxDropped(), 0u);
}

TEST_F(SerialOnBoard, FullReceiveRingKeepsTheFirstBytesAndFlagsEveryOne) {
    std::vector<bool> flagged;
    std::vector<int> got, more;
    on_board([&] {
        drv[0].Initialize(0, 115200, 8, 0x1121, 4);
        int c;
        more.push_back(drv[0].ReadChar(&c));
        got.push_back(c);
        for (char b : std::string("12345")) {
            line_in(board->uart0(), std::string(1, b));
            tx_thread_sleep(1);
            ULONG actual = 0;
            flagged.push_back(tx_event_flags_get(&events, 1, TX_OR_CLEAR, &actual, TX_NO_WAIT) == TX_SUCCESS);
        }
        for (int i = 0; i < 5; i++) {
            more.push_back(drv[0].ReadChar(&c));
            got.push_back(c);
        }
    });
    EXPECT_EQ(flagged, std::vector<bool>(5, true));
    EXPECT_EQ(got, (std::vector<int>{-1, '1', '2', '3', '4', -1}));
    EXPECT_EQ(more, (std::vector<int>{0, 1, 1, 1, 0, 0}));
}

// The transmit interrupt's drain poll passes the last character's time in a
// few status reads and still ends when the character is out.
TEST_F(SerialOnBoard, TheDrainPollEndsWhenTheLastCharacterIsOutInAFewReads) {
    uint64_t reads = 0, out_at = 0, idle_at = 0, start = 0, char_ns = 0;
    on_board([&] {
        drv[0].Initialize(0, 115200, 8, 0x1121, 65535);
        char_ns = board->uart0().char_time_ns();
        board->uart0().set_sink([&](uint8_t) { out_at = sim::now_ns(); });
        uint64_t before = board->uart0().lsr_reads();
        start = sim::now_ns();
        drv[0].WriteChar('x');  // the empty interrupt near its end waits for the line to drain
        while (!drv[0].Idle() && sim::now_ns() < start + 10 * char_ns) sim::charge(1'000);
        idle_at = sim::now_ns();
        reads = board->uart0().lsr_reads() - before;
    });
    EXPECT_TRUE(drv[0].Idle());
    EXPECT_GE(idle_at, out_at);
    EXPECT_LT(idle_at, out_at + 20'000);
    EXPECT_GE(out_at, start + char_ns);
    EXPECT_LT(reads, 10u);
    EXPECT_EQ(board->uart0().transmitted(), std::vector<uint8_t>{'x'});
}

// A reply written a byte at a time, each byte a little after the interrupt
// took the one before, keeps the line busy: no gap per byte for the drain.
TEST_F(SerialOnBoard, AByteAtATimeWriterKeepsTheLineBusy) {
    const std::string reply(200, 'r');
    uint64_t start = 0, out_at = 0, char_ns = 0;
    size_t out = 0;
    on_board([&] {
        drv[0].Initialize(0, 115200, 8, 0x1121, 65535);
        char_ns = board->uart0().char_time_ns();
        board->uart0().set_sink([&](uint8_t) {
            out++;
            out_at = sim::now_ns();
        });
        start = sim::now_ns();
        for (char c : reply) drv[0].WriteChar(uint8_t(c));
        while (!drv[0].Idle() && sim::now_ns() < start + 2 * reply.size() * char_ns) sim::charge(10'000);
    });
    EXPECT_EQ(out, reply.size());
    EXPECT_LT(out_at - start, reply.size() * char_ns + 2 * char_ns);
    EXPECT_EQ(board->uart0().transmitted(), std::vector<uint8_t>(reply.begin(), reply.end()));
}

TEST_F(SerialOnBoard, TransmitterThatNeverEmptiesIsGivenUpAfterItsBound) {
    uint64_t reads = 0;
    bool idle = false, rtsAfter = false, ctrlAfter = true;
    on_board([&] {
        drv[0].Initialize(0, 115200, 8, 0x1121, 65535);
        board->uart0().hold_transmitter(true);
        uint64_t before = board->uart0().lsr_reads();
        drv[0].WriteChar('x');  // into the shift register, which never empties
        tx_thread_sleep(2);
        reads = board->uart0().lsr_reads() - before;
        idle = drv[0].Idle();
        rtsAfter = rts(0);
        ctrlAfter = direction_bit();
    });
    EXPECT_GE(reads, CZ5SerialDriver::kDrainPolls);
    EXPECT_LT(reads, CZ5SerialDriver::kDrainPolls + 100);
    EXPECT_TRUE(idle);
    EXPECT_TRUE(rtsAfter);
    EXPECT_FALSE(ctrlAfter);
}

TEST_F(SerialOnBoard, WriterWaitsForRoomAboutTheRingsDrainTimeThenDropsAndCounts) {
    std::vector<ULONG> took;
    int results = 0;
    uint32_t dropped = 0;
    on_board([&] {
        drv[0].Initialize(0, 115200, 8, 0x1121, 4);
        board->uart0().hold_transmitter(true);
        // The first byte stays in the shift register; the interrupt that
        // found the ring empty after it has given up waiting for the drain.
        drv[0].WriteChar('a');
        tx_thread_sleep(1);
        // The FIFO and the ring of four then fill, and later writes find no room.
        for (int i = 0; i < 30; i++) {
            ULONG t0 = tx_time_get();
            results += drv[0].WriteChar('a');
            took.push_back(tx_time_get() - t0);
        }
        dropped = drv[0].TxDropped();
    });
    EXPECT_EQ(results, 30) << "every write returns 1";
    auto first = std::find_if(took.begin(), took.end(), [](ULONG t) { return t > 0; });
    ASSERT_NE(first, took.end()) << "no write waited";
    // Four bytes drain within a tick at 115200 baud.
    EXPECT_LE(*first, 2u);
    EXPECT_TRUE(std::all_of(first + 1, took.end(), [](ULONG t) { return t == 0; }))
        << "a stalled transmitter is not waited for again";
    EXPECT_EQ(dropped, uint32_t(took.end() - first));
}

TEST_F(SerialOnBoard, WriterInInterruptContextDropsAtOnceIntoAFullRing) {
    static CZ5SerialDriver* d;
    static int result;
    static uint32_t droppedBefore, droppedAfter;
    static ULONG at, done;
    static TX_TIMER timer;
    d = &drv[0];
    result = 0;
    done = 0;
    on_board([&] {
        drv[0].Initialize(0, 115200, 8, 0x1121, 4);
        board->uart0().hold_transmitter(true);
        drv[0].WriteChar('a');
        tx_thread_sleep(1);
        // Four bytes for the FIFO, then four for the ring, none waiting.
        {
            CInterruptMask m;
            for (int i = 0; i < 4; i++) drv[0].WriteChar('b');
        }
        tx_thread_sleep(1);  // those went into the FIFO, which cannot empty
        for (int i = 0; i < 4; i++) drv[0].WriteChar('c');
        EXPECT_EQ(drv[0].TxDropped(), 0u) << "the ring is full, and no write has had to wait";
        timer = TX_TIMER{};
        tx_timer_create(
            &timer, const_cast<CHAR*>("isr"),
            [](ULONG) {
                at = tx_time_get();
                droppedBefore = d->TxDropped();
                result = d->WriteChar('i');
                droppedAfter = d->TxDropped();
                done = tx_time_get();
            },
            0, 2, 0, TX_AUTO_ACTIVATE);
        tx_thread_sleep(5);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(droppedAfter, droppedBefore + 1);
    EXPECT_EQ(done, at) << "no wait in interrupt context";
}

TEST_F(SerialOnBoard, DirectionBitStaysSetWhileEitherPortSends) {
    bool bitWhileSecondSends = false, sawSecondStillSending = false, bitAfterBoth = true;
    on_board([&] {
        drv[0].Initialize(0, 115200, 8, 0x1121, 65535);
        drv[1].Initialize(1, 9600, 8, 0x1121, 65535);
        {
            // Both rings filled before either interrupt runs.
            CInterruptMask m;
            for (int i = 0; i < 20; i++) {
                drv[1].WriteChar('s');  // 21 ms at 9600 baud
                drv[0].WriteChar('f');  // 1.7 ms at 115200
            }
        }
        tx_thread_sleep(1);
        sawSecondStillSending = drv[0].Idle() && !drv[1].Idle();
        bitWhileSecondSends = direction_bit();
        tx_thread_sleep(10);
        bitAfterBoth = direction_bit();
    });
    EXPECT_EQ(board->uart1().divisor(), 12) << "9600 baud";
    ASSERT_TRUE(sawSecondStillSending);
    EXPECT_TRUE(bitWhileSecondSends) << "port 1 finishing leaves port 2's line turned to send";
    EXPECT_FALSE(bitAfterBoth);
    EXPECT_EQ(board->uart1().transmitted().size(), 20u);
}

TEST_F(SerialOnBoard, SwappedBasesRouteEachUartToTheOtherDriver) {
    int via0 = -2, via1 = -2;
    on_board([&] {
        drv[0].Initialize(0, 115200, 8, 0x1121, 64);
        drv[1].Initialize(1, 115200, 8, 0x1121, 64);
        drv[0].SetBase(hw::uart::kUart1Base);
        drv[1].SetBase(hw::uart::kUart0Base);
        line_in(board->uart0(), "u");
        tx_thread_sleep(1);
        drv[0].ReadChar(&via0);
        drv[1].ReadChar(&via1);
        drv[1].WriteChar('w');
        tx_thread_sleep(1);
    });
    EXPECT_EQ(via0, -1);
    EXPECT_EQ(via1, 'u');
    EXPECT_EQ(board->uart0().transmitted(), std::vector<uint8_t>{'w'});
}

TEST_F(SerialOnBoard, SecondInitializeKeepsTheRingsEmptiedAndTakesTheNewRate) {
    int c = 0;
    on_board([&] {
        drv[0].Initialize(0, 115200, 8, 0x1121, 16);
        line_in(board->uart0(), "old");
        tx_thread_sleep(1);
        EXPECT_EQ(drv[0].GetRxFree(), 13u);
        EXPECT_EQ(drv[0].Initialize(0, 57600, 8, 0x1121, 16), 1);
        EXPECT_EQ(drv[0].GetRxFree(), 16u);
        drv[0].ReadChar(&c);
    });
    EXPECT_EQ(c, -1);
    EXPECT_EQ(board->uart0().divisor(), 2);
}

}  // namespace

// A long burst from the host reaches the ring whole and in order; the
// receive FIFO hands it over eight bytes an interrupt, each byte one
// character time after the one before on the line.
TEST_F(SerialOnBoard, LongBurstReachesTheRingInOrderEightBytesAnInterrupt) {
    std::string text;
    for (int i = 0; i < 300; i++) text += char(' ' + i % 90);
    std::string got;
    on_board([&] {
        drv[0].Initialize(0, 115200, 8, 0x1121, 65535);
        line_in(board->uart0(), text);
        tx_thread_sleep(5);  // 300 characters take 26 ms at 115200 baud
        int c;
        while (drv[0].ReadChar(&c), c >= 0) got += char(c);
    });
    EXPECT_EQ(got, text);
    ASSERT_EQ(drv[0].rxAt.size(), text.size());
    // Bytes taken in one interrupt come register accesses apart, far less
    // than a character time.
    uint64_t ct = board->uart0().char_time_ns();
    std::vector<uint64_t> interrupts;
    for (size_t i = 0; i < drv[0].rxAt.size(); i++)
        if (i == 0 || drv[0].rxAt[i] - drv[0].rxAt[i - 1] > ct / 2) interrupts.push_back(drv[0].rxAt[i]);
    EXPECT_EQ(interrupts.size(), (text.size() + 7) / 8) << "thirty-seven of eight, the last four on the time-out";
    for (size_t i = 1; i < interrupts.size(); i++) {
        uint64_t gap = interrupts[i] - interrupts[i - 1];
        EXPECT_GE(gap, 7 * ct) << i;
        EXPECT_LE(gap, 9 * ct) << i;
    }
}
