// Board port start: the three interrupt entries and the timers, before the
// kernel starts. On the host the kernel keeps its own system and timer
// thread stacks, so only the vectors and timer registers remain to set.
#include "hw/processor.h"
#include "platform/interrupts.h"
#include "tx_api.h"

namespace {

constexpr uint32_t kPitReload = 320'000;               // 10 ms of the 32 MHz timer clock
constexpr uint32_t kTimerFitPeriod2To13 = 0x01000000;  // FIT period field 1: every 2^13 timer clocks
constexpr uint32_t kTimerControl = TCR_PIE | TCR_ARE | kTimerFitPeriod2To13 | TCR_FIE;

void external_entry() { external(); }

void pit_entry() {
    ppc_mtspr(SPR_TSR, TSR_PIS);
    _tx_timer_interrupt();
}

void fit_entry() {
    ppc_mtspr(SPR_TSR, TSR_FIS);
    fit_handler();
}

}  // namespace

extern "C" void _tx_initialize_low_level(void) {
    ppc_mtspr(SPR_EVPR, 0);
    ppc_set_vector(VEC_EXTERNAL, external_entry);
    ppc_set_vector(VEC_PIT, pit_entry);
    ppc_set_vector(VEC_FIT, fit_entry);
    ppc_mtspr(SPR_PIT, kPitReload);
    ppc_mtspr(SPR_TCR, kTimerControl);
    // The firmware runs with data relocation on, as the boot monitor
    // leaves the board; the threads take it over from here, and the
    // network set-up refuses to start without it.
    ppc_mtmsr(ppc_mfmsr() | MSR_DR);
}
