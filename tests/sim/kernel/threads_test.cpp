/*
 * Checks which thread runs next: by priority, preemption threshold, arrival and explicit control
 * calls, and what becomes of threads when the kernel is shut down. Most scenarios boot with a
 * definition function, let the threads write trace lines and compare the whole sequence; those
 * without sleeps finish at time zero, so they need no run_ticks. Lower numbers are more urgent.
 * The last test instead boots in wall mode, where threads run alongside the test, so it
 * synchronises through atomics and bounded waits.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/scenario.h"

using namespace scenario;

// "c1" is created first yet runs third: threads start only once the definition function has
// returned, and creation order counts only between equal priorities.
TEST_F(Kernel, HigherPriorityFirstAndFifoWithinAPriority) {
    boot([] {
        spawn("c1", 10, 10, [] { T("c1"); });
        spawn("a", 5, 5, [] { T("a"); });
        spawn("c2", 10, 10, [] { T("c2"); });
        spawn("b", 7, 7, [] { T("b"); });
    });
    EXPECT_EQ(trace(), expect({"a", "b", "c1", "c2"}));
}

TEST_F(Kernel, ReadiedThreadPreemptsOnlyAboveTheThreshold) {
    static TX_THREAD *mid, *high;
    boot([] {
        mid = spawn(
            "mid", 15, 15, [] { T("mid"); }, TX_DONT_START);
        high = spawn(
            "high", 5, 5, [] { T("high"); }, TX_DONT_START);
        // Priority 20 with threshold 10: only threads with a priority below 10 may preempt it.
        // Without the threshold, "mid" at 15 would run inside its resume call.
        spawn("low", 20, 10, [] {
            T("low resumes mid");
            tx_thread_resume(mid);  // 15 is not above threshold 10: no switch
            T("low resumes high");
            tx_thread_resume(high);  // 5 is: runs at once
            T("low ends");
        });
    });
    // After the preemption the protected thread goes on before "mid".
    EXPECT_EQ(trace(), expect({"low resumes mid", "low resumes high", "high", "low ends", "mid"}));
}

TEST_F(Kernel, PreemptionChangeLowersAndRestoresProtection) {
    static TX_THREAD *worker, *other;
    boot([] {
        other = spawn(
            "other", 8, 8, [] { T("other"); }, TX_DONT_START);
        worker = spawn("worker", 10, 10, [] {
            // A value no call here would report, so the check below proves that the old threshold
            // was really stored.
            UINT old = 99;
            // With threshold 0 not even "other" at priority 8 can preempt, so its resume leaves it
            // ready but waiting.
            EXPECT_EQ(tx_thread_preemption_change(worker, 0, &old), TX_SUCCESS);
            EXPECT_EQ(old, 10u);
            tx_thread_resume(other);
            T("protected");
            // Restoring 10 makes the ready thread eligible again, and it runs before this call
            // returns. That is why "other" comes before "unprotected".
            EXPECT_EQ(tx_thread_preemption_change(worker, old, &old), TX_SUCCESS);
            T("unprotected");
        });
    });
    EXPECT_EQ(trace(), expect({"protected", "other", "unprotected"}));
    UINT old;
    // The worker's priority is 10, and a threshold may not be less urgent than the priority, so 11
    // is refused.
    EXPECT_EQ(tx_thread_preemption_change(worker, 11, &old), TX_THRESH_ERROR);
}

TEST_F(Kernel, SleepSuspendResumeTerminateAndDelete) {
    static TX_THREAD *sleeper, *victim;
    boot([] {
        sleeper = spawn("sleeper", 6, 6, [] {
            EXPECT_EQ(tx_thread_sleep(5), TX_SUCCESS);
            T("woke at " + std::to_string(tx_time_get()));
            tx_thread_suspend(sleeper);
            T("resumed at " + std::to_string(tx_time_get()));
        });
        victim = spawn("victim", 7, 7, [] {
            T("victim waits");
            tx_thread_sleep(TX_WAIT_FOREVER);
            T("never");
        });
        spawn("boss", 9, 9, [] {
            tx_thread_sleep(20);
            // The sleeper preempts the boss here and runs to its end, so the second resume finds a
            // finished thread, not a suspended one.
            EXPECT_EQ(tx_thread_resume(sleeper), TX_SUCCESS);
            EXPECT_EQ(tx_thread_resume(sleeper), TX_RESUME_ERROR);
            // A thread that is still waiting cannot be deleted. It has to be terminated first, and
            // once deleted its control block is no longer accepted by other calls.
            EXPECT_EQ(tx_thread_delete(victim), TX_DELETE_ERROR);
            EXPECT_EQ(tx_thread_terminate(victim), TX_SUCCESS);
            EXPECT_EQ(tx_thread_delete(victim), TX_SUCCESS);
            EXPECT_EQ(tx_thread_suspend(victim), TX_THREAD_ERROR);
            T("boss done");
        });
    });
    sim::run_ticks(30);
    EXPECT_EQ(trace(), expect({"victim waits", "woke at 5", "resumed at 20", "boss done"}));
}

TEST_F(Kernel, SuspendOfAWaitingThreadTakesEffectWhenTheWaitEnds) {
    static TX_THREAD* waiter;
    boot([] {
        waiter = spawn("waiter", 6, 6, [] {
            tx_thread_sleep(10);
            T("waiter runs at " + std::to_string(tx_time_get()));
        });
        spawn("ctl", 8, 8, [] {
            tx_thread_sleep(2);
            // The waiter is asleep until tick 10, so the suspension is held back until then. It
            // keeps the thread from running at 10, and the resume at tick 2 + 30 = 32 lets it go
            // on.
            tx_thread_suspend(waiter);
            tx_thread_sleep(30);
            UINT state = 0;
            tx_thread_state(waiter, &state);
            EXPECT_EQ(state, TX_SUSPENDED);
            tx_thread_resume(waiter);
        });
    });
    sim::run_ticks(40);
    EXPECT_EQ(trace(), expect({"waiter runs at 32"}));
}

TEST_F(Kernel, SameScenarioGivesTheSameTraceEveryRun) {
    auto run = [this] {
        boot([] {
            static TX_EVENT_FLAGS_GROUP ev;
            // The group is static and outlives each run, so it is zeroed before the second run
            // creates it again.
            ev = {};
            tx_event_flags_create(&ev, "ev");
            for (int i = 0; i < 4; i++) {
                // Threads 0 and 2 get priority 5, 1 and 3 get 6. The index is captured by value
                // because the loop is over before a thread starts.
                spawn("w", UINT(5 + i % 2), UINT(5 + i % 2), [i] {
                    for (int k = 0; k < 5; k++) {
                        ULONG got;
                        tx_event_flags_get(&ev, 1u << i, TX_OR_CLEAR, &got, TX_WAIT_FOREVER);
                        T("w" + std::to_string(i) + "@" + std::to_string(tx_time_get()));
                    }
                });
            }
            spawn("pump", 9, 9, [] {
                // Twenty sets over four bits wake each thread five times, giving the 20 trace
                // lines checked below. The sleeps of 1, 2 and 3 ticks add up to 39, well inside
                // the 100 ticks run.
                for (int k = 0; k < 20; k++) {
                    tx_thread_sleep(ULONG(1 + k % 3));
                    tx_event_flags_set(&ev, 1u << (k % 4), TX_OR);
                }
            });
        });
        sim::run_ticks(100);
        // Copied before the next boot starts a new trace.
        auto t = trace();
        sim::kernel_shutdown();
        return t;
    };
    auto first = run();
    auto second = run();
    EXPECT_EQ(first.size(), 20u);
    EXPECT_EQ(first, second);
    boot([] {});  // for TearDown
}

TEST_F(Kernel, RelinquishAlternatesThreadsOfOnePriority) {
    boot([] {
        for (const char* n : {"x", "y"}) {
            spawn(n, 5, 5, [n] {
                for (int i = 0; i < 3; i++) {
                    T(std::string(n) + std::to_string(i));
                    // Gives way only to ready threads of the same priority, so "lower" has to wait
                    // until both have ended.
                    tx_thread_relinquish();
                }
            });
        }
        spawn("lower", 6, 6, [] { T("lower"); });
    });
    EXPECT_EQ(trace(), expect({"x0", "y0", "x1", "y1", "x2", "y2", "lower"}));
}

namespace {

// A thread that spins on memory alone: no kernel call, no register access,
// so no scheduling point where a shut-down could stop it.
std::atomic<bool> g_spinning{false}, g_release{false}, g_spin_returned{false};
// Not atomic: it is written before g_spin_returned is set and read only after that flag is seen.
// It starts as TX_SUCCESS so that a refusal shows.
UINT g_call_after_release = TX_SUCCESS;
// Static, like the stack, because the thread goes on running after its kernel is gone.
TX_THREAD g_spinner;
alignas(8) unsigned char g_spinner_stack[1024];

void spin_entry(ULONG) {
    g_spinning = true;
    while (!g_release.load()) {
    }
    // The kernel it ran on is gone: refused, and the new one is untouched.
    g_call_after_release = tx_thread_sleep(1);
    g_spin_returned = true;
}

// A bounded wait for a condition another thread makes true: fails only on
// a hang.
template <class F>
bool eventually(F done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tested before the clock, so one that already holds returns at once and one
    // that comes true late still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST_F(Kernel, AShutDownGivesUpAThreadSpinningWithoutASchedulingPointAndTheNextKernelRuns) {
    // Wall mode and a shut-down limit have to be set in the options, so the trace, the slots and
    // the definition function are prepared by hand here.
    trace().clear();
    slot_count() = 0;
    define_fn() = [] {
        spawn("sleeper", 5, 5, [] {
            for (;;) tx_thread_sleep(100);
        });
        tx_thread_create(&g_spinner, "spinner", spin_entry, 0, g_spinner_stack, sizeof g_spinner_stack, 3, 3,
                         TX_NO_TIME_SLICE, TX_AUTO_START);
    };
    sim::KernelOptions o;
    o.mode = sim::TimeMode::Wall;
    o.application_define = [](void*) { define_fn()(); };
    // Waits at most 10 ms for threads to stop; the spinner outlasts that and is given up.
    o.shutdown_wait_ns = 10'000'000;
    sim::kernel_boot(o);
    // The shut-down must find the thread already in its loop, beyond its last scheduling point.
    ASSERT_TRUE(eventually([] { return g_spinning.load(); }));

    // Runs on another host thread so that a hang is reported here as a failed wait.
    auto shutdown = std::async(std::launch::async, [] { sim::kernel_shutdown(); });
    ASSERT_EQ(shutdown.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the shut-down hangs";
    EXPECT_EQ(sim::abandoned_threads(), std::vector<std::string>{"spinner"});
    EXPECT_FALSE(sim::kernel_running());

    boot([] {
        spawn("after", 5, 5, [] {
            tx_thread_sleep(2);
            T("after at " + std::to_string(tx_time_get()));
        });
    });
    sim::run_ticks(5);
    // Until now the abandoned thread has been spinning beside the new kernel. Its late call comes
    // while that kernel is up, and the ticks after it check that nothing is added to the trace.
    g_release = true;
    ASSERT_TRUE(eventually([] { return g_spin_returned.load(); }));
    sim::run_ticks(5);
    EXPECT_EQ(g_call_after_release, UINT(TX_THREAD_ERROR));
    EXPECT_EQ(trace(), expect({"after at 2"}));
}
