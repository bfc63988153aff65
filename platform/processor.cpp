#include "platform/processor.h"

#include "hw/board.h"
#include "hw/delay.h"
#include "hw/processor.h"
#include "hw/regs.h"

uint32_t ppcMfmsr() { return ppc_mfmsr(); }

// On the board this reads one word of every 32-byte line of the first
// 16 KiB so the cache's dirty lines are evicted. The host port has no data
// cache between the processor and the DMA models, so there is nothing to
// write back.
void cache_flush() {}

void reset_logic() {
    reg_write16(hw::board::kFpgaReset, 0);
    // A short settle time for the logic before it is touched again.
    spin_delay(10);
}
