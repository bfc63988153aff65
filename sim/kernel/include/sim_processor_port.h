// The seam between the kernel and the processor model (sim/board). Neither
// sees the other's state: the kernel owns threads, time and the event queue;
// the processor owns the machine state, the timers and the exception vectors.
// Only the two of them include this header.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>

namespace sim::port {

// ---- What the kernel offers a processor model ----

// The simulation lock: one simulated CPU, so it guards the kernel, the event
// queue and the processor state alike. Every *_locked call below and every
// cpu_* call except cpu_start_default_tick runs with it held.
std::mutex& sim_lock();

// Whether this host thread runs a handler to which the lock is lent (see
// cpu_handler_keeps_lock): it holds the lock and the scopes it opens take it
// over instead of waiting for it.
inline thread_local bool t_lock_lent = false;

// A scope holding the simulation lock: every scope that takes it is one of
// these. Lent, it takes the held lock over and, however it ends, hands it
// back held, even when the code inside released it meanwhile.
class SimLock : public std::unique_lock<std::mutex> {
public:
    SimLock() : SimLock(t_lock_lent) {}
    ~SimLock() {
        if (!lent_) return;
        if (!owns_lock()) lock();
        release();
    }
    SimLock(const SimLock&) = delete;
    SimLock& operator=(const SimLock&) = delete;

private:
    explicit SimLock(bool lent)
        : std::unique_lock<std::mutex>(lent ? std::unique_lock<std::mutex>(sim_lock(), std::adopt_lock)
                                            : std::unique_lock<std::mutex>(sim_lock())),
          lent_(lent) {}
    bool lent_;
};

// Runs `fn` with the lock released (device code, handlers, callbacks): the
// scopes it opens wait for the lock like any other host thread's. The lock
// is held again when it returns or throws.
template <typename Fn>
void run_unlocked(std::unique_lock<std::mutex>& l, Fn&& fn) {
    struct Relock {
        std::unique_lock<std::mutex>& l;
        bool lent;
        ~Relock() {
            l.lock();
            t_lock_lent = lent;
        }
    } relock{l, t_lock_lent};
    t_lock_lent = false;
    l.unlock();
    fn();
}

uint64_t now_locked();  // simulated time, ns
uint64_t add_event_locked(uint64_t at_ns, std::function<void()> fn);
void cancel_event_locked(uint64_t id);
// A timer's step that may be taken late. Wall mode does not wake the host for
// it: when something else wakes it, the late ones are taken first, one by one
// at their own times, with the interrupts they raise taken in between. The
// step runs with the lock held: the timers come due often, and a step only
// sets status bits and re-arms.
uint64_t add_deferrable_timer_locked(uint64_t at_ns, void (*fn)());
// Time of the earliest queued event other than `id`, or kNoEvent.
constexpr uint64_t kNoEvent = std::numeric_limits<uint64_t>::max();
uint64_t first_event_except_locked(uint64_t id);
// Kernel ticks until its next timer or time-out expires (at least 1), or the
// maximum when nothing is armed.
uint64_t ticks_until_work_locked();
// The processor's interrupt state changed (line, enable, timer control):
// the running thread's next scheduling point is a full one.
void interrupt_state_changed_locked();
// Interrupts were just enabled: from a running thread this is a scheduling
// point (pending interrupts are taken, a readied thread may run); elsewhere
// it does nothing. May release and retake the lock.
void interrupts_enabled(std::unique_lock<std::mutex>& l);

// ---- What the kernel needs from the processor model ----

// Power-on state: interrupts off, timers stopped, no vectors.
void cpu_reset();
// The plain kernel tick when the board has no start-up of its own; runs in
// initialisation context without the lock.
void cpu_start_default_tick();
// The machine state. The kernel saves it per thread at context switches and
// clears/restores the interrupt enable around handlers.
uint32_t cpu_msr();
void cpu_set_msr(uint32_t value);
// The interrupt the processor would take now, regardless of the machine
// state's enable: 0 none, 1 external, 2 interval timer, 3 fixed timer.
int cpu_pending_vector();
// The handler installed at that interrupt's vector, or null.
void (*cpu_vector_handler(int vector))();
// Whether that interrupt's handler runs with the lock lent to it rather than
// released: one that comes due thousands of times a second and only counts
// and signals through kernel calls, touching no device.
bool cpu_handler_keeps_lock(int vector);
// Wall mode: the earliest time at which one of the processor's deferrable
// events must be taken on time (a tick that expires kernel work), or kNoEvent.
// Past those ticks, the next fixed-interval interrupt that is expected to
// have an effect (see cpu_interrupt_taken).
uint64_t cpu_deferral_deadline();
// Wall mode, after each interrupt taken: whether its handler readied a
// thread. The processor learns from these which of its deferrable timer
// interrupts have an effect, when they come at a steady count of periods.
void cpu_interrupt_taken(int vector, bool readied_thread);
// Whether cpu_deferral_deadline currently foresees the interrupts with an
// effect, so the host need not wake for every one to keep them on time.
bool cpu_effects_foreseen();
// Idle in virtual time: counts off at once the ticks that would only advance
// the kernel's clock (none beyond `limit_ns` or the next other event) and
// returns how many; the kernel adds them to its clock.
uint64_t cpu_skip_idle_ticks(uint64_t limit_ns);

}  // namespace sim::port
