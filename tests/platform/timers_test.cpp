// The board port start in a booted kernel: the 10 ms tick, the 256 us
// fixed-interval interrupt and external interrupts through the vectors.
#include "hw/regs.h"
#include "hw/uart.h"
#include "hw/uic.h"
#include "platform/interrupts.h"
#include "sim_board.h"
#include "support/scenario.h"
#include "support/test_doubles.h"

using namespace scenario;

namespace {

TX_EVENT_FLAGS_GROUP g_display_events;
// The boot and event lambdas below capture nothing, so they reach the current test's board through
// this pointer.
sim::Board* g_board;

class Timers : public Kernel {
protected:
    void SetUp() override {
        doubles::reset();
        gdwFrequencyCnt = 0;
        board = std::make_unique<sim::Board>();
        g_board = board.get();
    }
    void TearDown() override {
        // The base teardown runs first, while the board still exists; the board is destroyed after
        // it.
        Kernel::TearDown();
        board.reset();
    }
    std::unique_ptr<sim::Board> board;
};

TEST_F(Timers, TickIsTenMilliseconds) {
    static ULONG at_start, after;
    boot(
        [] {
            spawn("t", 5, 5, [] {
                at_start = tx_time_get();
                tx_thread_sleep(50);
                after = tx_time_get();
            });
        },
        _tx_initialize_low_level);
    sim::run_ticks(60);
    EXPECT_EQ(after - at_start, 50u);
    // Sixty ticks of 10 ms make 600 ms, ten ticks more than the thread's sleep of 50 needs.
    EXPECT_EQ(sim::now_ns() / 1'000'000, 600u);
}

TEST_F(Timers, DivisorOneFlagsEveryFixedIntervalInterrupt) {
    doubles::fit_divisor = 1;
    boot([] {}, _tx_initialize_low_level);
    sim::run_ticks(5);  // 50 ms = 195 periods of 256 us
    // With a divisor of 1 each interrupt completes a period, so none is left over in fit_ticks.
    EXPECT_EQ(doubles::frame_periods, 195);
    EXPECT_EQ(doubles::fit_ticks, 0);
}

TEST_F(Timers, DivisorThirtyThreeOverOneSecond) {
    static int frames;
    frames = 0;
    doubles::fit_divisor = 33;
    boot(
        [] {
            g_display_events = {};
            tx_event_flags_create(&g_display_events, "DISPLAY_EVENT_FLAGS");
            doubles::display_events = &g_display_events;
            spawn("display", 3, 3, [] {
                for (;;) {
                    ULONG got;
                    // Taking the flag also clears it, so one setting wakes the thread once. Two
                    // settings before the thread ran would merge, and frames would fall behind
                    // frame_periods.
                    tx_event_flags_get(&g_display_events, 1, TX_AND_CLEAR, &got, TX_WAIT_FOREVER);
                    frames++;
                }
            });
        },
        _tx_initialize_low_level);
    sim::run_ticks(100);
    // 3,906.25 interrupts per second: 3,906 in the first second.
    EXPECT_EQ(frames, 3906 / 33);
    // 3,906 = 118 * 33 + 12: 118 full periods, with 12 interrupts already counted towards the
    // next.
    EXPECT_EQ(doubles::fit_ticks, 3906 % 33);
    EXPECT_EQ(doubles::frame_periods, 3906 / 33);
}

TEST_F(Timers, FrequencyInterruptsStopBeingCountedAfterAThousand) {
    boot(
        [] {
            dcr_write(hw::uic::kEr, hw::uic::kFrequency);
            // Pulses come 500 us apart from 100 us on, the last at 549.6 ms. All 1,100 fall inside
            // the 600 ms run, so the count cannot stop at 1,000 for want of pulses.
            for (int i = 0; i < 1100; i++)
                sim::schedule_at(100'000 + uint64_t(i) * 500'000, [] { g_board->pulse_frequency_input(); });
        },
        _tx_initialize_low_level);
    sim::run_ticks(60);
    EXPECT_EQ(gdwFrequencyCnt, 1000u);
    // The source's enable bit is off by then, which keeps the last 100 pulses from being counted.
    EXPECT_EQ(dcr_read(hw::uic::kEr) & hw::uic::kFrequency, 0u);
}

TEST_F(Timers, ThreeReceivedBytesReachTheDriverInInterruptContext) {
    boot(
        [] {
            dcr_write(hw::uic::kEr, hw::uic::kUart0);
            reg_write8(hw::uart::kUart0Base + hw::uart::kFcr, 0x01);
            reg_write8(hw::uart::kUart0Base + hw::uart::kIer, 0x01);
            // The bytes arrive at 1 ms, after the enables above and well inside the single 10 ms
            // tick that is run.
            sim::schedule_at(1'000'000, [] { g_board->uart0().receive({'1', '2', '3'}); });
        },
        _tx_initialize_low_level);
    sim::run_ticks(1);
    EXPECT_EQ(doubles::trace(), (std::vector<std::string>{"rx0 1", "rx0 2", "rx0 3"}));
}

}  // namespace
