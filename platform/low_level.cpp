// Board port start: exception vectors and the 10 ms kernel tick.
#include "platform/cpu.h"
#include "tx_api.h"

namespace {

void pit_entry() {
    ppc_mtspr(SPR_TSR, TSR_PIS);
    _tx_timer_interrupt();
}

}  // namespace

extern "C" void _tx_initialize_low_level(void) {
    ppc_mtspr(SPR_EVPR, 0);
    ppc_set_vector(VEC_PIT, pit_entry);
    ppc_mtspr(SPR_PIT, 320000);
    ppc_mtspr(SPR_TCR, TCR_PIE | TCR_ARE);
}
