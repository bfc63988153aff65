// Test bodies on the kernel in virtual time: the first on a thread of
// priority 5, the second (optional) on one of priority 6, then the kernel is
// shut down. One set of threads and stacks serves every test program.
#pragma once

#include <functional>

namespace support {

// How the kernel runs the bodies.
struct BoardRun {
    bool interrupts = false;       // the board's low-level init (timer and interrupt controller)
    bool buffers = false;          // the shared work buffers made before the bodies start
    int ticks = 100000;            // how long at most
    bool until_done = false;       // stop, in steps of 10 ticks, once every body has returned
    std::function<void()> booted;  // after the boot, before the first tick
};

// True when every body returned within the run.
bool RunOnBoard(const BoardRun& run, std::function<void()> first, std::function<void()> second = nullptr);

// With the shared work buffers, for 100,000 ticks.
void RunOnBoardThreads(std::function<void()> first, std::function<void()> second = nullptr);

}  // namespace support
