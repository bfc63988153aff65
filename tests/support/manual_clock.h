// Wall mode's clock moved by hand: the idle host's sleeps are recorded and
// last until it is notified, so a test decides when the wall moves on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <set>

#include "sim_kernel.h"
#include "sim_wall_clock.h"

namespace testclock {

class ManualClock : public sim::WallClock {
public:
    uint64_t now_ns() override {
        std::lock_guard<std::mutex> g(m_);
        return now_;
    }
    void sleep_until(std::condition_variable& cv, std::unique_lock<std::mutex>& l, uint64_t at_ns) override {
        {
            std::lock_guard<std::mutex> g(m_);
            deadlines_.insert(at_ns);
            last_deadline_ = at_ns;
            sleeps_++;
        }
        slept_.notify_all();
        cv.wait(l);  // only a notification moves this clock's world on
    }
    // Moves the clock to `ns` and returns once the simulation has taken
    // everything due before it (host input lands after what fell due
    // earlier) and the idle host has gone back to sleep.
    void advance_to(uint64_t ns) {
        set(ns);
        std::promise<uint64_t> done;
        sim::post_from_host([&] { done.set_value(sleeps()); });
        wait_for_sleeps_beyond(done.get_future().get());
    }
    void set(uint64_t ns) {
        std::lock_guard<std::mutex> g(m_);
        now_ = ns;
    }
    uint64_t sleeps() {
        std::lock_guard<std::mutex> g(m_);
        return sleeps_;
    }
    // Returns once the idle host has gone to sleep more than `n` times.
    void wait_for_sleeps_beyond(uint64_t n) {
        std::unique_lock<std::mutex> g(m_);
        slept_.wait(g, [&] { return sleeps_ > n; });
    }
    std::set<uint64_t> deadlines() {
        std::lock_guard<std::mutex> g(m_);
        return deadlines_;
    }
    uint64_t last_deadline() {
        std::lock_guard<std::mutex> g(m_);
        return last_deadline_;
    }
    void forget_deadlines() {
        std::lock_guard<std::mutex> g(m_);
        deadlines_.clear();
    }

private:
    std::mutex m_;
    std::condition_variable slept_;
    uint64_t sleeps_ = 0;
    uint64_t now_ = 0;
    uint64_t last_deadline_ = 0;
    std::set<uint64_t> deadlines_;
};

}  // namespace testclock
