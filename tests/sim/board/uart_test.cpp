#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <string>

#include "hw/regs.h"
#include "hw/uart.h"
#include "sim_board.h"

namespace {

constexpr uint32_t U0 = hw::uart::kUart0Base;

void set_divisor(uint32_t base, uint16_t div) {
    reg_write8(base + hw::uart::kLcr, 0x83);  // DLAB, 8N1
    reg_write8(base + hw::uart::kDll, uint8_t(div));
    reg_write8(base + hw::uart::kDlm, uint8_t(div >> 8));
    reg_write8(base + hw::uart::kLcr, 0x03);
}

TEST(Uart, TransmitterEmptyComesAfterTheCharacterTimesAtTheBaudRate) {
    sim::Board board;
    set_divisor(U0, 12);  // 9,600 baud: 10 bits = 1,041,666 ns
    EXPECT_EQ(board.uart0().char_time_ns(), 1'041'666u);
    reg_write8(U0 + hw::uart::kFcr, 0x01);
    uint64_t start = sim::now_ns();
    for (char c : std::string("abc")) reg_write8(U0 + hw::uart::kThr, uint8_t(c));
    while (!(reg_read8(U0 + hw::uart::kLsr) & 0x40)) {
    }
    uint64_t took = sim::now_ns() - start;
    EXPECT_GE(took, 3 * 1'041'666u);
    EXPECT_LT(took, 3 * 1'041'666u + 2'000u);
    EXPECT_EQ(board.uart0().transmitted(), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

// In FIFO mode a transmit FIFO that has held one character at a time says it
// is empty again only near the end of the character it fed the shifter, so
// a byte-at-a-time writer keeps the line busy; after a fuller FIFO, or
// without the FIFO, the indication comes as the last character starts.
TEST(Uart, TheEmptyIndicationAfterASingleCharacterComesNearItsEnd) {
    struct Case {
        const char* name;
        uint8_t fcr;
        size_t bytes;
        unsigned empty_after_bits;  // from the write, in bit times
    };
    // The first byte goes straight to the shifter: two in the FIFO at once
    // takes three written.
    for (const Case& k : {Case{"FIFO, one byte", 0x01, 1, 9}, Case{"FIFO, two bytes", 0x01, 2, 19},
                          Case{"FIFO, three bytes", 0x01, 3, 20}, Case{"no FIFO, one byte", 0x00, 1, 0}}) {
        SCOPED_TRACE(k.name);
        sim::Board board;
        sim::Uart& u = board.uart0();
        set_divisor(U0, 12);  // 9,600 baud, 8N1: ten bits a character
        reg_write8(U0 + hw::uart::kFcr, k.fcr);
        reg_write8(U0 + hw::uart::kIer, hw::uart::kIerThre);
        EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, hw::uart::kIirThre) << "enabled while empty";
        const uint64_t bit = u.char_time_ns() / 10, cost = sim::KernelOptions{}.register_cost_ns;
        const uint64_t start = sim::now_ns();
        for (size_t i = 0; i < k.bytes; i++) reg_write8(U0 + hw::uart::kThr, uint8_t('a' + i));
        uint64_t lsr_at = 0, iir_at = 0;
        while ((!lsr_at || !iir_at) && sim::now_ns() < start + 30 * bit) {
            const uint64_t at = sim::now_ns();
            if (!lsr_at && (reg_read8(U0 + hw::uart::kLsr) & hw::uart::kLsrThre)) lsr_at = at;
            if (!iir_at && (reg_read8(U0 + hw::uart::kIir) & 0x0F) == hw::uart::kIirThre) iir_at = at;
        }
        // Each poll round is two reads; `at` is taken as a round starts.
        const uint64_t due = start + k.empty_after_bits * bit, slack = 2 * cost + k.bytes * cost;
        for (uint64_t at : {lsr_at, iir_at}) {
            EXPECT_GE(at + slack, due);
            EXPECT_LE(at, due + slack);
        }
    }
}

// A receiver reset clears the time-out it had pending with the data: an
// interrupt that said "time-out" with nothing to read would never end.
TEST(Uart, ReceiverResetTakesThePendingTimeOutWithIt) {
    sim::Board board;
    reg_write8(U0 + hw::uart::kFcr, 0x41);  // FIFOs on, trigger 4
    reg_write8(U0 + hw::uart::kIer, 0x01);
    board.uart0().receive({'1'});
    sim::charge(board.uart0().char_time_ns());
    sim::charge(4 * board.uart0().char_time_ns());
    ASSERT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, 0x0C);
    reg_write8(U0 + hw::uart::kFcr, 0x43);  // receive FIFO emptied
    EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, 0x01);
    EXPECT_EQ(reg_read8(U0 + hw::uart::kLsr) & hw::uart::kLsrDr, 0);
}

TEST(Uart, IdentificationCodesByPriority) {
    sim::Board board;
    reg_write8(U0 + hw::uart::kFcr, 0x41);  // FIFOs on, trigger 4
    EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, 0x01);
    reg_write8(U0 + hw::uart::kIer, 0x0F);
    EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, 0x02) << "holding register empty on enable";
    EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, 0x01) << "read acknowledges it";
    board.uart0().set_dcd(true);
    EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, 0x00);
    EXPECT_EQ(reg_read8(U0 + hw::uart::kMsr), 0x88);  // DCD and its delta; read clears the delta
    EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, 0x01);
    board.uart0().receive({'1'});
    sim::charge(board.uart0().char_time_ns());
    EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, 0x01) << "below the trigger level";
    sim::charge(4 * board.uart0().char_time_ns());
    EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, 0x0C) << "character time-out";
    board.uart0().receive({'2', '3', '4'});
    sim::charge(3 * board.uart0().char_time_ns());
    EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, 0x04);
    std::vector<uint8_t> overrun(13, 'x');
    board.uart0().receive(overrun);
    sim::charge(13 * board.uart0().char_time_ns());
    EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, 0x06) << "overrun: 17 bytes into 16";
    EXPECT_EQ(reg_read8(U0 + hw::uart::kLsr) & 0x03, 0x03);
    EXPECT_EQ(board.uart0().rx_fifo_count(), 16u);
}

