// The kernel's internal state. The processor model keeps its own and meets
// the kernel only through sim_processor_port.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "event_queue.h"
#include "hw/processor.h"
#include "sim_kernel.h"
#include "sim_processor_port.h"
#include "sim_wall_clock.h"
#include "tx_api.h"

namespace sim::core {
struct State;
}

namespace sim::core {

// Thrown into a host thread whose kernel thread is terminated or whose kernel
// is shut down; caught by the thread's trampoline. Deliberately not derived
// from std::exception.
struct ThreadExit {};
// Whether a shut-down may unwind the calling thread at this point: not while
// it unwinds already, and not inside a mutex release, which scoped locks make
// from their destructors (a throw there would end the process). The thread
// unwinds at its next kernel call instead.
bool may_unwind();
class ReleaseScope {
public:
    ReleaseScope();
    ~ReleaseScope();
    ReleaseScope(const ReleaseScope&) = delete;
    ReleaseScope& operator=(const ReleaseScope&) = delete;

private:
    bool was_;
};

struct Mutex;

struct Thread {
    TX_THREAD* cb = nullptr;
    std::string name;
    void (*entry)(ULONG) = nullptr;
    ULONG input = 0;
    UINT priority = 0;
    UINT threshold = 0;
    UINT state = TX_SUSPENDED;
    bool suspend_pending = false;
    bool preempted = false;  // preempted while its threshold protected it
    uint64_t ready_seq = 0;
    uint32_t msr = MSR_EE;
    std::condition_variable cv;
    bool quick_returns = true;  // its last wait for the CPU was short: the next looks before it sleeps
    std::thread host;
    bool host_started = false;
    bool exit_requested = false;  // terminate/delete/shutdown: unwind
    bool exited = false;          // unwinding or finished: calls are refused
    bool host_gone = false;       // its host thread's function has returned
    bool parked = false;          // stopped for good where it could not unwind
    // A shut-down gave up waiting for it (it came to no scheduling point in
    // time): its host thread runs on detached, every kernel call refused, and
    // this record is kept for it, as it may still reach it.
    bool abandoned = false;

    // Wait state.
    std::deque<Thread*>* wait_list = nullptr;
    UINT wait_status = TX_SUCCESS;
    UINT timeout_status = TX_SUCCESS;
    bool timeout_armed = false;
    std::pair<uint64_t, uint64_t> timeout_key{};
    ULONG ev_requested = 0;
    UINT ev_option = 0;
    ULONG ev_actual = 0;
    ULONG bp_size = 0;
    void* bp_result = nullptr;
    std::vector<Mutex*> owned;
    // The kernel-call count at which reschedule last kept it running.
    uint64_t settled_epoch = ~uint64_t(0);
};

struct Mutex {
    TX_MUTEX* cb;
    std::string name;
    Thread* owner = nullptr;
    UINT count = 0;
    std::deque<Thread*> waiters;
};

struct Semaphore {
    TX_SEMAPHORE* cb;
    std::string name;
    ULONG count = 0;
    std::deque<Thread*> waiters;
};

struct EventFlags {
    TX_EVENT_FLAGS_GROUP* cb;
    std::string name;
    ULONG flags = 0;
    std::deque<Thread*> waiters;
};

struct BytePool {
    TX_BYTE_POOL* cb;
    std::string name;
    uint8_t* start = nullptr;
    ULONG size = 0;
    std::map<ULONG, ULONG> free_blocks;  // offset -> length
    std::map<ULONG, ULONG> used_blocks;  // offset -> length
    std::deque<Thread*> waiters;
};

struct Timer {
    TX_TIMER* cb;
    std::string name;
    void (*fn)(ULONG) = nullptr;
    ULONG input = 0;
    ULONG initial = 0;
    ULONG reschedule = 0;
    bool active = false;
    std::pair<uint64_t, uint64_t> key{};
};

struct Queue {
    TX_QUEUE* cb;
    std::string name;
};

// One entry of the tick-driven expiry list: an application timer or a
// thread's time-out, ordered by expiry tick, then by arming order.
struct Expiry {
    Timer* timer = nullptr;
    Thread* thread = nullptr;
};

enum class Context { Host, Init, Thread, Interrupt };

// Simulated time. Only the holder of the CPU moves it, but it may do so
// without the lock (see State::fast_until) while others read it with the
// lock held: relaxed atomic access keeps both well defined at no cost.
class SimTime {
public:
    operator uint64_t() const { return v_.load(std::memory_order_relaxed); }
    SimTime& operator=(uint64_t v) {
        v_.store(v, std::memory_order_relaxed);
        return *this;
    }
    SimTime& operator+=(uint64_t d) { return *this = uint64_t(*this) + d; }

private:
    std::atomic<uint64_t> v_{0};
};

struct State {
    std::mutex m;
    KernelOptions opt;
    bool booted = false;
    bool started = false;  // scheduler running
    bool shutting_down = false;

