// The kernel calls. Each runs under the state lock and ends at a scheduling
// point. Only thread context ever blocks; initialisation, interrupt and
// timer context, and host code outside the simulation, get the no-wait
// result instead.
#include <algorithm>
#include <limits>

#include "core.h"

namespace sim::core {
void start_thread_host(Thread* t);
}

using namespace sim::core;

namespace {

// The owner recorded for mutexes taken outside any kernel thread.
Thread g_outside_owner;

// The frame of a kernel call. Members are built in declaration order, so the lock is held before
// the context and the calling thread are looked up, and it stays held until the call returns,
// except where a scheduling point lets it go.
struct Call {
    State& s;
    SimLock l;
    Context ctx;
    Thread* me;
    bool refused = false;
    Call() : s(st()), ctx(context()), me(self_thread()) {
        s.epoch++;
        end_fast_charges(s);  // who should run may change
        // A thread unwinding after terminate or shut-down changes nothing.
        if (me && me->exited) refused = true;
        // Outside thread context no kernel thread counts as the caller. Mutexes then go to the
        // outside owner, and tx_thread_suspend or tx_thread_terminate cannot take its target for
        // the caller.
        if (ctx != Context::Thread) me = nullptr;
        // A thread let through a release during a shut-down stops here.
        if (me && s.shutting_down && may_unwind()) throw ThreadExit{};
    }
    // Callers without a kernel thread share one owner record, so a mutex taken by one of them
    // counts as held by them all.
    Thread* owner() { return me ? me : &g_outside_owner; }
    // Ends a call that may have readied a thread: let it run when it should.
    UINT done(UINT status) {
        // Before the kernel has started, or outside thread context, the status goes straight back;
        // a thread readied there runs at a later scheduling point. Other threads may run in here,
        // so callers finish with kernel objects before calling it.
        if (ctx == Context::Thread && s.started) {
            service(l);
            reschedule(l);
        }
        return status;
    }
};

// Looks the object up by the address of its control block and ignores the block's impl field. A
// block that was never created or is already deleted thus gives null and an error status, not a
// stray pointer.
template <typename M, typename CB>
auto find(M& map, CB* cb) -> decltype(map.begin()->second.get()) {
    auto it = map.find(static_cast<void*>(cb));
    return it == map.end() ? nullptr : it->second.get();
}

// The rising sequence number records the order in which threads became ready. next_seq also
// numbers the expiries, so the numbers have gaps but do not repeat.
void make_ready(State& s, Thread* t) {
    t->state = TX_READY;
    t->ready_seq = s.next_seq++;
    s.readied++;
}

// timeout_armed says whether timeout_key stands in expiries, so the two must change together.
// Calling this with nothing armed does nothing.
void disarm_timeout(State& s, Thread* t) {
    if (t->timeout_armed) {
        s.expiries.erase(t->timeout_key);
        t->timeout_armed = false;
    }
}

// Ends a wait for whatever reason: success, time-out, abort or deletion. The thread leaves its
// wait list and its time-out is disarmed, so a second cause cannot end the same wait. block later
// returns the status stored here.
void wake(State& s, Thread* t, UINT status) {
    if (t->wait_list) {
        auto& q = *t->wait_list;
        q.erase(std::remove(q.begin(), q.end(), t), q.end());
        t->wait_list = nullptr;
    }
    disarm_timeout(s, t);
    t->wait_status = status;
    // A suspend that came during the wait takes effect now. The wait is over and its status kept,
    // but the thread runs on only after tx_thread_resume.
    if (t->suspend_pending) {
        t->suspend_pending = false;
        t->state = TX_SUSPENDED;
    } else {
        make_ready(s, t);
    }
}

// The states that block sets. TX_SUSPENDED is not among them, so tx_thread_wait_abort refuses a
// thread that is merely suspended.
bool is_waiting(const Thread* t) {
    return t->state == TX_SLEEP || t->state == TX_QUEUE_SUSP || t->state == TX_SEMAPHORE_SUSP ||
           t->state == TX_EVENT_FLAG || t->state == TX_BYTE_MEMORY || t->state == TX_MUTEX_SUSP;
}

// Suspends the calling thread until woken; returns the status it was woken with.
UINT block(Call& c, UINT state, std::deque<Thread*>* list, ULONG wait, UINT timeout_status) {
    // Needs thread context, as me is null elsewhere; callers test for that first. A sleep passes
    // no list, since nothing but its time-out, an abort or a termination ends it.
    Thread* me = c.me;
    State& s = c.s;
    me->state = state;
    me->wait_list = list;
    if (list) list->push_back(me);
    me->timeout_status = timeout_status;
    if (wait != TX_WAIT_FOREVER) {
        // The key is the due tick, then a sequence number, which keeps keys unique and puts equal
        // ticks in arming order. At tick 100 a wait of 5 is keyed 105 and ends on the fifth tick
        // from now.
        me->timeout_key = {s.mono_ticks + wait, s.next_seq++};
        s.expiries[me->timeout_key] = Expiry{nullptr, me};
        me->timeout_armed = true;
    }
    // The lock is let go while other threads run, so the object waited on may be deleted before
    // this returns. wait_status lives in the thread itself and can still be read.
    reschedule(c.l);
    return me->wait_status;
}

// A wait that cannot block here.
UINT cannot_block(ULONG wait, UINT no_wait_status) { return wait == TX_NO_WAIT ? no_wait_status : TX_WAIT_ERROR; }

void release_owned_mutexes(State& s, Thread* t);

// Passes the mutex straight to the longest waiter, so no other thread can take it in between. The
// woken thread already owns it with a count of 1 when its tx_mutex_get returns. The old owner's
// owned list is the caller's business.
void give_mutex(State& s, Mutex* m) {
    m->owner = nullptr;
    m->count = 0;
    if (!m->waiters.empty()) {
        Thread* w = m->waiters.front();
        m->owner = w;
        m->count = 1;
        w->owned.push_back(m);
        wake(s, w, TX_SUCCESS);
    }
}

void release_owned_mutexes(State& s, Thread* t) {
    // The list is moved out first, so the thread owns nothing while its mutexes go to their next
    // owners. A nested count is dropped whole: a mutex taken three times is still released once.
    auto owned = std::move(t->owned);
    t->owned.clear();
    for (Mutex* m : owned)
        if (m->owner == t) give_mutex(s, m);
}

// Takes a thread out of everything that points to it before it ends: wait list, time-out and
// mutexes. Left on a wait list, it could be handed a mutex or a semaphore instance that it would
// not give back.
void detach_thread(State& s, Thread* t) {
    if (t->wait_list) {
        auto& q = *t->wait_list;
        q.erase(std::remove(q.begin(), q.end(), t), q.end());
        t->wait_list = nullptr;
    }
    disarm_timeout(s, t);
    release_owned_mutexes(s, t);
}

bool flags_satisfied(ULONG flags, ULONG requested, UINT option) {
    // The option is read bit by bit: TX_AND is 2 and the clearing bit is 1, so TX_AND_CLEAR, 3,
    // has both. With flags 0x5 a request for 0x6 succeeds as TX_OR and fails as TX_AND. A request
    // for no flags always succeeds under TX_AND and never under TX_OR.
    if (option & TX_AND) return (flags & requested) == requested;
    return (flags & requested) != 0;
}

// First fit from the lowest offset. With one free block of 64 bytes at 0, a request for 24 returns
// offset 0 and leaves 40 bytes free at 24. The bookkeeping lies outside the pool's memory, so
// firmware writes there cannot damage it.
void* pool_take(BytePool* p, ULONG size) {
    for (auto it = p->free_blocks.begin(); it != p->free_blocks.end(); ++it) {
        if (it->second < size) continue;
        ULONG off = it->first;
        ULONG len = it->second;
        p->free_blocks.erase(it);
        if (len > size) p->free_blocks[off + size] = len - size;
        p->used_blocks[off] = size;
        return p->start + off;
    }
    return nullptr;
}

// Joins the freed block with free neighbours on both sides, so that no two free blocks ever touch.
// With 24 bytes free at 0 and 24 at 40, giving back 16 at 24 first takes in the block at 40, then
// grows the one at 0 to 64. The offset must be in used_blocks.
void pool_give(BytePool* p, ULONG off) {
    ULONG len = p->used_blocks[off];
    p->used_blocks.erase(off);
    auto next = p->free_blocks.find(off + len);
    if (next != p->free_blocks.end()) {
        len += next->second;
        p->free_blocks.erase(next);
    }
    auto it = p->free_blocks.lower_bound(off);
    if (it != p->free_blocks.begin()) {
        auto prev = std::prev(it);
        if (prev->first + prev->second == off) {
            prev->second += len;
            return;
        }
    }
    p->free_blocks[off] = len;
}

// The timer must be inactive: arming overwrites the key, and an older entry in expiries could then
// no longer be found to erase. Callers pass a new timer, one they have tested, or one whose entry
// the tick has just removed.
void arm_timer(State& s, Timer* t, ULONG ticks) {
    t->key = {s.mono_ticks + ticks, s.next_seq++};
    s.expiries[t->key] = Expiry{t, nullptr};
    t->active = true;
}

// Harmless on an inactive timer, whose key may be stale and is therefore not used.
void disarm_timer(State& s, Timer* t) {
    if (t->active) s.expiries.erase(t->key);
    t->active = false;
}

}  // namespace

