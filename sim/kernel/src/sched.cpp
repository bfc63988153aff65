// One simulated CPU: a host thread per kernel thread, and a baton (`cur`)
// that only one of them holds. Whoever holds it runs; everyone else waits on
// their own condition variable. Interrupts and device events are taken by
// the baton holder at scheduling points.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <utility>

#include "core.h"

namespace sim::core {

State g_state;
constinit thread_local Thread* t_self = nullptr;

namespace {
thread_local bool t_is_idle = false;
// Set while a blocked thread does the idle thread's steps in its place.
thread_local bool t_idle_in_place = false;
// The idle thread, or a thread doing its steps: late events are its to take.
bool acting_as_idle() { return t_is_idle || t_idle_in_place; }
// Set while a thread releases a mutex: see ReleaseScope.
thread_local bool t_releasing = false;
FaultHandler g_fault_handler = nullptr;

// The host wakes at least this often when idle in wall mode.
constexpr uint64_t kMaxIdleSleepNs = 1'000'000'000ULL;
// After a late-taken event readied a thread, the host wakes on time for all
// events for this long: whatever those interrupts drive (frames) stays paced.
constexpr uint64_t kDeferBackoffNs = 1'000'000'000ULL;

// How far a running thread's simulated time may run ahead of the wall clock.
constexpr uint64_t kWallLeadNs = 20'000'000ULL;

uint64_t wall_ns(State& s) {
    if (s.opt.wall_clock) return s.opt.wall_clock->now_ns();
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - s.wall_base).count());
}

// Ordering key of a ready thread: effective priority, protected-preempted
// first, then FIFO.
struct Key {
    UINT eff;
    int normal;
    uint64_t seq;
    bool operator<(const Key& o) const {
        if (eff != o.eff) return eff < o.eff;
        if (normal != o.normal) return normal < o.normal;
        return seq < o.seq;
    }
};
Key key_of(const Thread* t) {
    return Key{t->preempted ? t->threshold : t->priority, t->preempted ? 0 : 1, t->ready_seq};
}

Thread* best_ready(State& s, const Thread* except) {
    Thread* best = nullptr;
    for (auto& up : s.threads) {
        Thread* t = up.get();
        if (t == except || t->state != TX_READY || t->exited) continue;
        if (!best || key_of(t) < key_of(best)) best = t;
    }
    return best;
}

// Only make_ready makes a thread ready, and it counts each in `readied`:
// once a look found none, none is until that count moves. The idle steps
// ask once per interrupt taken, thousands of times a simulated second.
Thread* next_ready(State& s) {
    if (s.none_ready_at == s.readied) return nullptr;
    Thread* t = best_ready(s, nullptr);
    if (!t) s.none_ready_at = s.readied;
    return t;
}

// How long a thread that handed the CPU on looks for it to come back
// before it sleeps. A sleeping host thread's wake costs tens of
// microseconds on a busy host, and the thread handed to often hands back
// sooner (it takes a flag and blocks again): then neither wakes from a
// sleep. A thread whose last wait was longer than kBatonQuick sleeps at
// once, and so do idle and all threads on a wall clock that keeps the
// host's pace (no time to gain, only host CPU to spend).
constexpr auto kBatonSpin = std::chrono::microseconds(100);
constexpr auto kBatonQuick = std::chrono::microseconds(300);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits, with the lock let go, for the baton to come to `me`, at most
// kBatonSpin.
void spin_for_baton(std::unique_lock<std::mutex>& l, State& s, const Thread* me,
                    std::chrono::steady_clock::time_point from) {
    l.unlock();
    const auto until = from + kBatonSpin;
    for (unsigned i = 1; s.baton.load(std::memory_order_acquire) != me; ++i) {
        cpu_relax();
        if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
    }
    l.lock();
}

void wait_for_baton(std::unique_lock<std::mutex>& l, Thread* me) {
    State& s = g_state;
    if (s.cur == me && !s.shutting_down && !me->exit_requested) return;
    const auto from = std::chrono::steady_clock::now();
    bool spun = me == &s.idle || !me->quick_returns || (s.opt.mode != TimeMode::Virtual && !s.wall_ahead);
    while (s.cur != me || s.shutting_down || me->exit_requested) {
        if (s.shutting_down || me->exit_requested) {
            if (!may_unwind()) return;
            throw ThreadExit{};
        }
        if (!spun) {
            // Looked at again under the lock whether it came or not: a
            // hand-over meanwhile woke no one.
            spun = true;
            spin_for_baton(l, s, me, from);
            continue;
        }
        me->cv.wait(l);
    }
    me->quick_returns = std::chrono::steady_clock::now() - from < kBatonQuick;
}

