// The simulation's control surface: boot, time, device events, stop.
#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "core.h"

namespace sim::core {
void kernel_boot_impl(const KernelOptions& options);
void kernel_shutdown_impl();
std::vector<std::string> abandoned_threads_impl();
void run_until_impl(uint64_t limit);
[[noreturn]] void fault_impl(const std::string& what);
void set_fault_handler_impl(FaultHandler h);
}  // namespace sim::core

namespace sim {

using namespace core;

void kernel_boot(const KernelOptions& options) { kernel_boot_impl(options); }

bool kernel_running() {
    SimLock g;
    return st().booted;
}

void kernel_shutdown() { kernel_shutdown_impl(); }

std::vector<std::string> abandoned_threads() { return abandoned_threads_impl(); }

void run_ticks(uint64_t ticks) { run_for_ns(ticks * kNsPerTick); }

namespace {
std::mutex g_run_hooks_m;
std::vector<void (*)()> g_run_hooks;
}  // namespace

void at_each_run(void (*fn)()) {
    std::lock_guard<std::mutex> g(g_run_hooks_m);
    if (std::find(g_run_hooks.begin(), g_run_hooks.end(), fn) == g_run_hooks.end()) g_run_hooks.push_back(fn);
}

void run_for_ns(uint64_t ns) {
    std::vector<void (*)()> hooks;
    {
        std::lock_guard<std::mutex> g(g_run_hooks_m);
        hooks = g_run_hooks;
    }
    // Without the simulation lock: a hook may make kernel calls.
    for (auto fn : hooks) fn();
    uint64_t limit;
    {
        SimLock g;
        limit = st().limit + ns;
    }
    run_until_impl(limit);
}

// Without the lock: device models ask on every register access, and the
// time is one atomic word that only the running thread moves.
uint64_t now_ns() { return st().vtime; }

namespace {

// True when a scheduling point of the running thread `me` would do nothing:
// virtual time inside the limit, no host post, device event or interrupt
// due, and no kernel call since reschedule last kept it running.
// On the wall clock only a handler's points can be: a handler moves on by
// its own time (a status poll of a few hundred reads, say), and the rest of
// the world follows the clock.
bool wall_handler(const State& s) {
    return s.opt.mode == TimeMode::Wall && s.isr_depth > 0 && context() == Context::Interrupt;
}

bool settled(State& s, Thread* me) {
    bool wall = s.opt.mode != TimeMode::Virtual;
    if (s.shutting_down || (wall && !wall_handler(s)) || !s.host_posts.empty()) return false;
    if (s.started && !wall && s.vtime > s.limit) return false;
    if (!s.events.empty() && s.events.first_at() <= s.vtime) return false;
    if (s.started && s.isr_depth == 0 && (cpu_msr() & MSR_EE) && cpu_pending_vector() != 0) return false;
    if (!s.started || s.isr_depth > 0 || s.cur != me) return true;  // reschedule would return at once
    return me->state == TX_READY && me->settled_epoch == s.epoch;
}

// A scheduling point costing `ns`, with the lock held throughout, for the
// caller `me` in context `ctx`.
void charge_as(std::unique_lock<std::mutex>& l, uint64_t ns, Context ctx, Thread* me) {
    State& s = st();
    if (me && me->exited) return;  // unwinding: the world no longer waits on it
    if (!s.booted) {
        // No kernel: the caller is the whole machine; device events still run.
        s.vtime += ns;
        while (!s.events.empty() && s.events.first_at() <= s.vtime) {
            Event ev = take_first_event_locked();
            run_event_locked(l, ev);
        }
        return;
    }
    if (ctx == Context::Host) return;  // outside the world, which is stopped
    s.vtime += ns;
    // Inside a handler there is no reschedule and no interrupt to take:
    // settled means the same there.
    if ((ctx == Context::Thread || ctx == Context::Interrupt) && settled(s, me)) return;
    service(l);
    if (ctx == Context::Thread) reschedule(l);
}

void charge_locked(std::unique_lock<std::mutex>& l, uint64_t ns) { charge_as(l, ns, context(), self_thread()); }

// After a full scheduling point of the running thread `me` that left nothing
// to do, its next ones are cheap until the next event or the run limit.
// A handler running on its host thread (the interrupt entries end them on
// the way in and out) has the same until its return.
void start_fast_charges(State& s, Thread* me) {
    if (!me || !s.started || s.cur != me || me->exited) return;
    Context ctx = context();
    if (ctx != Context::Thread && ctx != Context::Interrupt) return;
    if (!settled(s, me) || (ctx == Context::Thread && me->state != TX_READY)) return;
    uint64_t until = s.opt.mode == TimeMode::Virtual ? s.limit + 1 : std::numeric_limits<uint64_t>::max();
    if (!s.events.empty()) until = std::min(until, s.events.first_at());
    s.fast_owner.store(me, std::memory_order_relaxed);
    s.fast_until.store(until, std::memory_order_relaxed);
}

// Without a kernel the caller is the whole machine (device code driven
// straight from a test or a benchmark): its charges are cheap as well, up to
// the next device event. The key stands for it in `fast_owner` and is never
// reached through.
char g_machine_key;
Thread* machine_key() { return reinterpret_cast<Thread*>(&g_machine_key); }

void start_machine_charges(State& s) {
    if (s.booted) return;
    s.fast_owner.store(machine_key(), std::memory_order_relaxed);
    s.fast_until.store(s.events.empty() ? std::numeric_limits<uint64_t>::max() : s.events.first_at(),
                       std::memory_order_relaxed);
}

// The cheap scheduling point: only the running thread moves time, and
// nothing can be due before `fast_until` (see State). A change made
// meanwhile by another host thread is seen at the next full one, as if it
// had come just after this point. False when the full one is needed.
inline bool charge_fast(State& s, uint64_t ns) {
    Thread* me = self_thread();
    Thread* key = me ? me : machine_key();
    if (s.fast_owner.load(std::memory_order_relaxed) != key) return false;
    uint64_t v = uint64_t(s.vtime) + ns;
    if (v >= s.fast_until.load(std::memory_order_acquire)) return false;
    s.vtime = v;
    return true;
}

// Out of line: register accesses inline only the cheap point above.
[[gnu::noinline]] void charge_full(State& s, uint64_t ns) {
    Thread* me = self_thread();
    SimLock l;
    charge_locked(l, ns);
    if (me)
        start_fast_charges(s, me);
    else
        start_machine_charges(s);
}

}  // namespace

void charge(uint64_t ns) {
    State& s = st();
    if (!charge_fast(s, ns)) charge_full(s, ns);
}

namespace {

// A busy wait's short path, in virtual time: while the next thing inside the
// wait is a processor timer step, the step and the interrupt it raises are
// taken right here, at the step's own time, without the general scheduling
// point's checks around each. The fixed-interval timer comes due every
// 256 us, so a long wait is mostly this. Anything else ends it: another
// event, the run limit, host input, a masked-off handler state, or a kernel
// call (a handler may have readied a thread). Returns the wait time it used.
uint64_t take_timer_steps(State& s, std::unique_lock<std::mutex>& l, Thread* me, uint64_t ns) {
    if (s.opt.mode != TimeMode::Virtual || !s.started) return 0;
    uint64_t used = 0;
    bool enabled = (cpu_msr() & MSR_EE) != 0;
    if (enabled && cpu_pending_vector() != 0) return 0;  // the general path takes it first
    for (;;) {
        if (s.shutting_down || s.isr_depth > 0 || s.cur != me || me->exited || me->state != TX_READY ||
            me->settled_epoch != s.epoch || !s.host_posts.empty())
            break;
        // Due strictly after now (one due already is the general path's),
        // within what is left of the wait and the run limit.
        const uint64_t now = s.vtime;
        uint64_t until = std::min(now + (ns - used), s.limit);
        uint64_t at = 0;
        void (*step)() = s.events.take_timer_due(now, until, at);
        if (!step) break;
        used += at - now;
        s.vtime = at;
        step();
        if (!enabled) continue;
        if (int v = cpu_pending_vector()) {
            take_interrupt(l, v);
            // The machine state is back as it was; an interrupt still
            // pending (not cleared by its handler) is the general path's.
            if (cpu_pending_vector() != 0) break;
        }
    }
    return used;
}

}  // namespace

void charge_busy(uint64_t ns) {
    State& s = st();
    SimLock l;
    while (ns > 0) {
        Thread* me = self_thread();
        Context ctx = context();
        if (s.booted && (ctx == Context::Host || (me && me->exited))) return;
        if (s.booted && ctx == Context::Thread) {
            uint64_t used = take_timer_steps(s, l, me, ns);
            ns -= used;
            if (used > 0) {
                // What the steps' handlers changed is seen to now.
                charge_as(l, 0, ctx, me);
                continue;
            }
        }
        uint64_t step = ns;
        if (!s.events.empty()) {
            uint64_t next = s.events.first_at();
            step = next <= s.vtime ? 0 : std::min(step, next - s.vtime);
        }
        // In virtual time the world stops just past its limit, as a CPU
        // spinning there would.
        if (s.booted && s.started && s.opt.mode == TimeMode::Virtual && s.limit >= s.vtime)
            step = std::min(step, s.limit - s.vtime + 1);
        charge_as(l, step, ctx, me);
        ns -= step;
    }
}

void charge_register_access() {
    State& s = st();
    uint64_t ns = s.booted ? s.opt.register_cost_ns : KernelOptions{}.register_cost_ns;
    if (!charge_fast(s, ns)) charge_full(s, ns);
}
void charge_monitor_call() {
    State& s = st();
    uint64_t ns = s.booted ? s.opt.monitor_cost_ns : KernelOptions{}.monitor_cost_ns;
    if (!charge_fast(s, ns)) charge_full(s, ns);
}

EventId schedule_at(uint64_t at_ns, std::function<void()> fn) {
    SimLock g;
    EventId id = add_event_locked(at_ns, std::move(fn));
    wake_idle(st());
    return id;
}

EventId schedule_quiet_at(uint64_t at_ns, std::function<void()> fn) {
    SimLock g;
    State& s = st();
    EventId id = add_event_locked(at_ns, std::move(fn));
    // No wake: the host sleeps on to the next event it must be awake for.
    if (s.opt.mode == TimeMode::Wall) s.quiet.insert(id);
    return id;
}

EventId schedule_in(uint64_t delay_ns, std::function<void()> fn) {
    SimLock g;
    EventId id = add_event_locked(st().vtime + delay_ns, std::move(fn));
    wake_idle(st());
    return id;
}

void cancel_event(EventId id) {
    SimLock g;
    cancel_event_locked(id);
}

bool idle_host_polling() { return st().idle_polling.load(); }

void set_idle_host_input(int fd, void (*take)(bool readable)) {
    SimLock g;
    State& s = st();
    if (s.host_input_fd == fd && s.host_input_take == take) return;
    s.host_input_fd = fd;
    s.host_input_take = take;
    wake_idle(s);  // an idle host sleeping without it looks again
}

void post_from_host(std::function<void()> fn) {
    SimLock g;
    st().host_posts.push_back(std::move(fn));
    end_fast_charges(st());
    wake_idle(st());
    st().resume_cv.notify_all();
}

bool wall_mode() {
    SimLock g;
    return st().booted && st().opt.mode == TimeMode::Wall;
}

bool in_interrupt_context() {
    SimLock g;
    return context() == Context::Interrupt;
}

void set_fault_handler(FaultHandler handler) { set_fault_handler_impl(handler); }

void fault(const std::string& what) { fault_impl(what); }

int wait_for_stop() {
    State& s = st();
    SimLock l;
    s.stop_cv.wait(l, [&] { return s.stop_requested; });
    return s.stop_code;
}

void request_stop(int code) {
    State& s = st();
    SimLock g;
    if (!s.stop_requested) s.stop_code = code;
    s.stop_requested = true;
    s.stop_cv.notify_all();
}

}  // namespace sim
