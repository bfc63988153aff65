/*
 * Runs kernel scenarios on simulated time. Each test creates its threads and timers inside the
 * boot callback, moves time on by a set number of ticks with sim::run_ticks, and then checks what
 * the callbacks left in the trace or in static counters. The timer blocks are globals, so a
 * scenario clears the ones it uses before creating them.
 */
#include "support/scenario.h"

using namespace scenario;

namespace {
TX_TIMER g_one, g_periodic, g_second;
uint64_t g_calls;
}  // namespace

TEST_F(Kernel, OneShotAndPeriodicTimersFireAtTheirTicks) {
    boot([] {
        g_one = {};
        g_periodic = {};
        tx_timer_create(
            &g_one, "one", [](ULONG in) { T("one " + std::to_string(in) + "@" + std::to_string(tx_time_get())); }, 7, 7,
            0, TX_AUTO_ACTIVATE);
        // First expiry after 3 ticks, then every 5: 3, 8 and 13. The deactivation at tick 14 comes
        // before the one due at 18.
        tx_timer_create(
            &g_periodic, "per", [](ULONG) { T("per@" + std::to_string(tx_time_get())); }, 0, 3, 5, TX_AUTO_ACTIVATE);
        EXPECT_EQ(tx_timer_activate(&g_periodic), TX_ACTIVATE_ERROR);
        TX_TIMER bad{};
        EXPECT_EQ(tx_timer_create(
                      &bad, "bad", [](ULONG) {}, 0, 0, 1, TX_NO_ACTIVATE),
                  TX_TICK_ERROR);
        spawn("ctl", 5, 5, [] {
            tx_thread_sleep(14);
            tx_timer_deactivate(&g_periodic);
            // The change leaves the timer stopped, so nothing fires until the activation at 14 + 6
            // = 20.
            tx_timer_change(&g_periodic, 2, 0);
            tx_thread_sleep(6);
            tx_timer_activate(&g_periodic);  // one shot now, 2 ticks from 20
        });
    });
    sim::run_ticks(40);
    EXPECT_EQ(trace(), expect({"per@3", "one 7@7", "per@8", "per@13", "per@22"}));
}

TEST_F(Kernel, OneSimulatedDayOfSleepWithASecondTimer) {
    static bool woke;
    woke = false;
    g_calls = 0;
    boot([] {
        g_second = {};
        tx_timer_create(
            &g_second, "second", [](ULONG) { g_calls++; }, 0, 100, 100, TX_AUTO_ACTIVATE);
        spawn("sleeper", 5, 5, [] {
            tx_thread_sleep(8'640'000);
            woke = tx_time_get() == 8'640'000;
        });
    });
    sim::run_ticks(8'640'000);
    EXPECT_TRUE(woke);
    EXPECT_EQ(g_calls, 86'400u);
    EXPECT_EQ(sim::now_ns(), 8'640'000ull * sim::kNsPerTick);
}

TEST_F(Kernel, RunTicksStopsTheWorldAtTheLimit) {
    static int loops;
    loops = 0;
    boot([] {
        spawn("spinner", 20, 20, [] {
            for (;;) {
                loops++;
                sim::charge(1'000'000);  // 1 ms of work per loop
            }
        });
    });
    // The spinner never blocks, so the tick limit has to stop it in mid-loop; 1 ms per pass gives
    // about 10 passes a tick.
    sim::run_ticks(1);
    int after_one = loops;
    sim::run_ticks(1);
    EXPECT_NEAR(after_one, 10, 1);
    EXPECT_NEAR(loops - after_one, 10, 1);
    EXPECT_EQ(tx_time_get(), 2u);
}

TEST_F(Kernel, TimeSetMovesTheClockNotTheTimers) {
    boot([] {
        g_one = {};
        tx_timer_create(
            &g_one, "one", [](ULONG) { T("fired@" + std::to_string(tx_time_get())); }, 0, 5, 0, TX_AUTO_ACTIVATE);
        // Five ticks still have to pass, so the callback reads 1000 + 5.
        tx_time_set(1000);
    });
    sim::run_ticks(10);
    EXPECT_EQ(trace(), expect({"fired@1005"}));
}
