// Busy waiting of the board port: the firmware's settle times are counted
// loop rounds, not timer waits, and every such wait goes through here.
#pragma once

#include <cstdint>

namespace hw::delay {

// The processor core clock and what one round of the counting loop costs
// there: a volatile counter is loaded, incremented, stored, compared and
// branched on, about six core cycles on the 405's single-issue pipeline.
constexpr uint64_t kCoreClockHz = 200'000'000;
constexpr uint64_t kCyclesPerIteration = 6;
constexpr uint64_t kNsPerIteration = kCyclesPerIteration * 1'000'000'000ULL / kCoreClockHz;  // 30 ns

}  // namespace hw::delay

// Spins for `iterations` rounds of the counting loop. On the board this is
// the loop itself; the simulated board lets the same time pass as simulated
// time, taking every interrupt that falls due meanwhile.
void spin_delay(uint32_t iterations);