TEST(Uart, ScratchOfUartZeroSurvivesARestart) {
    sim::Board board;
    reg_write8(U0 + hw::uart::kScr, 0x5A);
    reg_write8(hw::uart::kUart1Base + hw::uart::kScr, 0xA5);
    reg_write8(U0 + hw::uart::kMcr, 0x02);
    board.restart();
    EXPECT_EQ(reg_read8(U0 + hw::uart::kScr), 0x5A);
    EXPECT_EQ(reg_read8(hw::uart::kUart1Base + hw::uart::kScr), 0);
    EXPECT_EQ(reg_read8(U0 + hw::uart::kMcr), 0);
}

// A python program on the pseudo-terminal: writes "ping", expects "pong".
TEST(UartHost, PseudoTerminalCarriesBothWays) {
    sim::Board board;
    std::string err;
    auto link = sim::join_uart("pty", board.uart0(), &err);
    ASSERT_TRUE(link) << err;
    reg_write8(U0 + hw::uart::kFcr, 0x01);  // FIFOs on: the test reads between ticks
    std::string cmd =
        "python3 -c \"import os,sys,signal\n"
        "signal.alarm(30)\n"
        "fd=os.open(sys.argv[1],os.O_RDWR|os.O_NOCTTY)\n"
        "os.write(fd,b'ping')\n"
        "got=b''\n"
        "while len(got)<4: got+=os.read(fd,4-len(got))\n"
        "sys.exit(0 if got==b'pong' else 1)\" " +
        link->name();
    FILE* child = popen(cmd.c_str(), "r");
    ASSERT_TRUE(child);

    // The host bytes arrive through the simulation's host posts, taken by a
    // booted kernel's scheduling points.
    sim::KernelOptions o;
    sim::kernel_boot(o);
    // The peer is a real process: give it up to ten seconds of wall time.
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < 4 && std::chrono::steady_clock::now() < deadline) {
        sim::run_ticks(1);
        while (board.uart0().rx_fifo_count() && got.size() < 4) got += char(reg_read8(U0 + hw::uart::kRbr));
        if (got.size() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(got, "ping");
    for (char c : std::string("pong")) reg_write8(U0 + hw::uart::kThr, uint8_t(c));
    for (int i = 0; i < 10 && board.uart0().transmitted().size() < 4; i++) sim::run_ticks(1);
    EXPECT_EQ(board.uart0().transmitted().size(), 4u);
    EXPECT_EQ(pclose(child), 0);
    sim::kernel_shutdown();
}

}  // namespace

