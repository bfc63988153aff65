// The processor's own devices: machine state, timer status and control,
// the programmable-interval timer (kernel tick), the fixed-interval timer
// and the three exception vectors the firmware installs.
#include <limits>

#include "core.h"
#include "hw/processor.h"

namespace sim::core {

namespace {

// FP indexes the table of exponents: FP 0 gives 2^9 = 512 timer clocks, scaled here to nanoseconds
// and rounded down.
uint64_t fit_period_ns(uint32_t tcr) {
    static const unsigned kBits[4] = {9, 13, 17, 21};
    unsigned fp = (tcr & TCR_FP_MASK) >> 24;
    uint64_t clocks = uint64_t(1) << kBits[fp];
    return clocks * 1'000'000'000ULL / kTimerClockHz;
}

void pit_fire();

void arm_pit(State& s, uint64_t at) {
    // Drops the event already queued, so at most one PIT expiry is outstanding.
    if (s.pit_event) cancel_event_locked(s.pit_event);
    s.pit_next_ns = at;
    s.pit_event = add_event_locked(at, pit_fire);
}

// Takes the lock itself, so it must be run with the lock let go.
void pit_fire() {
    State& s = st();
    std::lock_guard<std::mutex> g(s.m);
    // This event has left the queue; clearing its id stops arm_pit from cancelling it.
    s.pit_event = 0;
    s.tsr |= TSR_PIS;
    // Counts from the due time, not from now, so a late expiry causes no drift: due at 1000 with
    // period 1000 but run at 1300, the next is still 2000. Without ARE the timer fires once.
    if ((s.tcr & TCR_ARE) && s.pit_period_ns) arm_pit(s, s.pit_next_ns + s.pit_period_ns);
}

void fit_fire() {
    State& s = st();
    std::lock_guard<std::mutex> g(s.m);
    s.fit_event = 0;
    s.tsr |= TSR_FIS;
    // The period is read afresh, so a new FP value takes effect from the next expiry.
    if (s.tcr & TCR_FIE) {
        s.fit_next_ns += fit_period_ns(s.tcr);
        s.fit_event = add_event_locked(s.fit_next_ns, fit_fire);
    }
}

void default_tick_handler() {
    // Acknowledged before the kernel tick: with PIS left set, cpu_pending_vector would report the
    // same interrupt again.
    ppc_mtspr(SPR_TSR, TSR_PIS);
    _tx_timer_interrupt();
}

}  // namespace

void cpu_reset() {
    State& s = st();
    s.msr = 0;
    s.tsr = 0;
    s.tcr = 0;
    s.pit_reload = 0;
    s.evpr = 0;
    s.external_line = false;
    s.vec_external = s.vec_pit = s.vec_fit = nullptr;
    // Ids are forgotten, not cancelled; shut-down empties the event queue before it resets the
    // processor.
    s.pit_event = s.fit_event = 0;
    s.pit_next_ns = s.pit_period_ns = 0;
    s.isr_depth = 0;
}

// Re-evaluates the timers after a PIT or TCR write (lock held).
void cpu_program_timers(State& s) {
    if ((s.tcr & TCR_PIE) && s.pit_reload) {
        uint64_t period = uint64_t(s.pit_reload) * 1'000'000'000ULL / kTimerClockHz;
        // A running timer with an unchanged period keeps its phase, so a TCR write for other bits
        // does not push the next tick back.
        if (period != s.pit_period_ns || !s.pit_event) {
            s.pit_period_ns = period;
            arm_pit(s, s.vtime + period);
        }
    } else if (s.pit_event) {
        cancel_event_locked(s.pit_event);
        s.pit_event = 0;
    }
    // An event already queued is left alone; fit_fire picks up a changed period.
    if ((s.tcr & TCR_FIE) && !s.fit_event) {
        s.fit_next_ns = s.vtime + fit_period_ns(s.tcr);
        s.fit_event = add_event_locked(s.fit_next_ns, fit_fire);
    } else if (!(s.tcr & TCR_FIE) && s.fit_event) {
        cancel_event_locked(s.fit_event);
        s.fit_event = 0;
    }
}

void cpu_start_default_tick() {
    // The handler goes in first, since an interrupt at an empty vector is a fault. From reset, the
    // PIT write only stores the reload value; setting PIE then starts the count.
    ppc_set_vector(VEC_PIT, default_tick_handler);
    ppc_mtspr(SPR_PIT, uint32_t(kNsPerTick * kTimerClockHz / 1'000'000'000ULL));
    ppc_mtspr(SPR_TCR, TCR_PIE | TCR_ARE);
}

// Fixed priority: external, PIT, FIT. A timer needs both its status and its enable bit. MSR_EE is
// left to the caller to check.
int cpu_pending_vector() {
    State& s = st();
    if (s.external_line) return 1;
    if ((s.tsr & TSR_PIS) && (s.tcr & TCR_PIE)) return 2;
    if ((s.tsr & TSR_FIS) && (s.tcr & TCR_FIE)) return 3;
    return 0;
}

void (*cpu_vector_handler(int v))() {
    State& s = st();
    switch (v) {
        case 1: return s.vec_external;
        case 2: return s.vec_pit;
        case 3: return s.vec_fit;
        default: return nullptr;
    }
}

// Idle in virtual time: the tick handler only advances the kernel's clock,
// so ticks before the next kernel expiry and the next other event can be
// counted without being taken one by one.
void cpu_skip_idle_ticks(uint64_t limit_ns) {
    State& s = st();
    // A tick already pending must be taken as an interrupt before later ones are counted off.
    if (!s.pit_event || !s.pit_period_ns || (s.tsr & TSR_PIS)) return;
    uint64_t other = std::numeric_limits<uint64_t>::max();
    // Events are in time order, so the first that is not the PIT's is the earliest.
    for (auto& e : s.events) {
        if (e.first.second != s.pit_event) {
            other = e.first.first;
            break;
        }
    }
    uint64_t work = ticks_until_work();  // >= 1, or max
    if (work <= 1) return;
    // The tick that brings work is left to the real handler: work 5 skips at most 4.
    uint64_t skip = work - 1;
    // Needs n >= 1, as n - 1 is unsigned.
    auto fits = [&](uint64_t n) {
        uint64_t last = s.pit_next_ns + (n - 1) * s.pit_period_ns;
        return last < other && last <= limit_ns;
    };
    // Also ensures that the subtraction from hi_time below cannot wrap.
    if (!fits(1)) return;
    // Largest n <= skip whose last skipped tick lies before `other` and the limit.
    uint64_t hi_time = std::min(other == std::numeric_limits<uint64_t>::max() ? other : other - 1, limit_ns);
    // Next tick 10, period 10, other event 45, limit 100: hi_time is 44 and by_time 34 / 10 + 1 =
    // 4, for ticks 10, 20, 30 and 40.
    uint64_t by_time = (hi_time - s.pit_next_ns) / s.pit_period_ns + 1;
    uint64_t n = std::min(skip, by_time);
    if (n == 0) return;
    s.mono_ticks += n;
    arm_pit(s, s.pit_next_ns + n * s.pit_period_ns);
}

}  // namespace sim::core

using namespace sim::core;
using sim::kTimerClockHz;

uint32_t ppc_mfmsr() {
    State& s = st();
    std::lock_guard<std::mutex> g(s.m);
    return s.msr;
}

void ppc_mtmsr(uint32_t value) {
    State& s = st();
    std::unique_lock<std::mutex> l(s.m);
    s.msr = value;
    // Enabling interrupts is a point at which pending ones are taken.
    if (s.started && context() == Context::Thread) {
        // Handlers and start-up code only store the value. In a thread, service takes what is
        // pending, then reschedule yields to any thread that should now run first.
        service(l);
        reschedule(l);
    }
}

uint32_t ppc_mfspr(unsigned spr) {
    State& s = st();
    std::lock_guard<std::mutex> g(s.m);
    switch (spr) {
        case SPR_TSR: return s.tsr;
        case SPR_TCR: return s.tcr;
        case SPR_PIT: {
            if (!s.pit_event || !s.pit_period_ns) return 0;
            // An overdue expiry reads as 0 instead of wrapping.
            uint64_t left = s.pit_next_ns > s.vtime ? s.pit_next_ns - s.vtime : 0;
            return uint32_t(left * kTimerClockHz / 1'000'000'000ULL);
        }
        break;
        case SPR_EVPR: return s.evpr;
        default: break;
    }
    sim::fault("mfspr of an unmodelled special register " + std::to_string(spr));
}

void ppc_mtspr(unsigned spr, uint32_t value) {
    State& s = st();
    std::lock_guard<std::mutex> g(s.m);
    switch (spr) {
        // Writing a 1 clears that bit: with PIS and FIS set, writing PIS leaves FIS pending.
        case SPR_TSR: s.tsr &= ~value; return;
        case SPR_TCR: s.tcr = value; cpu_program_timers(s); return;
        case SPR_PIT: s.pit_reload = value; cpu_program_timers(s); return;
        case SPR_EVPR: s.evpr = value; return;
        default: break;
    }
    sim::fault("mtspr of an unmodelled special register " + std::to_string(spr));
}

// A null handler is accepted here; the fault comes only when an interrupt is taken at that vector.
void ppc_set_vector(uint32_t offset, void (*handler)()) {
    State& s = st();
    std::lock_guard<std::mutex> g(s.m);
    switch (offset) {
        case VEC_EXTERNAL: s.vec_external = handler; return;
        case VEC_PIT: s.vec_pit = handler; return;
        case VEC_FIT: s.vec_fit = handler; return;
        default: break;
    }
    sim::fault("exception vector at an unmodelled offset " + std::to_string(offset));
}