void pass_baton(State& s, Thread* next) {
    end_fast_charges(s);
    Thread* prev = s.cur;
    if (prev) prev->msr = cpu_msr();  // the machine state is per thread
    s.cur = next;
    s.baton.store(next, std::memory_order_release);
    cpu_set_msr(next->msr);
}

void wake_holder(State& s, Thread* next) {
    next->cv.notify_one();
    if (next == &s.idle) wake_idle(s);
}

void hand_to(State& s, Thread* next) {
    pass_baton(s, next);
    wake_holder(s, next);
}

// The common hand-over: the baton goes to `next`, and the lock is let go
// before `next` is woken. Woken under the lock, it would often only wake to
// wait for the lock (on a shared host core, two more switches a hand-over).
// Nothing is lost: `next` checks `cur` under the lock before it waits.
// Idle, not holding the baton, waits for it on its own condition variable
// only (its sleep on `idle_cv` is a holder's): one notification will do.
void hand_over(std::unique_lock<std::mutex>& l, State& s, Thread* next) {
    pass_baton(s, next);
    l.unlock();
    next->cv.notify_one();
    l.lock();
}

// Whether the baton holder would hand over the CPU at its next chance: a
// thread readied by a late-taken event then runs at that event's time.
bool must_yield(State& s) {
    if (!s.started || s.isr_depth > 0) return false;
    if (acting_as_idle()) return (s.cur == &s.idle || t_idle_in_place) && next_ready(s);
    Thread* me = t_self;
    if (!me || s.cur != me || me->exited) return false;
    if (me->state != TX_READY) return true;
    Thread* other = best_ready(s, me);
    return other && key_of(other).eff < me->threshold;
}

// Wall mode, idle: when the host must wake next, with deferrable events
// left to be taken late or not.
uint64_t wall_wake_time(State& s, bool defer) {
    uint64_t wake = s.events.first_at_where(
        [&](uint64_t id) {
            return !s.quiet.count(id) &&
                   !(defer && (s.events.in_slot(id) || (!s.deferrable.empty() && s.deferrable.count(id))));
        },
        port::kNoEvent);
    if (defer) wake = std::min(wake, cpu_deferral_deadline());
    return wake;
}

// While the idle host takes host input, it is a host thread outside the
// simulation: kernel calls it makes ready threads and return, as the host
// watch's would.
struct AsHost {
    Thread* self = t_self;
    bool idle = t_is_idle, in_place = t_idle_in_place;
    AsHost() {
        t_self = nullptr;
        t_is_idle = t_idle_in_place = false;
    }
    ~AsHost() {
        t_self = self;
        t_is_idle = idle;
        t_idle_in_place = in_place;
    }
};

// The idle host's sleep when host sockets can wake it: a poll on them and
// on the wake eventfd, so that a request from the host readies its thread
// without a watcher thread's wake in between. The owner of the sockets is
// told after every poll, whether they turned readable or not.
void poll_sleep(std::unique_lock<std::mutex>& l, State& s, uint64_t ns) {
    if (s.idle_wake_fd < 0) s.idle_wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    pollfd fds[2] = {{s.idle_wake_fd, POLLIN, 0}, {s.host_input_fd, POLLIN, 0}};
    void (*take)(bool) = s.host_input_take;
    s.idle_polling.store(true);
    l.unlock();
    const timespec ts{time_t(ns / 1'000'000'000ULL), long(ns % 1'000'000'000ULL)};
    ::ppoll(fds, 2, &ts, nullptr);
    // A wake written after the poll ended makes the next poll return at once,
    // to no harm.
    s.idle_polling.store(false);
    uint64_t v;
    if (fds[0].revents & POLLIN) (void)!::read(fds[0].fd, &v, sizeof v);
    if (take) {
        AsHost host;
        take((fds[1].revents & POLLIN) != 0);
    }
    l.lock();
}

