// The board port's busy wait: the loop's duration passes as simulated time
// instead of host time.
#include "hw/delay.h"

#include "sim_kernel.h"

void spin_delay(uint32_t iterations) { sim::charge_busy(uint64_t(iterations) * hw::delay::kNsPerIteration); }
