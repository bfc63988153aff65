// The processor's own devices: machine state, timer status and control,
// the programmable-interval timer (kernel tick), the fixed-interval timer
// and the three exception vectors the firmware installs. It reaches the
// kernel only through the processor port; its state is guarded by the
// simulation lock.
#include <algorithm>
#include <atomic>
#include <limits>
#include <string>

#include "hw/processor.h"
#include "sim_kernel.h"
#include "sim_processor_port.h"
#include "tx_api.h"

namespace sim::port {

namespace {

struct Processor {
    uint32_t msr = 0;
    // Read and set through tsr_bits(): see there.
    alignas(std::atomic_ref<uint32_t>::required_alignment) uint32_t tsr = 0;
    uint32_t tcr = 0;
    uint32_t pit_reload = 0;
    uint32_t evpr = 0;
    bool external_line = false;
    void (*vec_external)() = nullptr;
    void (*vec_pit)() = nullptr;
    void (*vec_fit)() = nullptr;
    uint64_t pit_event = 0;  // 0: none
    uint64_t pit_next_ns = 0;
    uint64_t pit_period_ns = 0;
    uint64_t fit_event = 0;
    uint64_t fit_next_ns = 0;
    uint64_t fit_period_ns = 0;  // of the period field last written
    uint64_t fit_steps = 0;      // fixed-interval periods ended so far
    // Wall mode: the fixed-interval interrupts whose handler readied a
    // thread (a display paced by a count of periods), by period number.
    struct {
        uint64_t last = 0;     // the latest such period, 0: none yet
        uint64_t gap = 0;      // periods between the latest two
        unsigned repeats = 0;  // times that gap came again in a row
    } fit_effects;
};

Processor g_cpu;

// The interrupt entries clear the timer status as their first step, once
// every timer period, without the simulation lock (they run as firmware
// code, which does not hold it). Only the thread holding the CPU takes
// timer steps and runs handlers, so nothing else writes the bits meanwhile:
// a plain load and store will do for setting and clearing them (no locked
// read-modify-write each period), and atomic access keeps a host-side read
// well defined all the same.
std::atomic_ref<uint32_t> tsr_bits(Processor& p) { return std::atomic_ref<uint32_t>(p.tsr); }
void tsr_set(Processor& p, uint32_t bits) {
    auto t = tsr_bits(p);
    t.store(t.load(std::memory_order_relaxed) | bits, std::memory_order_relaxed);
}
void tsr_clear(Processor& p, uint32_t bits) {
    auto t = tsr_bits(p);
    t.store(t.load(std::memory_order_relaxed) & ~bits, std::memory_order_relaxed);
}

uint64_t fit_period_ns(uint32_t tcr) {
    static const unsigned kBits[4] = {9, 13, 17, 21};
    unsigned fp = (tcr & TCR_FP_MASK) >> 24;
    uint64_t clocks = uint64_t(1) << kBits[fp];
    return clocks * 1'000'000'000ULL / kTimerClockHz;
}

void pit_fire();

void arm_pit(Processor& p, uint64_t at) {
    if (p.pit_event) cancel_event_locked(p.pit_event);
    p.pit_next_ns = at;
    // A tick is taken late unless it expires kernel work (cpu_deferral_deadline).
    p.pit_event = add_deferrable_timer_locked(at, pit_fire);
}

// Timer steps run from the event queue with the lock held.
void pit_fire() {
    Processor& p = g_cpu;
    p.pit_event = 0;
    tsr_set(p, TSR_PIS);
    if ((p.tcr & TCR_ARE) && p.pit_period_ns) arm_pit(p, p.pit_next_ns + p.pit_period_ns);
}

void fit_fire() {
    Processor& p = g_cpu;
    p.fit_event = 0;
    p.fit_steps++;
    tsr_set(p, TSR_FIS);
    if (p.tcr & TCR_FIE) {
        p.fit_next_ns += p.fit_period_ns;
        p.fit_event = add_deferrable_timer_locked(p.fit_next_ns, fit_fire);
    }
}

// Re-evaluates the timers after a PIT or TCR write (lock held).
void program_timers(Processor& p) {
    p.fit_period_ns = fit_period_ns(p.tcr);
    if ((p.tcr & TCR_PIE) && p.pit_reload) {
        uint64_t period = uint64_t(p.pit_reload) * 1'000'000'000ULL / kTimerClockHz;
        if (period != p.pit_period_ns || !p.pit_event) {
            p.pit_period_ns = period;
            arm_pit(p, now_locked() + period);
        }
    } else if (p.pit_event) {
        cancel_event_locked(p.pit_event);
        p.pit_event = 0;
    }
    if ((p.tcr & TCR_FIE) && !p.fit_event) {
        p.fit_next_ns = now_locked() + p.fit_period_ns;
        // The fixed-interval interrupt is the firmware's pacing count: taken
        // late, in order, it still sees every one.
        p.fit_event = add_deferrable_timer_locked(p.fit_next_ns, fit_fire);
    } else if (!(p.tcr & TCR_FIE) && p.fit_event) {
        cancel_event_locked(p.fit_event);
        p.fit_event = 0;
    }
}

void default_tick_handler() {
    ppc_mtspr(SPR_TSR, TSR_PIS);
    _tx_timer_interrupt();
}

}  // namespace

void cpu_reset() {
    // Queued timer events belong to the kernel's queue, which it clears itself.
    g_cpu = Processor{};
}

void cpu_start_default_tick() {
    ppc_set_vector(VEC_PIT, default_tick_handler);
    ppc_mtspr(SPR_PIT, uint32_t(kNsPerTick * kTimerClockHz / 1'000'000'000ULL));
    ppc_mtspr(SPR_TCR, TCR_PIE | TCR_ARE);
}

uint32_t cpu_msr() { return g_cpu.msr; }

void cpu_set_msr(uint32_t value) { g_cpu.msr = value; }

int cpu_pending_vector() {
    Processor& p = g_cpu;
    if (p.external_line) return 1;
    uint32_t tsr = tsr_bits(p).load(std::memory_order_relaxed);
    if ((tsr & TSR_PIS) && (p.tcr & TCR_PIE)) return 2;
    if ((tsr & TSR_FIS) && (p.tcr & TCR_FIE)) return 3;
    return 0;
}

// The fixed-interval handler is the firmware's pacing count: it clears its
// status and counts, and touches no device.
bool cpu_handler_keeps_lock(int vector) { return vector == 3; }

void (*cpu_vector_handler(int vector))() {
    const Processor& p = g_cpu;
    switch (vector) {
        case 1: return p.vec_external;
        case 2: return p.vec_pit;
        case 3: return p.vec_fit;
        default: return nullptr;
    }
}

namespace {

// A gap seen three times in a row is taken to hold.
constexpr unsigned kForeseenRepeats = 2;

// The period number of the next fixed-interval interrupt expected to have an
// effect, or 0 when none is foreseen (no steady gap, or it is overdue).
uint64_t next_fit_effect(const Processor& p) {
    const auto& e = p.fit_effects;
    if (!(p.tcr & TCR_FIE) || !p.fit_event || e.repeats < kForeseenRepeats || e.gap == 0) return 0;
    uint64_t next = e.last + e.gap;
    return next > p.fit_steps ? next : 0;
}

uint64_t pit_deferral_deadline(Processor& p) {
    if (!p.pit_event || !p.pit_period_ns) return kNoEvent;
    if (tsr_bits(p).load(std::memory_order_relaxed) & TSR_PIS) return now_locked();  // a tick still waiting to be taken
    uint64_t work = ticks_until_work_locked();
    if (work == std::numeric_limits<uint64_t>::max()) return kNoEvent;
    uint64_t span = work - 1;
    if (span > (kNoEvent - p.pit_next_ns) / p.pit_period_ns) return kNoEvent;
    return p.pit_next_ns + span * p.pit_period_ns;
}

}  // namespace

uint64_t cpu_deferral_deadline() {
    Processor& p = g_cpu;
    uint64_t at = pit_deferral_deadline(p);
    if (uint64_t n = next_fit_effect(p)) {
        // fit_next_ns ends period fit_steps + 1.
        uint64_t ahead = n - p.fit_steps - 1;
        if (ahead <= (kNoEvent - p.fit_next_ns) / std::max<uint64_t>(p.fit_period_ns, 1))
            at = std::min(at, p.fit_next_ns + ahead * p.fit_period_ns);
    }
    return at;
}

void cpu_interrupt_taken(int vector, bool readied_thread) {
    Processor& p = g_cpu;
    if (vector != 3) return;
    auto& e = p.fit_effects;
    if (readied_thread) {
        uint64_t gap = p.fit_steps - e.last;
        if (e.last != 0 && gap == e.gap) {
            e.repeats++;
        } else {
            e.gap = e.last != 0 ? gap : 0;
            e.repeats = 0;
        }
        e.last = p.fit_steps;
    } else if (e.repeats >= kForeseenRepeats && p.fit_steps >= e.last + e.gap) {
        e.repeats = 0;  // the one foreseen had none: foresee nothing until the gap holds again
    }
}

bool cpu_effects_foreseen() { return next_fit_effect(g_cpu) != 0; }

// The tick handler only advances the kernel's clock, so ticks before the
// next kernel expiry and the next other event can be counted without being
// taken one by one.
uint64_t cpu_skip_idle_ticks(uint64_t limit_ns) {
    Processor& p = g_cpu;
    if (!p.pit_event || !p.pit_period_ns || (tsr_bits(p).load(std::memory_order_relaxed) & TSR_PIS)) return 0;
    uint64_t other = first_event_except_locked(p.pit_event);
    uint64_t work = ticks_until_work_locked();  // >= 1, or max
    if (work <= 1) return 0;
    uint64_t skip = work - 1;
    auto fits = [&](uint64_t n) {
        uint64_t last = p.pit_next_ns + (n - 1) * p.pit_period_ns;
        return last < other && last <= limit_ns;
    };
    if (!fits(1)) return 0;
    // Largest n <= skip whose last skipped tick lies before `other` and the limit.
    uint64_t hi_time = std::min(other == kNoEvent ? other : other - 1, limit_ns);
    uint64_t by_time = (hi_time - p.pit_next_ns) / p.pit_period_ns + 1;
    uint64_t n = std::min(skip, by_time);
    if (n == 0) return 0;
    arm_pit(p, p.pit_next_ns + n * p.pit_period_ns);
    return n;
}

}  // namespace sim::port

void sim::set_external_interrupt_line(bool asserted) {
    port::SimLock g;
    // Only a rising line can give the running thread an interrupt to take.
    if (asserted && !port::g_cpu.external_line) port::interrupt_state_changed_locked();
    port::g_cpu.external_line = asserted;
}

using sim::kTimerClockHz;
using sim::port::g_cpu;
using sim::port::SimLock;

uint32_t ppc_mfmsr() {
    SimLock g;
    return g_cpu.msr;
}

void ppc_mtmsr(uint32_t value) {
    SimLock l;
    // Only enabling can let a pending interrupt in.
    if ((value & MSR_EE) && !(g_cpu.msr & MSR_EE)) sim::port::interrupt_state_changed_locked();
    g_cpu.msr = value;
    // Enabling interrupts is a point at which pending ones are taken.
    sim::port::interrupts_enabled(l);
}

uint32_t ppc_mfspr(unsigned spr) {
    SimLock g;
    auto& p = g_cpu;
    switch (spr) {
        case SPR_TSR: return sim::port::tsr_bits(p).load(std::memory_order_relaxed);
        case SPR_TCR: return p.tcr;
        case SPR_PIT: {
            if (!p.pit_event || !p.pit_period_ns) return 0;
            uint64_t now = sim::port::now_locked();
            uint64_t left = p.pit_next_ns > now ? p.pit_next_ns - now : 0;
            return uint32_t(left * kTimerClockHz / 1'000'000'000ULL);
        }
        case SPR_EVPR: return p.evpr;
        default: break;
    }
    sim::fault("mfspr of an unmodelled special register " + std::to_string(spr));
}

void ppc_mtspr(unsigned spr, uint32_t value) {
    auto& p = g_cpu;
    if (spr == SPR_TSR) {  // the interrupt entries' hot path: no lock (see tsr_bits)
        sim::port::tsr_clear(p, value);
        return;
    }
    SimLock g;
    sim::port::interrupt_state_changed_locked();
    switch (spr) {
        case SPR_TCR:
            p.tcr = value;
            sim::port::program_timers(p);
            return;
        case SPR_PIT:
            p.pit_reload = value;
            sim::port::program_timers(p);
            return;
        case SPR_EVPR: p.evpr = value; return;
        default: break;
    }
    sim::fault("mtspr of an unmodelled special register " + std::to_string(spr));
}

void ppc_set_vector(uint32_t offset, void (*handler)()) {
    SimLock g;
    auto& p = g_cpu;
    switch (offset) {
        case VEC_EXTERNAL: p.vec_external = handler; return;
        case VEC_PIT: p.vec_pit = handler; return;
        case VEC_FIT: p.vec_fit = handler; return;
        default: break;
    }
    sim::fault("exception vector at an unmodelled offset " + std::to_string(offset));
}