// Wall mode, idle with nothing to run: sleeps until something must be taken
// on time; what is deferred meanwhile is taken late, in order, on waking.
void idle_wall_sleep(std::unique_lock<std::mutex>& l, State& s) {
    uint64_t w = wall_ns(s);
    uint64_t deferred_wake = wall_wake_time(s, true);
    bool defer = s.vtime >= s.defer_off_until || cpu_effects_foreseen();
    uint64_t wake = defer ? deferred_wake : wall_wake_time(s, false);
    if (wake <= w + s.opt.idle_lead_ns) {
        // Within the lead: taken now. A device event service takes at its
        // own time; a processor timer comes due once simulated time is there.
        const bool event_first = !s.events.empty() && s.events.first_at() <= w + s.opt.idle_lead_ns;
        if (wake > w && wake > s.vtime && !event_first) s.vtime = wake;
        return;
    }
    uint64_t at = std::min(wake, w + kMaxIdleSleepNs);
    const auto host_from = std::chrono::steady_clock::now();
    if (s.opt.wall_clock) {
        s.opt.wall_clock->sleep_until(s.idle_cv, l, at);
    } else if (s.host_input_fd >= 0) {
        poll_sleep(l, s, at - w);
    } else {
        s.idle_cv.wait_until(l, s.wall_base + std::chrono::nanoseconds(at));
    }
    // Deferrable events due in this span were (or would have been) left
    // for later: taken late.
    const uint64_t woke = wall_ns(s);
    s.late_from = w;
    s.late_until = std::min(woke, deferred_wake);
    const auto host_ns = uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - host_from).count());
    s.wall_ahead = woke > w && woke - w > 2 * host_ns;
}

void park(std::unique_lock<std::mutex>& l) {
    State& s = g_state;
    s.paused = true;
    s.pause_generation++;
    s.pause_cv.notify_all();
    while (s.vtime > s.limit && !s.shutting_down) s.resume_cv.wait(l);
    s.paused = false;
    if (s.shutting_down && may_unwind()) throw ThreadExit{};
}

}  // namespace

bool may_unwind() { return std::uncaught_exceptions() == 0 && !t_releasing; }

ReleaseScope::ReleaseScope() : was_(t_releasing) { t_releasing = true; }
ReleaseScope::~ReleaseScope() { t_releasing = was_; }

Context context() {
    State& s = g_state;
    if (s.isr_depth > 0 && (t_self || t_is_idle) && (s.cur == t_self || t_is_idle)) return Context::Interrupt;
    if (s.in_init && t_is_idle) return Context::Init;
    if (t_self && !t_self->exited) return Context::Thread;
    return Context::Host;
}

void wake_idle(State& s) {
    s.idle_cv.notify_all();
    if (s.idle_polling.load()) {
        const uint64_t one = 1;
        (void)!::write(s.idle_wake_fd, &one, sizeof one);
    }
}

}  // namespace sim::core

namespace sim::port {

std::mutex& sim_lock() { return core::g_state.m; }

uint64_t now_locked() { return core::g_state.vtime; }

namespace {

// An event due before the running thread's cheap scheduling points end
// brings their end forward.
void event_due_at(core::State& s, uint64_t at) {
    if (at < s.fast_until.load(std::memory_order_relaxed)) s.fast_until.store(at, std::memory_order_relaxed);
}

uint64_t queue_event_locked(uint64_t at, core::Event ev) {
    core::State& s = core::g_state;
    event_due_at(s, at);
    uint64_t id = s.next_seq++;
    s.events.add(std::make_pair(at, id), std::move(ev));
    return id;
}

// Timer steps in the queue's slots are deferrable by their place; only one
// the slots could not take is listed.
uint64_t mark_deferrable(uint64_t id) {
    // Only wall mode defers; virtual mode skips idle time its own way.
    if (core::g_state.opt.mode == TimeMode::Wall) core::g_state.deferrable.insert(id);
    return id;
}

}  // namespace

uint64_t add_event_locked(uint64_t at, std::function<void()> fn) {
    return queue_event_locked(at, core::Event{std::move(fn)});
}

uint64_t add_deferrable_timer_locked(uint64_t at, void (*fn)()) {
    core::State& s = core::g_state;
    event_due_at(s, at);
    uint64_t id = s.next_seq++;
    if (s.events.add_timer(std::make_pair(at, id), fn)) return id;
    return mark_deferrable(id);
}

void cancel_event_locked(uint64_t id) {
    core::State& s = core::g_state;
    s.deferrable.erase(id);
    s.quiet.erase(id);
    s.events.cancel(id);
}

uint64_t first_event_except_locked(uint64_t id) {
    return core::g_state.events.first_at_where([id](uint64_t other) { return other != id; }, kNoEvent);
}

void interrupt_state_changed_locked() { core::end_fast_charges(core::g_state); }

void interrupts_enabled(std::unique_lock<std::mutex>& l) {
    if (core::g_state.started && core::context() == core::Context::Thread) {
        core::service(l);
        core::reschedule(l);
    }
}

}  // namespace sim::port