// A host endpoint's bytes are paced by the FIFO: a host that fell behind the
// line loses nothing; the rest arrive as the firmware reads.
TEST(Uart, PacedHostInputWaitsForRoomInsteadOfOverrunning) {
    sim::Board board;
    reg_write8(U0 + hw::uart::kFcr, 0x01);  // FIFOs on
    board.uart0().pace_input_by_fifo(true);
    std::vector<uint8_t> sent;
    for (int i = 0; i < 40; i++) sent.push_back(uint8_t('A' + i % 26));
    board.uart0().receive(sent);
    sim::charge(60 * board.uart0().char_time_ns());  // far longer than the line needs
    EXPECT_EQ(board.uart0().rx_fifo_count(), 16u);
    EXPECT_EQ(reg_read8(U0 + hw::uart::kLsr) & 0x02, 0) << "no overrun";
    std::vector<uint8_t> got;
    for (int round = 0; round < 10 && got.size() < sent.size(); round++) {
        while (reg_read8(U0 + hw::uart::kLsr) & 0x01) got.push_back(reg_read8(U0 + hw::uart::kRbr));
        sim::charge(20 * board.uart0().char_time_ns());
    }
    EXPECT_EQ(got, sent);
}

// Moves simulated time on to `t`, each event at its own time (register
// accesses cost time of their own).
void run_until(uint64_t t) {
    if (t > sim::now_ns()) sim::charge_busy(t - sim::now_ns());
}

// A burst put on the line at once reaches the FIFO one character time per
// byte, whatever looks at it; the receive interrupt rises with the byte that
// reaches the trigger level and not before.
TEST(Uart, BurstArrivesAtTheLinesTimesAndInterruptsAtTheTriggerLevel) {
    struct Case {
        uint8_t fcr;
        size_t trigger;
    };
    for (Case c : {Case{0x01, 1}, Case{0x41, 4}, Case{0x81, 8}, Case{0xC1, 14}}) {
        SCOPED_TRACE(c.trigger);
        sim::Board board;
        sim::Uart& u = board.uart0();
        reg_write8(U0 + hw::uart::kFcr, c.fcr);
        reg_write8(U0 + hw::uart::kIer, 0x01);
        std::vector<uint8_t> sent;
        for (int i = 0; i < 16; i++) sent.push_back(uint8_t(0x30 + i));
        uint64_t ct = u.char_time_ns(), start = sim::now_ns();
        u.receive(sent);
        for (size_t i = 1; i <= sent.size(); i++) {
            run_until(start + i * ct - ct / 2);
            EXPECT_EQ(u.rx_fifo_count(), i - 1);
            EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, i - 1 >= c.trigger ? 0x04 : 0x01) << i;
            run_until(start + i * ct);
            EXPECT_EQ(reg_read8(U0 + hw::uart::kLsr) & 0x03, 0x01) << "data, no overrun: " << i;
            EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, i >= c.trigger ? 0x04 : 0x01) << i;
        }
        std::vector<uint8_t> got;
        while (reg_read8(U0 + hw::uart::kLsr) & 0x01) got.push_back(reg_read8(U0 + hw::uart::kRbr));
        EXPECT_EQ(got, sent);
    }
}

