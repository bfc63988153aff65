// Wall mode driven by a hand-moved clock: the idle host sleeps until work is
// due, and the fixed-interval interrupts and ticks that fell due meanwhile
// are taken on waking, each at its own time and in order.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "hw/processor.h"
#include "support/manual_clock.h"
#include "support/scenario.h"

using namespace scenario;
using testclock::ManualClock;

namespace {

constexpr uint64_t kFitNs = 256'000;  // 2^13 clocks of the 32 MHz timer
constexpr uint64_t kTickNs = 10'000'000;

ManualClock* g_clock;
// What the interrupt handlers saw: the kind ('F' fixed-interval, 'T' tick)
// and the simulated time, in the order taken.
std::vector<std::pair<char, uint64_t>> g_taken;
std::vector<std::pair<uint64_t, ULONG>> g_wakes;  // a thread's wake times and kernel clock
std::set<std::thread::id> g_tick_hosts;           // the host threads the tick handler ran on
int g_fit_divisor;
int g_fit_count;
int g_since_frame;
TX_EVENT_FLAGS_GROUP g_frames;

void tick_entry() {
    ppc_mtspr(SPR_TSR, TSR_PIS);
    g_taken.push_back({'T', sim::now_ns()});
    g_tick_hosts.insert(std::this_thread::get_id());
    sim::charge_register_access();  // a handler's own time passes, not the backlog's
    _tx_timer_interrupt();
}

void fit_entry() {
    ppc_mtspr(SPR_TSR, TSR_FIS);
    g_taken.push_back({'F', sim::now_ns()});
    g_fit_count++;
    if (++g_since_frame >= g_fit_divisor) {
        g_since_frame = 0;
        tx_event_flags_set(&g_frames, 1, TX_OR);
    }
}

void board_start() {
    ppc_set_vector(VEC_PIT, tick_entry);
    ppc_set_vector(VEC_FIT, fit_entry);
    ppc_mtspr(SPR_PIT, uint32_t(kTickNs * sim::kTimerClockHz / 1'000'000'000ULL));
    ppc_mtspr(SPR_TCR, TCR_PIE | TCR_ARE | TCR_FIE | 0x01000000);  // FIT period field 1
}

class WallMode : public Kernel {
protected:
    void SetUp() override {
        g_clock = &clock_;
        g_taken.clear();
        g_wakes.clear();
        g_tick_hosts.clear();
        g_fit_count = 0;
        g_since_frame = 0;
        g_frames = {};
    }
    void boot_wall(std::function<void()> define, int fit_divisor, uint64_t idle_lead_ns = 0) {
        g_fit_divisor = fit_divisor;
        trace().clear();
        slot_count() = 0;
        define_fn() = [define = std::move(define)] {
            tx_event_flags_create(&g_frames, "frames");
            define();
        };
        sim::KernelOptions o;
        o.mode = sim::TimeMode::Wall;
        o.wall_clock = &clock_;
        o.idle_lead_ns = idle_lead_ns;
        o.low_level_init = board_start;
        o.application_define = [](void*) { define_fn()(); };
        sim::kernel_boot(o);
        clock_.wait_for_sleeps_beyond(0);  // the world has settled at time 0
    }
    // A display thread that runs once per frame the interrupts signal,
    // noting when and after how many interrupts.
    void boot_display(int fit_divisor) {
        boot_wall(
            [] {
                spawn("display", 3, 3, [] {
                    for (;;) {
                        ULONG got;
                        tx_event_flags_get(&g_frames, 1, TX_OR_CLEAR, &got, TX_WAIT_FOREVER);
                        g_wakes.push_back({sim::now_ns(), ULONG(g_fit_count)});
                    }
                });
            },
            fit_divisor);
    }
    void advance_to(uint64_t ns) { clock_.advance_to(ns); }
    std::pair<std::vector<uint64_t>, std::vector<uint64_t>> ticker_wakes(uint64_t idle_lead_ns);
    ManualClock clock_;
};

// A thread that wakes every tick, the clock at 0 and then at 25 ms: the
// wakes taken by then.
std::pair<std::vector<uint64_t>, std::vector<uint64_t>> WallMode::ticker_wakes(uint64_t idle_lead_ns) {
    boot_wall(
        [] {
            spawn("ticker", 5, 5, [] {
                for (;;) {
                    g_wakes.push_back({sim::now_ns(), tx_time_get()});
                    tx_thread_sleep(1);
                }
            });
        },
        1, idle_lead_ns);
    auto wakes = [] {
        std::vector<uint64_t> v;
        for (auto& w : g_wakes) v.push_back(w.first);
        return v;
    };
    advance_to(0);  // settled
    std::vector<uint64_t> at_start = wakes();
    advance_to(25'000'000);
    return {at_start, wakes()};
}

TEST_F(WallMode, WithoutALeadTheIdleHostTakesNothingAheadOfTheClock) {
    auto [at_start, at_25ms] = ticker_wakes(0);
    EXPECT_EQ(at_start, (std::vector<uint64_t>{0}));
    ASSERT_GE(at_25ms.size(), 3u);
    EXPECT_LE(at_25ms.back(), 25'000'000u);
}

TEST_F(WallMode, IdleLeadTakesWhatFallsDueThatFarAheadAtOnceAndNothingBeyond) {
    constexpr uint64_t kLead = 25'000'000;
    auto [at_start, at_25ms] = ticker_wakes(kLead);
    // With the clock still at 0, the wake at 10 ms has been taken.
    ASSERT_GE(at_start.size(), 2u);
    EXPECT_GE(at_start[1], kTickNs);
    EXPECT_LE(at_start.back(), kLead);
    // At 25 ms, the wakes up to 50 ms may be, and none past it.
    EXPECT_GT(at_25ms.back(), 25'000'000u);
    EXPECT_LE(at_25ms.back(), 25'000'000 + kLead);
}

TEST_F(WallMode, IdleHostSleepsToTheNextWakeAndTakesEveryFixedIntervalInterruptInOrder) {
    boot_wall(
        [] {
            spawn("heartbeat", 5, 5, [] {
                for (;;) {
                    g_wakes.push_back({sim::now_ns(), tx_time_get()});
                    tx_thread_sleep(50);
                }
            });
        },
        1);
    advance_to(1'000'000'500);

    std::vector<uint64_t> fits, ticks;
    for (auto& [kind, at] : g_taken) (kind == 'F' ? fits : ticks).push_back(at);
    // 3,906.25 periods in the second: every one taken, each at its own time
    // (or just after, where a tick's handler held the processor then).
    auto near = [](uint64_t at, uint64_t due) { return at >= due && at < due + 1000; };
    ASSERT_EQ(fits.size(), 3906u);
    for (size_t i = 0; i < fits.size(); i++) ASSERT_PRED2(near, fits[i], (i + 1) * kFitNs) << i;
    ASSERT_EQ(ticks.size(), 100u);
    for (size_t i = 0; i < ticks.size(); i++) ASSERT_EQ(ticks[i], (i + 1) * kTickNs) << i;
    EXPECT_TRUE(std::is_sorted(g_taken.begin(), g_taken.end(), [](auto& a, auto& b) { return a.second < b.second; }));
    EXPECT_EQ(g_fit_count, 3906);

    // The thread ran at its ticks (once their handler's register access was
    // done), with the kernel clock it had then.
    const uint64_t handler = sim::KernelOptions{}.register_cost_ns;
    EXPECT_EQ(g_wakes, (std::vector<std::pair<uint64_t, ULONG>>{
                           {0, 0}, {500'000'000 + handler, 50}, {1'000'000'000 + handler, 100}}));
    // The host only ever asked to sleep until the thread's next tick.
    for (uint64_t at : clock_.deadlines()) EXPECT_EQ(at % 500'000'000, 0u) << at;
}

// The only thread, blocked, does the idle steps itself: every tick is taken
// on its own host thread, so its wakes cost no switch to another.
TEST_F(WallMode, ABlockedThreadTakesTheTicksThatWakeItOnItsOwnHostThread) {
    static std::thread::id heartbeat_host;
    boot_wall(
        [] {
            spawn("heartbeat", 5, 5, [] {
                heartbeat_host = std::this_thread::get_id();
                for (;;) {
                    g_wakes.push_back({sim::now_ns(), tx_time_get()});
                    tx_thread_sleep(50);
                }
            });
        },
        1);
    advance_to(1'000'000'500);
    ASSERT_EQ(g_wakes.size(), 3u);
    EXPECT_EQ(g_wakes.back().second, 100u);
    EXPECT_EQ(g_tick_hosts, std::set<std::thread::id>{heartbeat_host});
}

// A quiet device event never sets the host's wake time: it is taken at its
// own time, in order, when the host wakes for the ordinary one after it.
TEST_F(WallMode, QuietEventsAreTakenAtTheirTimesWhenTheHostWakesForALaterOne) {
    static std::vector<std::pair<char, uint64_t>> seen;
    seen.clear();
    boot_wall(
        [] {
            spawn("device user", 5, 5, [] {
                for (uint64_t at : {3'000'000ULL, 4'000'000ULL})
                    sim::schedule_quiet_at(at, [] { seen.push_back({'q', sim::now_ns()}); });
                sim::schedule_at(5'000'000, [] { seen.push_back({'o', sim::now_ns()}); });
                tx_thread_sleep(100);
            });
        },
        1000);  // no frames
    advance_to(6'000'000);
    EXPECT_EQ(seen, (std::vector<std::pair<char, uint64_t>>{{'q', 3'000'000}, {'q', 4'000'000}, {'o', 5'000'000}}));
    const auto& asked = clock_.deadlines();
    EXPECT_EQ(asked.count(3'000'000), 0u);
    EXPECT_EQ(asked.count(4'000'000), 0u);
    EXPECT_EQ(asked.count(5'000'000), 1u);
}

TEST_F(WallMode, ThreadReadiedByALateInterruptRunsAtItsTimeAndTheHostThenWakesForTheNextFrame) {
    boot_display(33);
    advance_to(1'000'000'500);

    ASSERT_EQ(g_wakes.size(), size_t(3906 / 33));
    for (size_t i = 0; i < g_wakes.size(); i++) {
        uint64_t fit = (i + 1) * 33;
        ASSERT_EQ(g_wakes[i], std::make_pair(fit * kFitNs, ULONG(fit))) << i;
    }
    EXPECT_EQ(g_fit_count, 3906);
    // Those interrupts have an effect, every 33rd: the host now wakes for the
    // next of those (after 118 x 33 = 3,894), not for each interrupt.
    EXPECT_EQ(clock_.deadlines().count(3927 * kFitNs), 1u);
    EXPECT_EQ(clock_.deadlines().count(3907 * kFitNs), 0u);
}

TEST_F(WallMode, HostWakesFrameToFrameOnTimeAndRelearnsWhenTheCountChanges) {
    boot_display(33);
    // The clock moves on only as far as each wake the host asks for.
    auto run_until = [&](uint64_t end) {
        while (clock_.last_deadline() < end) advance_to(clock_.last_deadline());
    };
    advance_to(100 * kFitNs);  // learns the count from the interrupts taken late
    run_until(1'000'000'000);
    // Every frame's interrupt taken on time, so the thread ran on time; the
    // host slept from frame to frame, not from interrupt to interrupt.
    auto frames_on_time = [&](size_t from, int first_fit, int divisor) {
        for (size_t i = from; i < g_wakes.size(); i++) {
            uint64_t fit = uint64_t(first_fit) + (i - from) * uint64_t(divisor);
            ASSERT_EQ(g_wakes[i], std::make_pair(fit * kFitNs, ULONG(fit))) << i;
        }
    };
    frames_on_time(0, 33, 33);
    size_t frames = g_wakes.size();
    EXPECT_GE(frames, 3906u / 33);
    EXPECT_LT(clock_.sleeps(), 3 * frames);

    // A new count: the first frame after it is late for the host, yet the
    // thread runs at its own time; the host then wakes for each interrupt
    // until it has the new count, and sleeps frame to frame again.
    int last_fit = int(g_wakes.back().second);
    g_fit_divisor = 20;  // the next frame is 20 periods on
    run_until(2'000'000'000);
    frames_on_time(frames, last_fit + 20, 20);
    clock_.forget_deadlines();
    size_t before = g_wakes.size(), sleeps = clock_.sleeps();
    run_until(2'500'000'000);
    const uint64_t phase = g_wakes[before - 1].second;
    frames_on_time(before, int(phase) + 20, 20);
    for (uint64_t at : clock_.deadlines()) {
        EXPECT_EQ(at % kFitNs, 0u) << at;
        EXPECT_EQ((at / kFitNs - phase) % 20, 0u) << at;
    }
    EXPECT_LE(clock_.sleeps() - sleeps, g_wakes.size() - before + 2);
    EXPECT_EQ(uint64_t(g_fit_count), clock_.now_ns() / kFitNs);
}

}  // namespace

// On the host's own clock a blocked thread with nothing else to run waits on
// a host input set too: input there is taken on that same host thread,
// which the flag it raises readies, with no other host thread in between.
TEST_F(Kernel, HostInputReadiesABlockedThreadOnItsOwnHostThread) {
    static int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    static std::promise<std::thread::id> woke;
    woke = {};
    static std::thread::id took_on;
    static std::vector<bool> looks;  // each look after a wait: whether the input was readable
    looks.clear();
    sim::set_idle_host_input(pipe_fds[0], [](bool readable) {
        looks.push_back(readable);
        if (!readable) return;
        char c;
        (void)!::read(pipe_fds[0], &c, 1);
        took_on = std::this_thread::get_id();
        tx_event_flags_set(&g_frames, 1, TX_OR);
    });
    g_frames = {};
    trace().clear();
    slot_count() = 0;
    sim::KernelOptions o;
    o.mode = sim::TimeMode::Wall;
    o.application_define = [](void*) {
        tx_event_flags_create(&g_frames, "input");
        spawn("waiter", 5, 5, [] {
            ULONG got;
            tx_event_flags_get(&g_frames, 1, TX_OR_CLEAR, &got, TX_WAIT_FOREVER);
            woke.set_value(std::this_thread::get_id());
        });
    };
    sim::kernel_boot(o);
    for (int i = 0; i < 3000 && !sim::idle_host_polling(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(sim::idle_host_polling()) << "the blocked thread waits on the input";
    ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
    auto f = woke.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(f.get(), took_on) << "taken on the waiting thread's own host thread";
    sim::kernel_shutdown();
    sim::set_idle_host_input(-1, nullptr);
    EXPECT_NE(std::count(looks.begin(), looks.end(), true), 0);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}
