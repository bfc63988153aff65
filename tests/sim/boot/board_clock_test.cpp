// signfw's clock moved on by the host ("--clock"): ten board minutes in a
// few host seconds, every wake still at its own board time; then the host's
// pace again. A line it cannot use changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board_clock.h"
#include "support/scenario.h"

using namespace scenario;

namespace {

std::vector<std::pair<uint64_t, ULONG>> g_wakes;  // a thread's wake times and kernel clock

double board_seconds(const std::string& answer) {
    EXPECT_EQ(answer.rfind("at ", 0), 0u) << answer;
    return std::strtod(answer.c_str() + 3, nullptr);
}

class BoardClockTest : public Kernel {
protected:
    void SetUp() override { g_wakes.clear(); }
    // The kernel on the wall clock, its time this clock's; a thread wakes
    // once a board minute.
    void boot_wall(uint64_t scale) {
        clock_ = std::make_unique<sim::BoardClock>(scale);
        trace().clear();
        slot_count() = 0;
        define_fn() = [] {
            spawn("minutes", 5, 5, [] {
                for (;;) {
                    g_wakes.push_back({sim::now_ns(), tx_time_get()});
                    tx_thread_sleep(6000);
                }
            });
        };
        sim::KernelOptions o;
        o.mode = sim::TimeMode::Wall;
        o.wall_clock = clock_.get();
        o.application_define = [](void*) { define_fn()(); };
        sim::kernel_boot(o);
        std::string error;
        control_ = sim::ClockControl::open("pty", *clock_, &error);
        ASSERT_TRUE(control_) << error;
    }
    void TearDown() override {
        sim::kernel_shutdown();
        control_.reset();
    }
    std::unique_ptr<sim::BoardClock> clock_;
    std::unique_ptr<sim::ClockControl> control_;
};

TEST_F(BoardClockTest, AnAdvanceRunsTenBoardMinutesAtOnceWithEveryWakeAtItsOwnTime) {
    boot_wall(1);
    auto began = std::chrono::steady_clock::now();
    double at = board_seconds(control_->answer("advance 600"));
    double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_GE(at, 600.0);
    EXPECT_LT(at, 630.0);
    EXPECT_LT(host, 30.0) << "the board waited for its time";

    // The thread woke at each board minute, by the kernel's clock exactly,
    // and by the board's time no later than the host took to get there.
    ASSERT_GE(g_wakes.size(), 11u);
    for (size_t i = 0; i < 11; i++) {
        EXPECT_EQ(g_wakes[i].second, ULONG(6000 * i)) << i;
        EXPECT_GE(g_wakes[i].first, i * 60'000'000'000ULL) << i;
        EXPECT_LT(g_wakes[i].first, i * 60'000'000'000ULL + 1'000'000'000ULL) << i;
    }

    // Then the clock keeps the host's pace: a board minute is not over at once.
    double now = board_seconds(control_->answer("time"));
    EXPECT_GE(now, at);
    EXPECT_LT(now, at + 30.0);
}

TEST_F(BoardClockTest, ALineItCannotUseIsRefusedAndMovesNothing) {
    boot_wall(1);
    for (const char* line : {"advance", "advance -1", "advance 1e3", "advance 2000000", "advance x", "time 5",
                             "forward 10", "advance  10"}) {
        std::string answer = control_->answer(line);
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << line << ": " << answer;
    }
    EXPECT_LT(board_seconds(control_->answer("time")), 30.0);
    EXPECT_LT(board_seconds(control_->answer("advance 0")), 30.0);
    double at = board_seconds(control_->answer("advance 0.5"));
    EXPECT_GE(at, 0.5);
}

// On a scaled clock ("--time-scale") the advance adds to the scaled time.
TEST_F(BoardClockTest, OnAScaledClockTheAdvanceAddsToTheScaledTime) {
    boot_wall(100);
    double before = board_seconds(control_->answer("time"));
    double at = board_seconds(control_->answer("advance 120"));
    EXPECT_GE(at, before + 120.0);
    ASSERT_GE(g_wakes.size(), 3u);
    EXPECT_EQ(g_wakes[2].second, 12000u);
}

}  // namespace