namespace sim::core {

Event take_first_event_locked() { return g_state.events.take_first(); }

void run_event_locked(std::unique_lock<std::mutex>& l, Event& ev) {
    if (ev.locked) {
        ev.locked();
        return;
    }
    run_unlocked(l, ev.fn);
}

void take_interrupt(std::unique_lock<std::mutex>& l, int vector) {
    State& s = g_state;
    void (*h)() = cpu_vector_handler(vector);
    if (!h) {
        l.unlock();
        fault("interrupt taken with no handler installed at its vector");
    }
    end_fast_charges(s);  // the handler's scheduling points are full ones
    uint32_t saved = cpu_msr();
    cpu_set_msr(saved & ~MSR_EE);
    s.isr_depth++;
    // Held again here however the handler ends.
    struct Return {
        State& s;
        uint32_t saved;
        ~Return() {
            s.isr_depth--;
            end_fast_charges(s);  // the interrupted code's are worked out anew
            cpu_set_msr(saved);   // return from interrupt restores the machine state
        }
    } ret{s, saved};
    if (cpu_handler_keeps_lock(vector)) {
        // No release and retake around a handler that comes due thousands
        // of times a second.
        struct Lend {
            bool was = std::exchange(t_lock_lent, true);
            ~Lend() { t_lock_lent = was; }
        } lend;
        h();
    } else {
        run_unlocked(l, h);
    }
}

namespace {

// Takes due device events and pending interrupts. Called by the baton holder
// (a running thread, or idle) with the lock held; releases it around the
// device and handler code it runs. In wall mode, events that fell due while
// the host slept are taken one by one at their own times, each followed by
// the interrupts it raised, until simulated time has caught up with the
// clock. `resumed`: the caller is a thread just back on the CPU (see
// resume_service).
void take_due(std::unique_lock<std::mutex>& l, bool resumed) {
    State& s = g_state;
    const bool wall = s.opt.mode == TimeMode::Wall;
    // The clock as last read here (0: not yet). It only moves on, so an
    // event due by then is due now: late events taken one after another
    // need no reading each.
    uint64_t w_seen = 0;
    for (;;) {
        if (s.shutting_down) {
            if (!may_unwind()) return;
            throw ThreadExit{};
        }
        if (!wall && s.started && s.vtime > s.limit) {
            park(l);
            continue;
        }
        if (!s.host_posts.empty()) {
            // Host input arrives now, after whatever fell due before it.
            uint64_t at = wall ? std::max<uint64_t>(s.vtime, wall_ns(s)) : s.vtime;
            auto posts = std::move(s.host_posts);
            s.host_posts.clear();
            for (auto& p : posts) add_event_locked(at, std::move(p));
        }
        if (!s.events.empty() && s.events.first_at() <= s.vtime) {
            auto [it_at, id] = s.events.first_key();
            // Virtual mode defers nothing; a slot's timer step is deferrable
            // without a look-up.
            bool deferrable =
                wall && (s.events.first_is_timer() || (!s.deferrable.empty() && s.deferrable.erase(id) > 0));
            if (!s.quiet.empty()) s.quiet.erase(id);
            s.last_late = wall && deferrable && it_at >= s.late_from && it_at < s.late_until;
            Event ev = take_first_event_locked();
            run_event_locked(l, ev);
            continue;
        }
        if (s.started && s.isr_depth == 0 && (cpu_msr() & MSR_EE)) {
            int v = cpu_pending_vector();
            if (v != 0) {
                // A late-taken interrupt that readies a thread has an effect:
                // the host stops deferring for a while, unless the processor
                // comes to foresee such interrupts.
                bool late = s.last_late;
                uint64_t readied_before = s.readied;
                take_interrupt(l, v);
                if (wall) {
                    bool readied = s.readied != readied_before;
                    cpu_interrupt_taken(v, readied);
                    if (late && readied) s.defer_off_until = s.vtime + kDeferBackoffNs;
                }
                continue;
            }
        }
        if (wall) {
            const bool idle = acting_as_idle();
            if (!idle && s.vtime < s.backlog_until) return;
            const uint64_t lead = idle ? s.opt.idle_lead_ns : 0;
            const bool due_seen = !resumed && !s.events.empty() && s.events.first_at() <= w_seen + lead;
            uint64_t w = due_seen ? w_seen : (w_seen = wall_ns(s));
            // A resumed thread takes nothing late and keeps its time; it
            // still runs no faster than the clock (below).
            if (!resumed && (due_seen || (!s.events.empty() && s.events.first_at() <= w + lead))) {
                // Late events are only taken where their interrupts can be:
                // handlers and masked code move on by their own time.
                if (s.started && (s.isr_depth > 0 || !(cpu_msr() & MSR_EE))) return;
                if (must_yield(s)) {  // the readied thread runs first, at this time
                    s.backlog_until = std::max(s.backlog_until, wall_ns(s));
                    return;
                }
                s.vtime = std::max<uint64_t>(s.vtime, s.events.first_at());
                continue;
            }
            if (w > s.vtime) {
                if (!resumed) s.vtime = w;
            } else if (!idle && s.isr_depth == 0 && s.vtime > w + kWallLeadNs && s.host_posts.empty()) {
                // A busy thread (a long card store, say) runs no faster than
                // the clock: ahead of it, host input would be taken only once
                // the clock caught up, and the whole board would stand still
                // that long after the busy stretch. Host input wakes it early.
                uint64_t at = s.vtime - kWallLeadNs / 2;
                if (s.opt.wall_clock) {
                    s.opt.wall_clock->sleep_until(s.idle_cv, l, at);
                } else {
                    s.idle_cv.wait_until(l, s.wall_base + std::chrono::nanoseconds(at));
                }
                continue;
            }
        }
        return;
    }
}

}  // namespace

void service(std::unique_lock<std::mutex>& l) { take_due(l, false); }

namespace {

// A thread back on the CPU after waiting for it runs first at the time it
// was handed the CPU: however long its host took to wake, what fell due on
// the clock meanwhile is taken at its next scheduling point, or by idle,
// never before it runs (a thread woken by a tick reads that tick).
void resume_service(std::unique_lock<std::mutex>& l) { take_due(l, true); }

}  // namespace

// Relinquish: ready threads of the caller's priority (or better) go first;
// the caller is last in its FIFO.
void relinquish(std::unique_lock<std::mutex>& l) {
    State& s = g_state;
    Thread* me = t_self;
    if (!s.started || s.isr_depth > 0 || !me || s.cur != me || me->state != TX_READY) return;
    me->ready_seq = s.next_seq++;
    me->preempted = false;
    Thread* other = best_ready(s, me);
    if (!other || key_of(other).eff > me->priority) return;
    hand_over(l, s, other);
    wait_for_baton(l, me);
    resume_service(l);
    reschedule(l);
}

namespace {

// The end of idle's steps done in place by `me`: the baton goes on as idle
// would pass it, to `n` or else to idle. Back to the caller it needs no
// wake; another is woken with the lock let go (see hand_over), not to wake
// only to wait for it. True when the caller holds the baton again.
bool end_in_place(std::unique_lock<std::mutex>& l, State& s, Thread* me, Thread* n) {
    if (n) n->preempted = n->preempted && n->threshold < n->priority;
    s.cur = &s.idle;
    if (n == me) {
        pass_baton(s, me);
        return true;
    }
    hand_over(l, s, n ? n : &s.idle);
    return false;
}

// Wall time, the caller blocking and no thread ready: as in virtual time
// the caller does the idle thread's steps, sleeping on the clock as idle
// would, so that what readies it again (a UART interrupt, a tick) costs one
// host thread switch rather than two, and none when it readies the caller.
bool idle_in_place_wall(std::unique_lock<std::mutex>& l, Thread* me) {
    State& s = g_state;
    if (!s.started || s.in_init) {
        hand_over(l, s, &s.idle);
        return false;
    }
    me->msr = cpu_msr();
    cpu_set_msr(s.idle.msr);
    struct InPlace {
        InPlace() { t_idle_in_place = true; }
        ~InPlace() { t_idle_in_place = false; }
    } in_place;
    Thread* n = nullptr;
    while (!me->exit_requested && !s.shutting_down) {
        service(l);
        if ((n = next_ready(s)) != nullptr) break;
        if (!s.host_posts.empty()) continue;
        idle_wall_sleep(l, s);
    }
    return end_in_place(l, s, me, n);
}

// Virtual time, idle: takes the processor timer step due now (time has just
// moved on to it) and the interrupt it raises, as service would: the step,
// then the interrupt unless another event is due with it. False when the
// first event is something else, or service would stop before taking it.
bool take_idle_timer_step(State& s, std::unique_lock<std::mutex>& l) {
    if (s.shutting_down || !s.started || s.vtime == 0 || s.vtime > s.limit || !s.host_posts.empty()) return false;
    uint64_t at = 0;
    void (*step)() = s.events.take_timer_due(s.vtime - 1, s.vtime, at);
    if (!step) return false;
    step();
    if (!s.events.empty() && s.events.first_at() <= s.vtime) return true;  // taken first, by service
    if (s.isr_depth == 0 && (cpu_msr() & MSR_EE)) {
        if (int v = cpu_pending_vector()) take_interrupt(l, v);
    }
    return true;
}

// Virtual time, idle with no thread ready and the next event inside the run
// limit: moves time on to it, as idle does (ticks that only count are
// counted off at once). While that event is a processor timer step, which
// comes due thousands of times a simulated second, its step and interrupt
// are taken here, and time moves on again, as long as service and the look
// for a ready thread that would follow find nothing to do; else those take
// over, from the same state. `me`: the thread doing idle's steps, or null.
void advance_idle(std::unique_lock<std::mutex>& l, State& s, const Thread* me) {
    for (;;) {
        s.mono_ticks += cpu_skip_idle_ticks(s.limit);
        s.vtime = std::max<uint64_t>(s.vtime, s.events.first_at());
        if (!take_idle_timer_step(s, l)) return;
        if (s.shutting_down || !s.host_posts.empty() || (me && me->exit_requested)) return;
        if (s.events.empty() || s.events.first_at() <= s.vtime || s.events.first_at() > s.limit) return;
        if (s.isr_depth == 0 && (cpu_msr() & MSR_EE) && cpu_pending_vector() != 0) return;
        if (next_ready(s)) return;
    }
}

// Virtual time, the caller blocking and no thread ready: the caller does the
// idle thread's steps itself, so that a device event that readies it again
// (a DMA completion, say) costs no host thread switch. Where idle would
// park or another thread becomes ready, the baton goes on as idle would
// pass it. True when the caller holds the baton again.
bool idle_in_place(std::unique_lock<std::mutex>& l, Thread* me) {
    State& s = g_state;
    if (s.opt.mode != TimeMode::Virtual) return idle_in_place_wall(l, me);
    // From here on the processor runs as idle; `cur` stays with the caller
    // so that handlers it takes run in interrupt context.
    me->msr = cpu_msr();
    cpu_set_msr(s.idle.msr);
    for (;;) {
        Thread* n = nullptr;
        if (!me->exit_requested) {
            service(l);
            n = next_ready(s);
            if (!n) {
                if (!s.host_posts.empty()) continue;
                if (!s.events.empty() && s.events.first_at() <= s.limit) {
                    advance_idle(l, s, me);
                    continue;
                }
            }
        }
        return end_in_place(l, s, me, n);
    }
}

}  // namespace

// Gives the baton to the best ready thread if the caller must yield.
void reschedule(std::unique_lock<std::mutex>& l) {
    State& s = g_state;
    Thread* me = t_self;
    if (!s.started || s.isr_depth > 0 || !me || s.cur != me) return;
    Thread* next;
    if (me->state == TX_READY) {
        // Who should run changes only through kernel calls.
        if (me->settled_epoch == s.epoch) return;
        Thread* other = best_ready(s, me);
        if (!other || key_of(other).eff >= me->threshold) {
            me->settled_epoch = s.epoch;
            return;
        }
        me->preempted = me->threshold < me->priority;
        next = other;
    } else {
        me->preempted = false;
        next = next_ready(s);
        if (!next) {
            if (!idle_in_place(l, me)) wait_for_baton(l, me);
            resume_service(l);
            reschedule(l);
            return;
        }
    }
    next->preempted = next->preempted && next->threshold < next->priority;
    hand_over(l, s, next);
    wait_for_baton(l, me);
    // Back on the CPU: take whatever became due by its time.
    resume_service(l);
    reschedule(l);
}

namespace {

// A shut-down stops a running thread at its next scheduling point by
// unwinding it. When that point lies under a destructor (implicitly
// noexcept: an interrupt mask or a lock guard put back on leaving a scope)
// the unwind ends in std::terminate. Such a thread is parked for good
// instead, and the shut-down leaves its host thread behind rather than
// joining it. The locks of the frames unwound so far are released by then.
std::terminate_handler g_next_terminate = nullptr;

bool terminating_for_thread_exit() {
    std::exception_ptr e = std::current_exception();
    if (!e) return false;
    try {
        std::rethrow_exception(e);
    } catch (ThreadExit&) {
        return true;
    } catch (...) {
    }
    return false;
}

[[noreturn]] void on_terminate() {
    Thread* t = t_self;
    if (t && terminating_for_thread_exit()) {
        {
            SimLock g;
            t->exited = true;
            t->parked = true;
        }
        g_state.exit_cv.notify_all();
        // Never destroyed: the host thread waits here until the process ends.
        static std::mutex* park_m = new std::mutex;
        static std::condition_variable* park_cv = new std::condition_variable;
        std::unique_lock<std::mutex> l(*park_m);
        for (;;) park_cv->wait(l);
    }
    if (g_next_terminate) g_next_terminate();
    std::abort();
}

// Host tools (top -H, perf, gdb) show each host thread by its kernel
// thread's name.
void name_host_thread(const std::string& name) {
    std::string shown = name.substr(0, 15);
    pthread_setname_np(pthread_self(), shown.c_str());
}

void thread_trampoline(Thread* t) {
    t_self = t;
    name_host_thread(t->name);
    // Tells a shut-down that this host thread may be joined.
    struct Gone {
        Thread* t;
        ~Gone() {
            {
                SimLock g;
                t->host_gone = true;
            }
            g_state.exit_cv.notify_all();
        }
    } gone{t};
    {
        SimLock l;
        try {
            wait_for_baton(l, t);
            resume_service(l);
        } catch (ThreadExit&) {
            t->exited = true;
            return;
        }
    }
    try {
        t->entry(t->input);
        SimLock l;
        t->exited = true;
        if (t->abandoned) return;  // the kernel it ran on is gone
        t->state = TX_COMPLETED;
        Thread* next = next_ready(g_state);
        hand_to(g_state, next ? next : &g_state.idle);
    } catch (ThreadExit&) {
        SimLock l;
        t->exited = true;
        // A thread that terminated itself still holds the baton: pass it on.
        if (g_state.cur == t && !g_state.shutting_down && !t->abandoned) {
            Thread* next = next_ready(g_state);
            hand_to(g_state, next ? next : &g_state.idle);
        }
    }
}

void idle_loop() {
    State& s = g_state;
    t_is_idle = true;
    SimLock l;
    try {
        for (;;) {
            wait_for_baton(l, &s.idle);
            service(l);
            if (Thread* n = next_ready(s)) {
                n->preempted = n->preempted && n->threshold < n->priority;
                hand_over(l, s, n);
                continue;
            }
            // Nothing to run: move time on to the next thing that happens.
            uint64_t next_ev = s.events.empty() ? std::numeric_limits<uint64_t>::max() : s.events.first_at();
            if (!s.host_posts.empty()) continue;
            if (s.opt.mode == TimeMode::Virtual) {
                if (next_ev > s.limit) {
                    s.vtime = std::max<uint64_t>(s.vtime, s.limit);
                    s.paused = true;
                    s.pause_generation++;
                    s.pause_cv.notify_all();
                    uint64_t gen = s.run_generation;
                    while (!s.shutting_down && s.host_posts.empty() && s.run_generation == gen) s.resume_cv.wait(l);
                    s.paused = false;
                    continue;
                }
                // Whole ticks in which nothing expires are skipped at once.
                advance_idle(l, s, nullptr);
            } else {
                idle_wall_sleep(l, s);
            }
        }
    } catch (ThreadExit&) {
    }
}

std::thread g_idle_host;
std::vector<std::string> g_abandoned;  // by the last shut-down

}  // namespace

std::vector<std::string> abandoned_threads_impl() {
    SimLock l;
    return g_abandoned;
}

void start_thread_host(Thread* t) {
    t->host_started = true;
    t->host = std::thread(thread_trampoline, t);
}

void kernel_boot_impl(const KernelOptions& options) {
    State& s = g_state;
    static bool handler_set = false;
    if (!handler_set) {
        handler_set = true;
        g_next_terminate = std::set_terminate(on_terminate);
    }
    uint64_t boot_generation = 0;
    {
        SimLock l;
        if (s.booted) {
            l.unlock();
            fault("kernel booted twice");
        }
        s.opt = options;
        s.booted = true;
        // The machine's own cheap charges (no kernel) end here.
        end_fast_charges(s);
        s.fast_owner.store(nullptr, std::memory_order_relaxed);
        s.shutting_down = false;
        s.started = false;
        s.vtime = 0;
        s.limit = 0;
        s.wall_base = std::chrono::steady_clock::now();
        s.deferrable.clear();
        s.quiet.clear();
        s.late_from = s.late_until = 0;
        s.last_late = false;
        s.defer_off_until = 0;
        s.backlog_until = 0;
        s.wall_ahead = false;
        s.idle.exit_requested = false;
        s.idle.exited = false;
        s.idle.name = "idle";
        s.idle.priority = TX_MAX_PRIORITIES;
        s.idle.threshold = TX_MAX_PRIORITIES;
        s.idle.state = TX_READY;
        s.idle.msr = MSR_EE;
        s.cur = &s.idle;
        s.isr_depth = 0;
        cpu_reset();  // interrupts stay off until the scheduler starts
        boot_generation = s.pause_generation;
    }
    // Start-up runs on the idle host thread, in initialisation context.
    std::mutex done_m;
    std::condition_variable done_cv;
    bool done = false;
    g_idle_host = std::thread([&] {
        t_is_idle = true;
        name_host_thread("idle");
        {
            SimLock g;
            s.in_init = true;
        }
        if (options.low_level_init) {
            options.low_level_init();
        } else {
            cpu_start_default_tick();
        }
        static uint8_t* free_mem = nullptr;
        delete[] free_mem;
        free_mem = new uint8_t[options.free_memory_bytes];
        if (options.application_define) options.application_define(free_mem);
        {
            SimLock g;
            s.in_init = false;
            s.started = true;
            s.idle.msr = MSR_EE;
            cpu_set_msr(s.idle.msr);
        }
        {
            // Notified under its lock: the booting thread may return, and
            // end the condition variable, as soon as it sees `done`.
            std::lock_guard<std::mutex> g(done_m);
            done = true;
            done_cv.notify_all();
        }
        idle_loop();
    });
    std::unique_lock<std::mutex> g(done_m);
    done_cv.wait(g, [&] { return done; });
    if (options.mode == TimeMode::Virtual) {
        // Wait for the world to settle at time 0.
        SimLock l;
        // The analyser loses `s` inside the lambda; it is the global state.
        // NOLINTNEXTLINE(clang-analyzer-core.NullDereference)
        s.pause_cv.wait(l, [&] { return s.paused && s.pause_generation != boot_generation; });
    }
}

void kernel_shutdown_impl() {
    State& s = g_state;
    std::vector<std::pair<Thread*, std::thread>> hosts;
    {
        SimLock l;
        if (!s.booted) return;
        g_abandoned.clear();
        s.shutting_down = true;
        end_fast_charges(s);
        s.fast_owner.store(nullptr, std::memory_order_relaxed);
        for (auto& t : s.threads) t->cv.notify_all();
        s.idle.cv.notify_all();
        wake_idle(s);
        s.resume_cv.notify_all();
        for (auto& t : s.threads)
            if (t->host.joinable()) hosts.emplace_back(t.get(), std::move(t->host));
    }
    if (g_idle_host.joinable()) g_idle_host.join();
    const uint64_t wait_ns = s.opt.shutdown_wait_ns;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(wait_ns);
    for (auto& [t, h] : hosts) {
        SimLock l;
        auto stopped = [t = t] { return t->host_gone || t->parked; };
        if (wait_ns == 0) {
            s.exit_cv.wait(l, stopped);
        } else if (!s.exit_cv.wait_until(l, deadline, stopped)) {
            // Still running (a spin with no scheduling point): left to
            // itself, refused by the kernel from here on.
            t->exited = true;
            t->parked = true;
            t->abandoned = true;
            g_abandoned.push_back(t->name);
        }
        bool parked = t->parked;
        l.unlock();
        if (parked)
            h.detach();
        else
            h.join();
    }
    SimLock l;
    // An abandoned thread's record outlives the kernel: its host thread may
    // still look at it.
    static auto* kept = new std::vector<std::unique_ptr<Thread>>;
    for (auto& t : s.threads)
        if (t->abandoned) kept->push_back(std::move(t));
    kernel_reset_locked();
    s.booted = false;
    s.started = false;
    s.shutting_down = false;
    s.cur = nullptr;
    s.host_posts.clear();
    s.events.clear();
    s.deferrable.clear();
    s.quiet.clear();
    s.stop_requested = false;
    s.isr_depth = 0;
    cpu_reset();
}

void run_until_impl(uint64_t limit) {
    State& s = g_state;
    SimLock l;
    if (!s.booted || s.opt.mode != TimeMode::Virtual) {
        l.unlock();
        fault("run_ticks needs a kernel booted in virtual mode");
    }
    uint64_t gen = s.pause_generation;
    s.limit = limit;
    s.run_generation++;
    s.resume_cv.notify_all();
    wake_idle(s);
    // NOLINTNEXTLINE(clang-analyzer-core.NullDereference): as in the boot above
    s.pause_cv.wait(l, [&] { return s.paused && s.pause_generation != gen; });
}

[[noreturn]] void fault_impl(const std::string& what) {
    if (g_fault_handler) g_fault_handler(what);
    std::fprintf(stderr, "simulation fault: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void set_fault_handler_impl(FaultHandler h) { g_fault_handler = h; }

}  // namespace sim::core
