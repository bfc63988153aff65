// Costs of the kernel stand-in in host time: a context switch between two
// kernel threads, an event-flag round trip, a simulated day of idle time, and
// a simulated second of the firmware's fixed-interval pacing interrupt.
#include <benchmark/benchmark.h>

#include "hw/processor.h"
#include "sim_kernel.h"
#include "tx_api.h"

namespace {

TX_THREAD g_a, g_b;
TX_EVENT_FLAGS_GROUP g_ping, g_pong;
TX_TIMER g_timer;
unsigned char g_stack_a[1024], g_stack_b[1024];
volatile long g_rounds;
long g_target;
constexpr long kRounds = 10000;

void boot(void (*define)(void*)) {
    sim::KernelOptions o;
    o.application_define = define;
    sim::kernel_boot(o);
}

void BM_ContextSwitch(benchmark::State& state) {
    // Each iteration boots a kernel whose threads do kRounds exchanges at
    // simulated time 0, then tears it down.
    g_target = kRounds;
    long total = 0;
    for (auto _ : state) {
        g_rounds = 0;
        boot([](void*) {
            g_a = {};
            g_b = {};
            // Two threads at one priority hand the CPU back and forth.
            auto body = [](ULONG) {
                while (g_rounds < g_target) {
                    g_rounds = g_rounds + 1;
                    tx_thread_relinquish();
                }
            };
            tx_thread_create(&g_a, "a", body, 0, g_stack_a, sizeof g_stack_a, 5, 5, 0, TX_AUTO_START);
            tx_thread_create(&g_b, "b", body, 0, g_stack_b, sizeof g_stack_b, 5, 5, 0, TX_AUTO_START);
        });
        sim::kernel_shutdown();
        total += g_rounds;
    }
    state.SetItemsProcessed(total);
}
BENCHMARK(BM_ContextSwitch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EventFlagRoundTrip(benchmark::State& state) {
    // Each iteration boots a kernel whose threads do kRounds exchanges at
    // simulated time 0, then tears it down.
    g_target = kRounds;
    long total = 0;
    for (auto _ : state) {
        g_rounds = 0;
        boot([](void*) {
            g_a = {};
            g_b = {};
            g_ping = {};
            g_pong = {};
            tx_event_flags_create(&g_ping, "ping");
            tx_event_flags_create(&g_pong, "pong");
            tx_thread_create(
                &g_a, "server",
                [](ULONG) {
                    ULONG got;
                    for (;;) {
                        tx_event_flags_get(&g_ping, 1, TX_OR_CLEAR, &got, TX_WAIT_FOREVER);
                        tx_event_flags_set(&g_pong, 1, TX_OR);
                    }
                },
                0, g_stack_a, sizeof g_stack_a, 4, 4, 0, TX_AUTO_START);
            tx_thread_create(
                &g_b, "client",
                [](ULONG) {
                    ULONG got;
                    while (g_rounds < g_target) {
                        tx_event_flags_set(&g_ping, 1, TX_OR);
                        tx_event_flags_get(&g_pong, 1, TX_OR_CLEAR, &got, TX_WAIT_FOREVER);
                        g_rounds = g_rounds + 1;
                    }
                },
                0, g_stack_b, sizeof g_stack_b, 6, 6, 0, TX_AUTO_START);
        });
        sim::kernel_shutdown();
        total += g_rounds;
    }
    state.SetItemsProcessed(total);
}
BENCHMARK(BM_EventFlagRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SimulatedDay(benchmark::State& state) {
    for (auto _ : state) {
        g_rounds = 0;
        boot([](void*) {
            g_timer = {};
            tx_timer_create(
                &g_timer, "second", [](ULONG) { g_rounds = g_rounds + 1; }, 0, 100, 100, TX_AUTO_ACTIVATE);
        });
        sim::run_ticks(8'640'000);
        sim::kernel_shutdown();
    }
    state.counters["timer_calls"] = double(g_rounds);
}
BENCHMARK(BM_SimulatedDay)->Unit(benchmark::kMillisecond)->UseRealTime();

// The board port's timers as the firmware sets them: the 10 ms tick and the
// fixed-interval interrupt every 2^13 timer clocks (256 us), whose handler
// counts and, every 33rd time, sets a flag a waiting thread takes (the
// display's frame pacing).
unsigned g_fit_count;
void fit_entry() {
    ppc_mtspr(SPR_TSR, TSR_FIS);
    if (++g_fit_count < 33) return;
    g_fit_count = 0;
    tx_event_flags_set(&g_ping, 1, TX_OR);
}
void pit_entry() {
    ppc_mtspr(SPR_TSR, TSR_PIS);
    _tx_timer_interrupt();
}

void BM_FixedIntervalSecond(benchmark::State& state) {
    constexpr uint32_t kFitPeriod2To13 = 0x01000000;
    long frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        g_rounds = 0;
        sim::KernelOptions o;
        o.low_level_init = [] {
            g_fit_count = 0;
            ppc_set_vector(VEC_PIT, pit_entry);
            ppc_set_vector(VEC_FIT, fit_entry);
            ppc_mtspr(SPR_PIT, 320'000);
            ppc_mtspr(SPR_TCR, TCR_PIE | TCR_ARE | kFitPeriod2To13 | TCR_FIE);
        };
        o.application_define = [](void*) {
            g_a = {};
            g_ping = {};
            tx_event_flags_create(&g_ping, "frame");
            tx_thread_create(
                &g_a, "display",
                [](ULONG) {
                    ULONG got;
                    for (;;) {
                        tx_event_flags_get(&g_ping, 1, TX_OR_CLEAR, &got, TX_WAIT_FOREVER);
                        g_rounds = g_rounds + 1;
                    }
                },
                0, g_stack_a, sizeof g_stack_a, 4, 4, 0, TX_AUTO_START);
        };
        sim::kernel_boot(o);
        state.ResumeTiming();
        sim::run_for_ns(1'000'000'000ULL);
        state.PauseTiming();
        frames += g_rounds;
        sim::kernel_shutdown();
        state.ResumeTiming();
    }
    // 3,906 fixed-interval interrupts a simulated second.
    state.SetItemsProcessed(int64_t(state.iterations()) * 3906);
    state.counters["frames"] = double(frames) / double(state.iterations());
}
BENCHMARK(BM_FixedIntervalSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