// Read eight at a time on the interrupt, as a handler would, a long paced
// burst comes whole and in order; the bytes left below the trigger level at
// its end are announced by the time-out four character times after the last
// byte came or was read, not earlier.
TEST(Uart, LongBurstReadInBatchesEndsWithATimeOutFromItsLastByte) {
    sim::Board board;
    sim::Uart& u = board.uart0();
    reg_write8(U0 + hw::uart::kFcr, 0x81);  // trigger 8
    reg_write8(U0 + hw::uart::kIer, 0x01);
    u.pace_input_by_fifo(true);
    std::vector<uint8_t> sent;
    for (int i = 0; i < 203; i++) sent.push_back(uint8_t(i * 7));
    uint64_t ct = u.char_time_ns(), start = sim::now_ns();
    uint64_t last = start + sent.size() * ct, touched = last;
    u.receive(sent);
    std::vector<uint8_t> got;
    while (sim::now_ns() < last || u.rx_fifo_count() >= 8) {
        if ((reg_read8(U0 + hw::uart::kIir) & 0x0F) == 0x04) {
            for (int i = 0; i < 8; i++) got.push_back(reg_read8(U0 + hw::uart::kRbr));
            touched = std::max(last, sim::now_ns());
            continue;
        }
        sim::charge(ct / 3);
    }
    EXPECT_EQ(got.size(), 200u);
    run_until(touched + 4 * ct - ct / 4);
    EXPECT_EQ(u.rx_fifo_count(), 3u);
    EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, 0x01) << "three bytes, below the trigger, not yet timed out";
    run_until(touched + 4 * ct + ct / 4);
    EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, 0x0C);
    while (reg_read8(U0 + hw::uart::kLsr) & 0x01) got.push_back(reg_read8(U0 + hw::uart::kRbr));
    EXPECT_EQ(got, sent);
    EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, 0x01);
}

// Sixteen characters written at once leave one character time apart, each
// seen (transmitted, the holding-register and transmitter-empty bits) at its
// own end; a byte sink hears each at that time, a host endpoint's sink gets
// them all in order once the line has been quiet for a character time.
TEST(Uart, TransmittedBurstKeepsEachCharactersTimeForEitherSink) {
    for (bool per_byte : {true, false}) {
        SCOPED_TRACE(per_byte ? "byte sink" : "line sink");
        sim::Board board;
        sim::Uart& u = board.uart0();
        reg_write8(U0 + hw::uart::kFcr, 0x01);
        std::vector<uint8_t> heard;
        std::vector<uint64_t> heard_at;
        auto hear = [&](const uint8_t* b, size_t n) {
            heard.insert(heard.end(), b, b + n);
            heard_at.insert(heard_at.end(), n, sim::now_ns());
        };
        if (per_byte)
            u.set_sink([&](uint8_t c) { hear(&c, 1); });
        else
            u.set_line_sink(hear);
        std::vector<uint8_t> data;
        for (int i = 0; i < 16; i++) data.push_back(uint8_t('A' + i));
        uint64_t ct = u.char_time_ns(), start = sim::now_ns();
        for (uint8_t c : data) reg_write8(U0 + hw::uart::kThr, c);
        reg_write8(U0 + hw::uart::kIer, hw::uart::kIerThre);
        for (size_t i = 1; i <= data.size(); i++) {
            run_until(start + i * ct - ct / 2);
            EXPECT_EQ(u.transmitted().size(), i - 1);
            uint8_t lsr = reg_read8(U0 + hw::uart::kLsr);
            EXPECT_EQ(lsr & hw::uart::kLsrTemt, 0) << i;
            EXPECT_EQ((lsr & hw::uart::kLsrThre) != 0, i == data.size()) << "the FIFO runs empty with the 15th: " << i;
        }
        EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, 0x02) << "empty holding register";
        run_until(start + data.size() * ct);
        EXPECT_EQ(reg_read8(U0 + hw::uart::kLsr) & hw::uart::kLsrTemt, hw::uart::kLsrTemt);
        EXPECT_EQ(u.transmitted(), data);
        run_until(start + (data.size() + 1) * ct);
        EXPECT_EQ(heard, data);
        ASSERT_EQ(heard_at.size(), data.size());
        EXPECT_EQ(heard_at.back(), start + (data.size() + (per_byte ? 0 : 1)) * ct);
        for (size_t i = 0; per_byte && i < data.size(); i++) EXPECT_EQ(heard_at[i], start + (i + 1) * ct) << i;
    }
}