    // Scheduling.
    std::vector<std::unique_ptr<Thread>> threads;
    Thread idle;
    Thread* cur = nullptr;
    // `cur` as last handed on, for a thread that looks for it without the lock.
    std::atomic<Thread*> baton{nullptr};
    uint64_t next_seq = 1;
    uint64_t epoch = 0;                     // kernel calls so far: each may change who should run
    uint64_t readied = 0;                   // threads made ready so far
    uint64_t none_ready_at = ~uint64_t(0);  // `readied` when a look last found no thread ready
    std::condition_variable idle_cv;        // idle waits here for time or host posts
    // Wall mode on the host's clock: the idle host also waits on this file
    // (host sockets' epoll set) and, when it turns readable, calls `take`
    // as a host thread would. Kept across boots, as its owner lives on.
    int host_input_fd = -1;
    void (*host_input_take)(bool readable) = nullptr;
    int idle_wake_fd = -1;  // an eventfd: ends the idle host's poll
    // The idle host waits in poll, not on idle_cv; read without the lock by
    // the host input's watcher, which leaves such input to the idle host.
    std::atomic<bool> idle_polling{false};

    // Objects, by control block. Mutexes, semaphores and flags are looked
    // up on every call, thousands of times a simulated second: hashed.
    std::unordered_map<void*, std::unique_ptr<Mutex>> mutexes;
    std::unordered_map<void*, std::unique_ptr<Semaphore>> semaphores;
    std::unordered_map<void*, std::unique_ptr<EventFlags>> flags;
    std::map<void*, std::unique_ptr<BytePool>> pools;
    std::map<void*, std::unique_ptr<Timer>> timers;
    std::map<void*, std::unique_ptr<Queue>> queues;
    std::map<uint8_t*, BytePool*> allocations;  // address -> pool

    // Time.
    SimTime vtime;
    // Cheap scheduling points: the running thread `fast_owner` may move time
    // on by itself, without the lock, while it stays below `fast_until`
    // (the next event or the run limit, worked out at its last full
    // scheduling point). Whatever could give a scheduling point something to
    // do (an event queued, host input, a kernel call, a change of the
    // processor's interrupt state, a hand-over, a shut-down) lowers it first.
    std::atomic<uint64_t> fast_until{0};
    std::atomic<Thread*> fast_owner{nullptr};
    uint64_t limit = 0;  // virtual mode: the world stops past this time
    bool paused = false;
    uint64_t pause_generation = 0;
    uint64_t run_generation = 0;
    std::condition_variable pause_cv;   // tests wait for the world to stop
    std::condition_variable resume_cv;  // the world waits for a new limit
    std::chrono::steady_clock::time_point wall_base;
    uint64_t mono_ticks = 0;
    ULONG time_offset = 0;
    std::map<std::pair<uint64_t, uint64_t>, Expiry> expiries;

    // Device events.
    EventQueue events;
    std::vector<std::function<void()>> host_posts;
    // Wall mode: ids of events the host need not wake for; the span of the
    // last idle sleep in which such events were left to be taken late;
    // whether the last event taken was one of those; and, after one of those
    // readied a thread, the time until which the host wakes for them all the same.
    std::unordered_set<uint64_t> deferrable;
    std::unordered_set<uint64_t> quiet;  // wall mode: events the host never wakes for
    uint64_t late_from = 0;
    uint64_t late_until = 0;
    bool last_late = false;
    uint64_t defer_off_until = 0;
    // Wall mode: a thread handed the CPU in the middle of taking late events
    // runs at its own time; until its time reaches this, those left are
    // taken by the idle host (or as the thread's own time passes them).
    uint64_t backlog_until = 0;
    // Wall mode: the clock ran well ahead of the host's over the last idle
    // sleep (a clock moved on by hand, or scaled): threads look for the CPU
    // to come back before they sleep (see wait_for_baton).
    bool wall_ahead = false;

    // Interrupt and initialisation context.
    int isr_depth = 0;
    bool in_init = false;

    // A shut-down waits here for each thread's host to finish or park.
    std::condition_variable exit_cv;

    // Stop requests (wall mode main loop).
    std::condition_variable stop_cv;
    bool stop_requested = false;
    int stop_code = 0;
};

// Defined in sched.cpp; reached inline because every register access asks
// for both (constinit: no thread-local initialisation call per access).
extern State g_state;
extern constinit thread_local Thread* t_self;
inline State& st() { return g_state; }
Context context();
// Wakes the idle host, wherever it waits (lock held).
void wake_idle(State& s);
inline Thread* self_thread() { return t_self; }

// Scheduling points, with the state lock held by the baton holder.
void service(std::unique_lock<std::mutex>& l);
void reschedule(std::unique_lock<std::mutex>& l);
void relinquish(std::unique_lock<std::mutex>& l);

// The processor model, and the event queue and time it shares (lock held).
using port::add_event_locked;
using port::cancel_event_locked;
using port::cpu_deferral_deadline;
using port::cpu_effects_foreseen;
using port::cpu_handler_keeps_lock;
using port::cpu_interrupt_taken;
using port::cpu_msr;
using port::cpu_pending_vector;
using port::cpu_reset;
using port::cpu_set_msr;
using port::cpu_skip_idle_ticks;
using port::cpu_start_default_tick;
using port::cpu_vector_handler;
using port::run_unlocked;
using port::SimLock;
using port::t_lock_lent;

// Ends cheap scheduling points until the next full one (lock held).
inline void end_fast_charges(State& s) { s.fast_until.store(0, std::memory_order_relaxed); }

void kernel_reset_locked();
// Removes the first device event from the queue and hands it back.
Event take_first_event_locked();
// Runs an event taken from the queue: a timer step at once, device code
// with the lock released.
void run_event_locked(std::unique_lock<std::mutex>& l, Event& ev);
// Takes interrupt `vector` (pending, enabled, outside any handler): its
// handler runs with the lock released and interrupts masked.
void take_interrupt(std::unique_lock<std::mutex>& l, int vector);

}  // namespace sim::core
