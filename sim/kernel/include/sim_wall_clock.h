// Wall mode's clock, which KernelOptions::wall_clock (sim_kernel.h) points
// to. A header of its own: the many files including sim_kernel.h need not
// parse <condition_variable> and <mutex>, which only the few that give or
// call a clock use.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sim {

// Wall mode's clock. Tests give their own to drive wall mode step by step.
class WallClock {
public:
    virtual ~WallClock() = default;
    // Time since boot.
    virtual uint64_t now_ns() = 0;
    // The idle host thread blocks on `cv` (lock `l` held) until it is
    // notified or this clock reaches `at_ns`; it may return early.
    virtual void sleep_until(std::condition_variable& cv, std::unique_lock<std::mutex>& l, uint64_t at_ns) = 0;
};

}  // namespace sim