// A reply written a byte at a time, each after the one before has left,
// reaches a host endpoint in a few writes: while the line stays busy bytes
// wait at most the batch time, and the last goes a character time after it
// ended. A restart hands on what is still waiting.
TEST(Uart, AHostEndpointGetsAByteAtATimeReplyInFewWrites) {
    sim::Board board;
    sim::Uart& u = board.uart0();
    reg_write8(U0 + hw::uart::kFcr, 0x01);
    std::vector<std::pair<uint64_t, size_t>> writes;  // when, how many bytes
    std::vector<uint8_t> heard;
    u.set_line_sink([&](const uint8_t* b, size_t n) {
        writes.push_back({sim::now_ns(), n});
        heard.insert(heard.end(), b, b + n);
    });
    const uint64_t ct = u.char_time_ns(), start = sim::now_ns();
    std::vector<uint8_t> data;
    for (int i = 0; i < 100; i++) data.push_back(uint8_t(i));
    for (uint8_t c : data) {
        reg_write8(U0 + hw::uart::kThr, c);
        while (!(reg_read8(U0 + hw::uart::kLsr) & hw::uart::kLsrTemt)) {
        }
        sim::charge(10'000);  // the writer's own time before the next byte
    }
    // The poll saw the last end within one read of it.
    const uint64_t seen_end = sim::now_ns() - 10'000, cost = sim::KernelOptions{}.register_cost_ns;
    run_until(seen_end + ct);
    EXPECT_EQ(heard, data);
    ASSERT_FALSE(writes.empty());
    EXPECT_LE(writes.back().first, seen_end + ct);
    EXPECT_GE(writes.back().first + cost, seen_end + ct);
    // About 100 x (ct + 10 us) = 9.7 ms of line: some five writes, each
    // holding no byte longer than the batch time (give or take a character).
    EXPECT_LE(writes.size(), 7u);
    for (size_t i = 0; i + 1 < writes.size(); i++)
        EXPECT_LE(writes[i].first - (i ? writes[i - 1].first : start), sim::Uart::kHostBatchNs + 2 * ct) << i;

    heard.clear();
    reg_write8(U0 + hw::uart::kThr, 'z');
    run_until(sim::now_ns() + ct);  // left the line; the quiet time not yet over
    EXPECT_TRUE(heard.empty());
    u.reset();
    EXPECT_EQ(heard, std::vector<uint8_t>{'z'});
}

// Joined to the host, the line's bytes are handed on and not kept: a sign
// that talks for days holds no growing copy, and the endpoint still hears
// every byte in order.
TEST(Uart, ABoardOnTheHostKeepsNoCopyOfWhatItSent) {
    sim::Board board;
    sim::Uart& u = board.uart0();
    reg_write8(U0 + hw::uart::kFcr, 0x01);
    u.keep_transmitted(false);
    std::vector<uint8_t> heard;
    u.set_line_sink([&](const uint8_t* b, size_t n) { heard.insert(heard.end(), b, b + n); });
    std::vector<uint8_t> data;
    uint64_t ct = u.char_time_ns();
    for (int burst = 0; burst < 20; burst++) {
        uint64_t start = sim::now_ns();
        for (int i = 0; i < 16; i++) {
            data.push_back(uint8_t(burst * 16 + i));
            reg_write8(U0 + hw::uart::kThr, data.back());
        }
        run_until(start + 17 * ct);
        EXPECT_LE(u.transmitted().size(), 16u) << burst;
    }
    EXPECT_EQ(heard, data);
}

// A tight status poll, as a transmit handler makes while its last character
// leaves, sees each change at the first read at or after its time: the
// character ending, a byte arriving, and an overrun, which the one read that
// reports it clears, taking the line status interrupt with it. Without the
// FIFO, with host input arriving mid-poll; with and without a per-byte sink
// and interrupts (without either, nothing but the reads looks at the line).
TEST(Uart, StatusPollSeesEachChangeAtItsTime) {
    struct Case {
        bool sink;
        uint8_t ier;  // received data and line status, or none
        uint8_t iir_after_overrun;
    };
    for (const Case& k : {Case{false, 0x05, 0x04}, Case{true, 0x05, 0x04}, Case{false, 0x00, 0x01}}) {
        const bool sink = k.sink;
        SCOPED_TRACE(std::string(sink ? "byte sink" : "no sink") + (k.ier ? ", interrupts" : ""));
        sim::Board board;
        sim::Uart& u = board.uart0();
        std::vector<uint64_t> heard_at;
        if (sink) u.set_sink([&](uint8_t) { heard_at.push_back(sim::now_ns()); });
        reg_write8(U0 + hw::uart::kIer, k.ier);
        const uint64_t ct = u.char_time_ns(), cost = sim::KernelOptions{}.register_cost_ns;
        const uint64_t start = sim::now_ns();
        reg_write8(U0 + hw::uart::kThr, 'a');
        struct Change {
            uint64_t at;
            uint8_t lsr;
        };
        std::vector<Change> seen;
        uint8_t last = 0xFF;
        bool fed = false;
        uint64_t fed_at = 0;
        while (sim::now_ns() < start + 4 * ct) {
            if (!fed && sim::now_ns() >= start + ct / 2) {
                fed_at = sim::now_ns();
                u.receive({'x', 'y'});  // from the host, in the middle of the poll
                fed = true;
            }
            uint64_t at = sim::now_ns();
            uint8_t v = reg_read8(U0 + hw::uart::kLsr);
            if (v != last) seen.push_back({at, v});
            last = v;
            if (v & hw::uart::kLsrOe) {
                EXPECT_EQ(reg_read8(U0 + hw::uart::kIir) & 0x0F, k.iir_after_overrun)
                    << "the read took the line status interrupt";
            }
        }
        const uint8_t empty = hw::uart::kLsrThre | hw::uart::kLsrTemt;
        const Change expect[] = {
            {start + cost, hw::uart::kLsrThre},  // the first read after the write
            {start + ct, empty},
            {fed_at + ct, empty | hw::uart::kLsrDr},
            {fed_at + 2 * ct, empty | hw::uart::kLsrDr | hw::uart::kLsrOe},
        };
        ASSERT_EQ(seen.size(), std::size(expect) + 1);
        for (size_t i = 0; i < std::size(expect); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(seen[i].lsr, expect[i].lsr);
            EXPECT_GE(seen[i].at, expect[i].at);
            EXPECT_LT(seen[i].at, expect[i].at + cost) << "the first read at or after it";
        }
        // The overrun is reported once: the read after the interrupt's shows it gone.
        EXPECT_EQ(seen.back().lsr, empty | hw::uart::kLsrDr);
        EXPECT_EQ(seen.back().at, seen[3].at + 2 * cost);
        EXPECT_EQ(reg_read8(U0 + hw::uart::kRbr), 'x');
        if (sink) {
            ASSERT_EQ(heard_at.size(), 1u);
            EXPECT_GE(heard_at[0], start + ct);
            EXPECT_LT(heard_at[0], start + ct + cost);
        }
    }
}
