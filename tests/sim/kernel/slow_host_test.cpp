// Wall mode on a slow host: every look at the clock finds it moved on by a
// fixed stretch, as on a loaded host or a scaled clock, where a look or two
// can cost a good part of a tick. However late the host gets, a thread woken
// by a tick runs, and reads that tick, before any later tick is taken.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim_wall_clock.h"
#include "support/scenario.h"

using namespace scenario;

namespace {

constexpr uint64_t kTickNs = sim::kNsPerTick;

// Each reading is a fixed step on from the last, up to `end`, where the
// clock stops; a sleep before then ends at once at its deadline (the host
// slept exactly that long), one past it lasts until the kernel wakes the
// sleeper.
class SlowHostClock : public sim::WallClock {
public:
    SlowHostClock(uint64_t step, uint64_t end) : step_(step), end_(end) {}
    uint64_t now_ns() override {
        std::lock_guard<std::mutex> g(m_);
        now_ = std::min(now_ + step_, end_);
        return now_;
    }
    void sleep_until(std::condition_variable& cv, std::unique_lock<std::mutex>& l, uint64_t at_ns) override {
        {
            std::lock_guard<std::mutex> g(m_);
            if (at_ns < end_) {
                now_ = std::max(now_, at_ns);
                return;
            }
            stopped_ = true;
        }
        stopped_cv_.notify_all();
        cv.wait(l);
    }
    void wait_until_stopped() {
        std::unique_lock<std::mutex> g(m_);
        stopped_cv_.wait(g, [&] { return stopped_; });
    }

private:
    const uint64_t step_;
    const uint64_t end_;
    std::mutex m_;
    std::condition_variable stopped_cv_;
    uint64_t now_ = 0;
    bool stopped_ = false;
};

struct Sleeper {
    const char* name;
    ULONG period;                // ticks between wakes
    std::vector<ULONG> woke_at;  // the kernel clock at each wake
};
std::vector<Sleeper> g_sleepers;

class SlowHost : public Kernel {
protected:
    // Boots on `clock` with one thread per sleeper and returns once the
    // clock has reached its end.
    void run(SlowHostClock& clock) {
        trace().clear();
        slot_count() = 0;
        define_fn() = [] {
            for (size_t i = 0; i < g_sleepers.size(); i++) {
                spawn(g_sleepers[i].name, 5, 5, [i] {
                    Sleeper& me = g_sleepers[i];
                    for (;;) {
                        me.woke_at.push_back(tx_time_get());
                        tx_thread_sleep(me.period);
                    }
                });
            }
        };
        sim::KernelOptions o;
        o.mode = sim::TimeMode::Wall;
        o.wall_clock = &clock;
        o.application_define = [](void*) { define_fn()(); };
        sim::kernel_boot(o);
        clock.wait_until_stopped();
    }
};

// Steps of a few milliseconds to most of a tick: one of them falls between
// the look that finds the next tick not yet due and the woken thread's
// first scheduling point, whichever look that is. One thread (it takes its
// own ticks while blocked) and two (the other is handed the CPU).
TEST_F(SlowHost, AThreadWokenByATickReadsThatTickHoweverLateTheHost) {
    constexpr uint64_t kEnd = 40 * kTickNs;
    for (const std::vector<ULONG>& periods : {std::vector<ULONG>{1}, {3}, {1, 1}, {2, 3}}) {
        for (uint64_t step_us = 500; step_us < kTickNs / 1000; step_us += 500) {
            std::string name = "periods";
            for (ULONG p : periods) name += " " + std::to_string(p);
            SCOPED_TRACE(name + ", a look every " + std::to_string(step_us) + " us");
            g_sleepers.clear();
            for (ULONG p : periods) g_sleepers.push_back({g_sleepers.empty() ? "first" : "second", p, {}});
            SlowHostClock clock(step_us * 1000, kEnd);
            run(clock);
            sim::kernel_shutdown();
            for (const Sleeper& s : g_sleepers) {
                EXPECT_GE(s.woke_at.size(), size_t(30 / s.period)) << s.name;
                std::vector<ULONG> on_time;
                for (size_t i = 0; i < s.woke_at.size(); i++) on_time.push_back(ULONG(i * s.period));
                EXPECT_EQ(s.woke_at, on_time) << s.name;
            }
        }
    }
}

}  // namespace