namespace sim::core {}  // namespace sim::core

uint64_t sim::port::ticks_until_work_locked() {
    State& s = st();
    if (s.expiries.empty()) return std::numeric_limits<uint64_t>::max();
    uint64_t at = s.expiries.begin()->first.first;
    // The map is ordered by due tick, so its first entry is the nearest. At tick 100 with the
    // first expiry at 105 this gives 5; an expiry already due counts as 1, since the next tick
    // takes it.
    return at > s.mono_ticks ? at - s.mono_ticks : 1;
}

namespace sim::core {

void kernel_reset_locked() {
    State& s = st();
    s.threads.clear();
    s.none_ready_at = ~uint64_t(0);
    s.mutexes.clear();
    s.semaphores.clear();
    s.flags.clear();
    s.pools.clear();
    s.timers.clear();
    s.queues.clear();
    s.allocations.clear();
    s.expiries.clear();
    s.mono_ticks = 0;
    s.time_offset = 0;
    s.next_seq = 1;
    // This owner is a global and outlives the kernel state; its list would otherwise still point
    // to mutexes destroyed above.
    g_outside_owner.owned.clear();
}

}  // namespace sim::core

extern "C" {

// ---- threads ----

UINT tx_thread_create(TX_THREAD* cb, const CHAR* name, VOID (*entry)(ULONG), ULONG input, VOID* stack_start,
                      ULONG stack_size, UINT priority, UINT threshold, ULONG /*time_slice: no caller slices*/,
                      UINT auto_start) {
    // The arguments are checked before anything is built, so a refused call leaves the control
    // block and the thread list as they were.
    Call c;
    if (c.refused) return TX_THREAD_ERROR;
    if (!cb) return TX_THREAD_ERROR;
    if (!entry || !stack_start) return TX_PTR_ERROR;
    if (stack_size < 200) return TX_SIZE_ERROR;
    if (priority >= TX_MAX_PRIORITIES) return TX_PRIORITY_ERROR;
    // A lower number is the more urgent priority, and a threshold may not be less urgent than the
    // thread's own priority. Priority 10 with threshold 5 is accepted, with threshold 12 refused.
    if (threshold > priority) return TX_THRESH_ERROR;
    if (auto_start > TX_AUTO_START) return TX_START_ERROR;
    for (auto& t : c.s.threads)
        if (t->cb == cb) return TX_THREAD_ERROR;
    auto up = std::make_unique<Thread>();
    Thread* t = up.get();
    t->cb = cb;
    t->name = name ? name : "";
    t->entry = entry;
    t->input = input;
    t->priority = priority;
    t->threshold = threshold;
    t->state = TX_SUSPENDED;
    t->msr = cpu_msr() | MSR_EE;  // a new thread starts with its creator's machine state, interrupts on
    cb->impl = t;
    cb->tx_thread_name = name;
    c.s.threads.push_back(std::move(up));
    // The thread is listed and still suspended when its host thread is set up. With auto_start 0
    // it stays so until tx_thread_resume.
    start_thread_host(t);
    if (auto_start) make_ready(c.s, t);
    return c.done(TX_SUCCESS);
}

// Compares addresses without reading the control block, so a deleted or never created one simply
// gives null.
static Thread* find_thread(State& s, TX_THREAD* cb) {
    if (!cb) return nullptr;
    for (auto& t : s.threads)
        if (t->cb == cb) return t.get();
    return nullptr;
}

UINT tx_thread_delete(TX_THREAD* cb) {
    Call c;
    if (c.refused) return TX_THREAD_ERROR;
    Thread* t = find_thread(c.s, cb);
    if (!t) return TX_THREAD_ERROR;
    if (c.ctx == Context::Interrupt) return TX_CALLER_ERROR;
    if (t->state != TX_COMPLETED && t->state != TX_TERMINATED) return TX_DELETE_ERROR;
    // The host handle and the Thread object are both taken out of the list under the lock, then
    // kept alive here: the ending host thread may still use its Thread until it has been joined.
    std::thread host = std::move(t->host);
    auto it = std::find_if(c.s.threads.begin(), c.s.threads.end(), [&](auto& u) { return u.get() == t; });
    std::unique_ptr<Thread> keep = std::move(*it);
    c.s.threads.erase(it);
    // The host thread may need the simulation lock to finish; joining it with the lock held could
    // wait for ever.
    run_unlocked(c.l, [&] {
        if (host.joinable()) host.join();
    });
    return TX_SUCCESS;
}

UINT tx_thread_resume(TX_THREAD* cb) {
    Call c;
    if (c.refused) return TX_THREAD_ERROR;
    Thread* t = find_thread(c.s, cb);
    if (!t) return TX_THREAD_ERROR;
    if (t->state == TX_SUSPENDED) {
        make_ready(c.s, t);
        return c.done(TX_SUCCESS);
    }
    // The thread is still waiting, so lifting the pending suspend readies nobody and no scheduling
    // point is needed. When the wait ends the thread becomes ready as usual.
    if (t->suspend_pending) {
        t->suspend_pending = false;
        return TX_SUSPEND_LIFTED;
    }
    return TX_RESUME_ERROR;
}

UINT tx_thread_suspend(TX_THREAD* cb) {
    Call c;
    if (c.refused) return TX_THREAD_ERROR;
    Thread* t = find_thread(c.s, cb);
    if (!t) return TX_THREAD_ERROR;
    if (t->state == TX_COMPLETED || t->state == TX_TERMINATED) return TX_SUSPEND_ERROR;
    // The caller stops inside done and returns from there once it has been resumed.
    if (t == c.me) {
        t->state = TX_SUSPENDED;
        return c.done(TX_SUCCESS);
    }
    if (t->state == TX_READY) {
        t->state = TX_SUSPENDED;
        t->preempted = false;
    } else if (is_waiting(t)) {
        // A waiting thread keeps its place in the wait list and its time-out; wake turns the mark
        // into a real suspension. A thread that is already suspended falls through unchanged and
        // the call still succeeds.
        t->suspend_pending = true;
    }
    return c.done(TX_SUCCESS);
}

UINT tx_thread_sleep(ULONG ticks) {
    Call c;
    if (c.refused) return TX_THREAD_ERROR;
    if (c.ctx != Context::Thread) return TX_CALLER_ERROR;
    if (ticks == 0) return c.done(TX_SUCCESS);
    // A time-out is the normal end of a sleep, hence TX_SUCCESS as its time-out status. An abort
    // returns TX_WAIT_ABORTED instead.
    return block(c, TX_SLEEP, nullptr, ticks, TX_SUCCESS);
}

UINT tx_thread_terminate(TX_THREAD* cb) {
    Call c;
    if (c.refused) return TX_THREAD_ERROR;
    Thread* t = find_thread(c.s, cb);
    if (!t) return TX_THREAD_ERROR;
    if (c.ctx == Context::Interrupt) return TX_CALLER_ERROR;
    if (t->state == TX_COMPLETED || t->state == TX_TERMINATED) return TX_SUCCESS;
    // Done while the thread still exists in full, so its mutexes pass to their waiters at once.
    // The Thread stays listed as terminated until tx_thread_delete.
    detach_thread(c.s, t);
    t->state = TX_TERMINATED;
    t->suspend_pending = false;
    // From here on Call refuses this thread, so destructors that make kernel calls while its stack
    // unwinds change nothing.
    t->exited = true;
    t->exit_requested = true;
    if (t == c.me) throw ThreadExit{};  // the trampoline passes the baton on
    t->cv.notify_all();
    return c.done(TX_SUCCESS);
}

UINT tx_thread_wait_abort(TX_THREAD* cb) {
    Call c;
    if (c.refused) return TX_THREAD_ERROR;
    Thread* t = find_thread(c.s, cb);
    if (!t) return TX_THREAD_ERROR;
    if (!is_waiting(t)) return TX_WAIT_ABORT_ERROR;
    // Cleared before wake, which would otherwise put the thread into suspension; an aborted thread
    // becomes ready.
    t->suspend_pending = false;
    wake(c.s, t, TX_WAIT_ABORTED);
    return c.done(TX_SUCCESS);
}

UINT tx_thread_preemption_change(TX_THREAD* cb, UINT new_threshold, UINT* old_threshold) {
    Call c;
    if (c.refused) return TX_THREAD_ERROR;
    Thread* t = find_thread(c.s, cb);
    if (!t) return TX_THREAD_ERROR;
    if (!old_threshold) return TX_PTR_ERROR;
    if (new_threshold > t->priority) return TX_THRESH_ERROR;
    *old_threshold = t->threshold;
    // The scheduling point below matters when the threshold is relaxed: a ready thread that the
    // old one held back may now run.
    t->threshold = new_threshold;
    return c.done(TX_SUCCESS);
}

UINT tx_thread_priority_change(TX_THREAD* cb, UINT new_priority, UINT* old_priority) {
    Call c;
    if (c.refused) return TX_THREAD_ERROR;
    Thread* t = find_thread(c.s, cb);
    if (!t) return TX_THREAD_ERROR;
    if (!old_priority) return TX_PTR_ERROR;
    if (new_priority >= TX_MAX_PRIORITIES) return TX_PRIORITY_ERROR;
    *old_priority = t->priority;
    t->priority = new_priority;
    // The threshold follows the priority, which drops an earlier preemption threshold and keeps it
    // from being less urgent than the priority.
    t->threshold = new_priority;
    return c.done(TX_SUCCESS);
}

VOID tx_thread_relinquish(void) {
    Call c;
    if (c.refused || c.ctx != Context::Thread) return;
    // Pending work is served first, so a thread it readies is already in the running when the
    // caller gives way.
    service(c.l);
    relinquish(c.l);
}

TX_THREAD* tx_thread_identify(void) {
    Call c;
    // Gives null outside thread context. An exited thread that is still unwinding gets its own
    // block, as refused is not tested here.
    return c.me ? c.me->cb : nullptr;
}

UINT tx_thread_state(TX_THREAD* cb, UINT* state) {
    Call c;
    Thread* t = find_thread(c.s, cb);
    if (!t) return TX_THREAD_ERROR;
    if (!state) return TX_PTR_ERROR;
    *state = t->state;
    return TX_SUCCESS;
}

// ---- mutexes ----

UINT tx_mutex_create(TX_MUTEX* cb, const CHAR* name, UINT inherit) {
    Call c;
    if (c.refused) return TX_MUTEX_ERROR;
    if (!cb || find(c.s.mutexes, cb)) return TX_MUTEX_ERROR;
    if (inherit > TX_INHERIT) return TX_INHERIT_ERROR;
    auto m = std::make_unique<Mutex>();
    m->cb = cb;
    m->name = name ? name : "";
    cb->impl = m.get();
    cb->tx_mutex_name = name;
    c.s.mutexes[cb] = std::move(m);
    return TX_SUCCESS;
}

UINT tx_mutex_delete(TX_MUTEX* cb) {
    Call c;
    if (c.refused) return TX_MUTEX_ERROR;
    Mutex* m = find(c.s.mutexes, cb);
    if (!m) return TX_MUTEX_ERROR;
    if (c.ctx == Context::Interrupt) return TX_CALLER_ERROR;
    // wake takes each thread off the mutex's own list, so the loop needs a copy. It also clears
    // each thread's pointer to that list before the mutex is destroyed.
    auto waiters = m->waiters;
    for (Thread* w : waiters) wake(c.s, w, TX_DELETED);
    // Without this the owner's list would keep a pointer to the destroyed mutex, which
    // release_owned_mutexes would follow when the owner ends.
    if (m->owner) {
        auto& o = m->owner->owned;
        o.erase(std::remove(o.begin(), o.end(), m), o.end());
    }
    c.s.mutexes.erase(cb);
    return c.done(TX_SUCCESS);
}

UINT tx_mutex_get(TX_MUTEX* cb, ULONG wait) {
    Call c;
    if (c.refused) return TX_MUTEX_ERROR;
    Mutex* m = find(c.s.mutexes, cb);
    if (!m) return TX_MUTEX_ERROR;
    if (c.ctx == Context::Interrupt) return TX_CALLER_ERROR;
    Thread* who = c.owner();
    if (!m->owner) {
        m->owner = who;
        m->count = 1;
        who->owned.push_back(m);
        return c.done(TX_SUCCESS);
    }
    // The owner may take the mutex again without blocking; each further get needs a put of its own
    // before the mutex passes on.
    if (m->owner == who) {
        m->count++;
        return c.done(TX_SUCCESS);
    }
    if (c.ctx != Context::Thread || wait == TX_NO_WAIT) return cannot_block(wait, TX_NOT_AVAILABLE);
    // On success nothing is left to do after the wait, as give_mutex has already recorded the new
    // owner.
    return block(c, TX_MUTEX_SUSP, &m->waiters, wait, TX_NOT_AVAILABLE);
}

UINT tx_mutex_put(TX_MUTEX* cb) {
    // Declared before Call so that it is in force when Call's constructor decides whether to
    // throw, and outlasts Call.
    ReleaseScope releasing;
    Call c;
    if (c.refused) return TX_MUTEX_ERROR;
    Mutex* m = find(c.s.mutexes, cb);
    if (!m) return TX_MUTEX_ERROR;
    if (c.ctx == Context::Interrupt) return TX_CALLER_ERROR;
    if (m->owner != c.owner() || m->count == 0) return TX_NOT_OWNED;
    // An inner put of nested gets: a count of 3 falls to 2 and the owner keeps the mutex.
    if (--m->count > 0) return c.done(TX_SUCCESS);
    auto& o = m->owner->owned;
    // Must come before give_mutex, which overwrites the owner whose list this is.
    o.erase(std::remove(o.begin(), o.end(), m), o.end());
    give_mutex(c.s, m);
    return c.done(TX_SUCCESS);
}

// ---- counting semaphores ----

UINT tx_semaphore_create(TX_SEMAPHORE* cb, const CHAR* name, ULONG initial) {
    Call c;
    if (c.refused) return TX_SEMAPHORE_ERROR;
    if (!cb || find(c.s.semaphores, cb)) return TX_SEMAPHORE_ERROR;
    auto m = std::make_unique<Semaphore>();
    m->cb = cb;
    m->name = name ? name : "";
    m->count = initial;
    cb->impl = m.get();
    cb->tx_semaphore_name = name;
    c.s.semaphores[cb] = std::move(m);
    return TX_SUCCESS;
}

UINT tx_semaphore_delete(TX_SEMAPHORE* cb) {
    Call c;
    if (c.refused) return TX_SEMAPHORE_ERROR;
    Semaphore* m = find(c.s.semaphores, cb);
    if (!m) return TX_SEMAPHORE_ERROR;
    auto waiters = m->waiters;
    for (Thread* w : waiters) wake(c.s, w, TX_DELETED);
    c.s.semaphores.erase(cb);
    return c.done(TX_SUCCESS);
}

UINT tx_semaphore_get(TX_SEMAPHORE* cb, ULONG wait) {
    Call c;
    if (c.refused) return TX_SEMAPHORE_ERROR;
    Semaphore* m = find(c.s.semaphores, cb);
    if (!m) return TX_SEMAPHORE_ERROR;
    if (m->count > 0) {
        m->count--;
        return c.done(TX_SUCCESS);
    }
    if (c.ctx != Context::Thread || wait == TX_NO_WAIT) return cannot_block(wait, TX_NO_INSTANCE);
    return block(c, TX_SEMAPHORE_SUSP, &m->waiters, wait, TX_NO_INSTANCE);
}

UINT tx_semaphore_put(TX_SEMAPHORE* cb) {
    Call c;
    if (c.refused) return TX_SEMAPHORE_ERROR;
    Semaphore* m = find(c.s.semaphores, cb);
    if (!m) return TX_SEMAPHORE_ERROR;
    if (!m->waiters.empty()) {
        // The instance goes directly to the first waiter and the count stays at 0. That is why
        // tx_semaphore_get does not decrement after a successful wait.
        wake(c.s, m->waiters.front(), TX_SUCCESS);
    } else {
        // ULONG can be wider than 32 bits on the host; the cast makes the count wrap at 32 bits.
        m->count = ULONG(uint32_t(m->count + 1));
    }
    return c.done(TX_SUCCESS);
}

// ---- event flags ----

UINT tx_event_flags_create(TX_EVENT_FLAGS_GROUP* cb, const CHAR* name) {
    Call c;
    if (c.refused) return TX_GROUP_ERROR;
    if (!cb || find(c.s.flags, cb)) return TX_GROUP_ERROR;
    auto g = std::make_unique<EventFlags>();
    g->cb = cb;
    g->name = name ? name : "";
    cb->impl = g.get();
    cb->tx_event_flags_group_name = name;
    c.s.flags[cb] = std::move(g);
    return TX_SUCCESS;
}

UINT tx_event_flags_delete(TX_EVENT_FLAGS_GROUP* cb) {
    Call c;
    if (c.refused) return TX_GROUP_ERROR;
    EventFlags* g = find(c.s.flags, cb);
    if (!g) return TX_GROUP_ERROR;
    auto waiters = g->waiters;
    for (Thread* w : waiters) wake(c.s, w, TX_DELETED);
    c.s.flags.erase(cb);
    return c.done(TX_SUCCESS);
}

UINT tx_event_flags_set(TX_EVENT_FLAGS_GROUP* cb, ULONG flags, UINT option) {
    Call c;
    if (c.refused) return TX_GROUP_ERROR;
    EventFlags* g = find(c.s.flags, cb);
    if (!g) return TX_GROUP_ERROR;
    // Keeps the group to 32 flags where ULONG is wider. A mask such as ~0x1 loses its upper half
    // here.
    flags = ULONG(uint32_t(flags));
    // TX_AND is how callers clear flags: with 0x5 set, passing ~0x1 leaves 0x4. It can still wake
    // a thread whose remaining flags satisfy it.
    if (option == TX_AND) {
        g->flags &= flags;
    } else if (option == TX_OR) {
        g->flags |= flags;
    } else {
        return TX_OPTION_ERROR;
    }
    // Waking takes a thread off the list, so the walk goes over a copy; most
    // sets find no one waiting, and then there is nothing to copy.
    if (g->waiters.empty()) return c.done(TX_SUCCESS);
    auto waiters = g->waiters;
    for (Thread* w : waiters) {
        if (!flags_satisfied(g->flags, w->ev_requested, w->ev_option)) continue;
        // The waiter sees the flags as they were before its own clearing, but after that of
        // earlier waiters. With 0x3 set, a first waiter on 0x1 with TX_OR_CLEAR gets 0x3 and
        // leaves 0x2, so a second one on 0x1 goes on waiting.
        w->ev_actual = g->flags;
        if (w->ev_option & TX_OR_CLEAR) g->flags &= ~w->ev_requested;
        wake(c.s, w, TX_SUCCESS);
    }
    return c.done(TX_SUCCESS);
}

UINT tx_event_flags_get(TX_EVENT_FLAGS_GROUP* cb, ULONG requested, UINT option, ULONG* actual, ULONG wait) {
    Call c;
    if (c.refused) return TX_GROUP_ERROR;
    EventFlags* g = find(c.s.flags, cb);
    if (!g) return TX_GROUP_ERROR;
    if (!actual) return TX_PTR_ERROR;
    if (option > TX_AND_CLEAR) return TX_OPTION_ERROR;
    requested = ULONG(uint32_t(requested));
    if (flags_satisfied(g->flags, requested, option)) {
        *actual = g->flags;
        if (option & TX_OR_CLEAR) g->flags &= ~requested;
        return c.done(TX_SUCCESS);
    }
    if (c.ctx != Context::Thread || wait == TX_NO_WAIT) {
        *actual = g->flags;
        return cannot_block(wait, TX_NO_EVENTS);
    }
    // The request is stored in the thread, where tx_event_flags_set evaluates it on the waiter's
    // behalf, clears what was asked for and leaves the result in ev_actual.
    c.me->ev_requested = requested;
    c.me->ev_option = option;
    c.me->ev_actual = 0;
    UINT status = block(c, TX_EVENT_FLAG, &g->waiters, wait, TX_NO_EVENTS);
    *actual = status == TX_SUCCESS ? c.me->ev_actual : ULONG(0);
    return status;
}

// ---- byte pool ----

UINT tx_byte_pool_create(TX_BYTE_POOL* cb, const CHAR* name, VOID* start, ULONG size) {
    Call c;
    if (c.refused) return TX_POOL_ERROR;
    if (!cb || find(c.s.pools, cb)) return TX_POOL_ERROR;
    if (!start) return TX_PTR_ERROR;
    if (size < 100) return TX_SIZE_ERROR;
    auto p = std::make_unique<BytePool>();
    p->cb = cb;
    p->name = name ? name : "";
    p->start = static_cast<uint8_t*>(start);
    // Rounded down to a multiple of 8, as requests are rounded up to one: a pool of 1003 bytes
    // offers 1000. Offsets and lengths thus stay multiples of 8.
    p->size = size & ~ULONG(7);
    p->free_blocks[0] = p->size;
    cb->impl = p.get();
    cb->tx_byte_pool_name = name;
    c.s.pools[cb] = std::move(p);
    return TX_SUCCESS;
}

UINT tx_byte_pool_delete(TX_BYTE_POOL* cb) {
    Call c;
    if (c.refused) return TX_POOL_ERROR;
    BytePool* p = find(c.s.pools, cb);
    if (!p) return TX_POOL_ERROR;
    auto waiters = p->waiters;
    for (Thread* w : waiters) wake(c.s, w, TX_DELETED);
    // Blocks still in use are forgotten with the pool. Releasing one later gives TX_PTR_ERROR
    // rather than reaching a destroyed pool.
    for (auto it = c.s.allocations.begin(); it != c.s.allocations.end();)
        it = it->second == p ? c.s.allocations.erase(it) : std::next(it);
    c.s.pools.erase(cb);
    return c.done(TX_SUCCESS);
}

UINT tx_byte_allocate(TX_BYTE_POOL* cb, VOID** memory, ULONG size, ULONG wait) {
    Call c;
    if (c.refused) return TX_POOL_ERROR;
    BytePool* p = find(c.s.pools, cb);
    if (!p) return TX_POOL_ERROR;
    if (!memory) return TX_PTR_ERROR;
    if (size == 0 || size > p->size) return TX_SIZE_ERROR;
    if (c.ctx == Context::Interrupt) return TX_CALLER_ERROR;
    // Rounds up, so 13 becomes 16. The result still fits the pool, whose own size is a multiple of
    // 8 and was compared with the request above.
    ULONG want = (size + 7) & ~ULONG(7);
    if (void* got = pool_take(p, want)) {
        c.s.allocations[static_cast<uint8_t*>(got)] = p;
        *memory = got;
        return c.done(TX_SUCCESS);
    }
    *memory = nullptr;
    if (c.ctx != Context::Thread || wait == TX_NO_WAIT) return cannot_block(wait, TX_NO_MEMORY);
    // tx_byte_release carves the block out for the waiter, using this size, and leaves the address
    // in bp_result before waking it.
    c.me->bp_size = want;
    c.me->bp_result = nullptr;
    UINT status = block(c, TX_BYTE_MEMORY, &p->waiters, wait, TX_NO_MEMORY);
    if (status == TX_SUCCESS) *memory = c.me->bp_result;
    return status;
}

UINT tx_byte_release(VOID* memory) {
    Call c;
    if (c.refused) return TX_PTR_ERROR;
    // Only the exact address that was handed out is found. Null, a pointer into a block and a
    // second release all give TX_PTR_ERROR.
    auto it = c.s.allocations.find(static_cast<uint8_t*>(memory));
    if (it == c.s.allocations.end()) return TX_PTR_ERROR;
    if (c.ctx == Context::Interrupt) return TX_CALLER_ERROR;
    BytePool* p = it->second;
    c.s.allocations.erase(it);
    pool_give(p, ULONG(static_cast<uint8_t*>(memory) - p->start));
    // Waiters are served in the order they came, while their requests fit.
    while (!p->waiters.empty()) {
        Thread* w = p->waiters.front();
        void* got = pool_take(p, w->bp_size);
        // A large request at the head holds back smaller ones behind it, even if they would fit,
        // so waiters served here are not overtaken.
        if (!got) break;
        c.s.allocations[static_cast<uint8_t*>(got)] = p;
        w->bp_result = got;
        // wake also takes the thread off the front of the list, which is what moves this loop on.
        wake(c.s, w, TX_SUCCESS);
    }
    return c.done(TX_SUCCESS);
}

// ---- application timers ----

UINT tx_timer_create(TX_TIMER* cb, const CHAR* name, VOID (*fn)(ULONG), ULONG input, ULONG initial, ULONG reschedule,
                     UINT auto_activate) {
    Call c;
    if (c.refused) return TX_TIMER_ERROR;
    if (!cb || find(c.s.timers, cb)) return TX_TIMER_ERROR;
    if (!fn) return TX_PTR_ERROR;
    // The first expiry must lie at least one tick ahead. A reschedule of 0 is allowed and makes
    // the timer fire once per activation.
    if (initial == 0) return TX_TICK_ERROR;
    if (auto_activate > TX_AUTO_ACTIVATE) return TX_ACTIVATE_ERROR;
    auto t = std::make_unique<Timer>();
    t->cb = cb;
    t->name = name ? name : "";
    t->fn = fn;
    t->input = input;
    t->initial = initial;
    t->reschedule = reschedule;
    cb->impl = t.get();
    cb->tx_timer_name = name;
    Timer* raw = t.get();
    c.s.timers[cb] = std::move(t);
    if (auto_activate) arm_timer(c.s, raw, initial);
    return TX_SUCCESS;
}

UINT tx_timer_delete(TX_TIMER* cb) {
    Call c;
    if (c.refused) return TX_TIMER_ERROR;
    Timer* t = find(c.s.timers, cb);
    if (!t) return TX_TIMER_ERROR;
    // The expiry entry holds a bare pointer to the timer, so it must go before the timer does.
    disarm_timer(c.s, t);
    c.s.timers.erase(cb);
    return TX_SUCCESS;
}

UINT tx_timer_activate(TX_TIMER* cb) {
    Call c;
    if (c.refused) return TX_TIMER_ERROR;
    Timer* t = find(c.s.timers, cb);
    if (!t) return TX_TIMER_ERROR;
    if (t->active) return TX_ACTIVATE_ERROR;
    // Starts with the full initial count, also after a deactivation part of the way through. A
    // timer that fired once is inactive and can be activated again.
    arm_timer(c.s, t, t->initial);
    return TX_SUCCESS;
}

UINT tx_timer_deactivate(TX_TIMER* cb) {
    Call c;
    if (c.refused) return TX_TIMER_ERROR;
    Timer* t = find(c.s.timers, cb);
    if (!t) return TX_TIMER_ERROR;
    disarm_timer(c.s, t);
    return TX_SUCCESS;
}

UINT tx_timer_change(TX_TIMER* cb, ULONG initial, ULONG reschedule) {
    Call c;
    if (c.refused) return TX_TIMER_ERROR;
    Timer* t = find(c.s.timers, cb);
    if (!t) return TX_TIMER_ERROR;
    if (initial == 0) return TX_TICK_ERROR;
    // Takes effect at the next activation, as for a deactivated timer.
    t->initial = initial;
    // The tick reads this when the timer expires, so for an active timer the new period already
    // counts from its next expiry.
    t->reschedule = reschedule;
    return TX_SUCCESS;
}

// ---- queues (created by the serial ports, never used) ----

UINT tx_queue_create(TX_QUEUE* cb, const CHAR* name, UINT words, VOID* start, ULONG size) {
    Call c;
    if (c.refused) return TX_QUEUE_ERROR;
    if (!cb || find(c.s.queues, cb)) return TX_QUEUE_ERROR;
    if (!start) return TX_PTR_ERROR;
    // A message is 1 to 16 words of 4 bytes and the storage must hold at least one: 16 words need
    // 64 bytes.
    if (words == 0 || words > 16 || size < words * 4) return TX_SIZE_ERROR;
    auto q = std::make_unique<Queue>();
    q->cb = cb;
    q->name = name ? name : "";
    cb->impl = q.get();
    cb->tx_queue_name = name;
    c.s.queues[cb] = std::move(q);
    return TX_SUCCESS;
}

UINT tx_queue_delete(TX_QUEUE* cb) {
    Call c;
    if (c.refused || !find(c.s.queues, cb)) return TX_QUEUE_ERROR;
    c.s.queues.erase(cb);
    return TX_SUCCESS;
}

// ---- time ----

ULONG tx_time_get(void) {
    Call c;
    return ULONG(uint32_t(c.s.mono_ticks + c.s.time_offset));
}

VOID tx_time_set(ULONG new_time) {
    Call c;
    // Just the offset moves, so sleeps and timers, which count in mono_ticks, are not disturbed.
    // At tick 1000, setting 10 stores 2^32 - 990; at tick 1005 the sum wraps to 15 in tx_time_get.
    c.s.time_offset = ULONG(uint32_t(new_time - c.s.mono_ticks));
}

UINT tx_interrupt_control(UINT posture) {
    Call c;
    uint32_t msr = cpu_msr();
    UINT old = (msr & MSR_EE) ? TX_INT_ENABLE : TX_INT_DISABLE;
    // Any posture other than TX_INT_ENABLE disables.
    cpu_set_msr(posture == TX_INT_ENABLE ? (msr | MSR_EE) : (msr & ~MSR_EE));
    // After enabling, interrupts that were held back can be taken at this scheduling point. The
    // old posture was read beforehand, so they do not affect the result.
    c.done(TX_SUCCESS);
    return old;
}

// The tick, in interrupt context: expiries due now run in arming order.
void _tx_timer_interrupt(void) {
    Call c;
    if (c.refused) return;
    State& s = c.s;
    s.mono_ticks++;
    // The first entry is looked up afresh each round, because a callback runs with the lock
    // released and may arm, stop or delete timers.
    while (!s.expiries.empty() && s.expiries.begin()->first.first <= s.mono_ticks) {
        auto it = s.expiries.begin();
        Expiry e = it->second;
        s.expiries.erase(it);
        if (e.thread) {
            // The entry is already erased, so the flag must fall before wake looks at it.
            e.thread->timeout_armed = false;
            wake(s, e.thread, e.thread->timeout_status);
            continue;
        }
        Timer* t = e.timer;
        t->active = false;
        // Re-armed before the callback, so that the callback can deactivate or delete its own
        // timer and have it stay stopped. A timer with period 5 that expires at tick 100 is due
        // again at 105.
        if (t->reschedule) arm_timer(s, t, t->reschedule);
        // Copied while the lock is held: once it is released, the timer may be deleted and t must
        // not be read again.
        void (*fn)(ULONG) = t->fn;
        ULONG input = t->input;
        s.isr_depth++;  // timer callbacks never block
        struct Back {
            State& s;
            ~Back() {
                s.isr_depth--;
                end_fast_charges(s);  // what the callback's context allowed ends with it
            }
        } back{s};
        // The callback makes kernel calls that take the lock themselves, so it runs without it.
        // The lock is held again before Back's destructor touches the state, even if the callback
        // throws.
        run_unlocked(c.l, [&] { fn(input); });
    }
}

}  // extern "C"
