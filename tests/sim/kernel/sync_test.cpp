/*
 * Runs small sets of prioritised threads against the simulated kernel's mutex, event flags, byte
 * pool and semaphore, and checks the order and often the tick of their trace lines. In each test
 * boot() creates the object and the threads, then sim::run_ticks moves the clock through their
 * sleeps and timeouts. A lower number is a more urgent priority, so a call that readies a more
 * urgent thread lets that thread write its line before the caller's next one. The objects are
 * globals shared between tests, so each test zeroes the one it uses before creating it.
 */
#include "support/scenario.h"

using namespace scenario;

namespace {
TX_MUTEX g_mutex;
TX_EVENT_FLAGS_GROUP g_flags;
TX_BYTE_POOL g_pool;
TX_SEMAPHORE g_sem;
alignas(8) unsigned char g_pool_area[1024];
}  // namespace

TEST_F(Kernel, MutexOwnerTakesAgainAndOthersWaitInOrder) {
    boot([] {
        g_mutex = {};
        ASSERT_EQ(tx_mutex_create(&g_mutex, "m", TX_NO_INHERIT), TX_SUCCESS);
        EXPECT_EQ(tx_mutex_create(&g_mutex, "m", TX_NO_INHERIT), TX_MUTEX_ERROR);
        // At tick 10 the owner, more urgent than both waiters, goes through all its puts before
        // either of them runs. The first put lowers the hold count from 2 to 1 and frees nothing;
        // the second hands the mutex on, so the third is refused.
        spawn("owner", 5, 5, [] {
            EXPECT_EQ(tx_mutex_get(&g_mutex, TX_WAIT_FOREVER), TX_SUCCESS);
            EXPECT_EQ(tx_mutex_get(&g_mutex, TX_WAIT_FOREVER), TX_SUCCESS);  // owner again: no block
            T("owner holds twice");
            tx_thread_sleep(10);
            tx_mutex_put(&g_mutex);
            T("owner put once");
            tx_mutex_put(&g_mutex);
            T("owner put twice");
            EXPECT_EQ(tx_mutex_put(&g_mutex), TX_NOT_OWNED);
        });
        spawn("second", 7, 7, [] {
            EXPECT_EQ(tx_mutex_put(&g_mutex), TX_NOT_OWNED);
            EXPECT_EQ(tx_mutex_get(&g_mutex, TX_NO_WAIT), TX_NOT_AVAILABLE);
            // The timeout ends at tick 3, long before the owner wakes at 10. The endless wait
            // below then starts at tick 3, ahead of "third", which arrives at tick 4 with the same
            // priority and so is served after it.
            EXPECT_EQ(tx_mutex_get(&g_mutex, 3), TX_NOT_AVAILABLE);
            T("second timed out at " + std::to_string(tx_time_get()));
            EXPECT_EQ(tx_mutex_get(&g_mutex, TX_WAIT_FOREVER), TX_SUCCESS);
            T("second got it");
            tx_mutex_put(&g_mutex);
        });
        spawn("third", 7, 7, [] {
            tx_thread_sleep(4);
            EXPECT_EQ(tx_mutex_get(&g_mutex, TX_WAIT_FOREVER), TX_SUCCESS);
            T("third got it");
            tx_mutex_put(&g_mutex);
        });
    });
    sim::run_ticks(20);
    EXPECT_EQ(trace(), expect({"owner holds twice", "second timed out at 3", "owner put once", "owner put twice",
                               "second got it", "third got it"}));
}

TEST_F(Kernel, EventFlagsAnyAllClearTimeoutAndAbort) {
    static TX_THREAD* stuck;
    boot([] {
        g_flags = {};
        tx_event_flags_create(&g_flags, "f");
        spawn("all", 5, 5, [] {
            ULONG got = 0;
            // Needs both bits and clears neither, so "any" still finds them when the same set call
            // satisfies it too.
            EXPECT_EQ(tx_event_flags_get(&g_flags, 0x3, TX_AND, &got, TX_WAIT_FOREVER), TX_SUCCESS);
            T("all 0x" + std::to_string(got) + " at " + std::to_string(tx_time_get()));
        });
        spawn("any", 6, 6, [] {
            ULONG got = 0;
            // The flags are 0x3 when this wait ends. The caller is given that whole value, not
            // just the matching bit 0x2, and only then are the requested bits 0x6 cleared, which
            // leaves 0x1.
            EXPECT_EQ(tx_event_flags_get(&g_flags, 0x6, TX_OR_CLEAR, &got, TX_WAIT_FOREVER), TX_SUCCESS);
            T("any " + std::to_string(got) + " at " + std::to_string(tx_time_get()));
            EXPECT_EQ(tx_event_flags_get(&g_flags, 0x4, TX_OR, &got, TX_NO_WAIT), TX_NO_EVENTS);
            // The wait starts at tick 4, so five ticks put the timeout at 9.
            EXPECT_EQ(tx_event_flags_get(&g_flags, 0x8, TX_OR, &got, 5), TX_NO_EVENTS);
            T("timeout at " + std::to_string(tx_time_get()));
        });
        stuck = spawn("stuck", 7, 7, [] {
            ULONG got = 0;
            EXPECT_EQ(tx_event_flags_get(&g_flags, 0x80, TX_OR, &got, TX_WAIT_FOREVER), TX_WAIT_ABORTED);
            T("aborted at " + std::to_string(tx_time_get()));
        });
        spawn("setter", 9, 9, [] {
            tx_thread_sleep(2);
            tx_event_flags_set(&g_flags, 0x1, TX_OR);  // neither waiter satisfied
            T("set 1");
            tx_thread_sleep(2);
            tx_event_flags_set(&g_flags, 0x2, TX_OR);  // "all" and "any" both
            T("set 2");
            tx_thread_sleep(20);
            // The aborted thread is more urgent than the setter, so it writes its line and
            // finishes inside this call. The second abort therefore finds no wait to break.
            EXPECT_EQ(tx_thread_wait_abort(stuck), TX_SUCCESS);
            EXPECT_EQ(tx_thread_wait_abort(stuck), TX_WAIT_ABORT_ERROR);
            ULONG left = 0;
            tx_event_flags_get(&g_flags, 0xFF, TX_OR, &left, TX_NO_WAIT);
            T("left " + std::to_string(left));  // "any" cleared only its requested bits
            // TX_AND keeps only the bits in the mask: 0x1 and 0x1 stays 0x1. Nothing is set anew,
            // so the value read back is unchanged.
            tx_event_flags_set(&g_flags, 0x1, TX_AND);
            tx_event_flags_get(&g_flags, 0xFF, TX_OR, &left, TX_NO_WAIT);
            T("and left " + std::to_string(left));
        });
    });
    sim::run_ticks(40);
    EXPECT_EQ(trace(), expect({"set 1", "all 0x3 at 4", "any 3 at 4", "set 2", "timeout at 9", "aborted at 24",
                               "left 1", "and left 1"}));
}

TEST_F(Kernel, BytePoolExhaustionAndReleaseWakesTheWaiter) {
    static void* blocks[8];
    boot([] {
        g_pool = {};
        ASSERT_EQ(tx_byte_pool_create(&g_pool, "byte pool 0", g_pool_area, sizeof g_pool_area), TX_SUCCESS);
        spawn("hog", 5, 5, [] {
            // Four blocks of 256 fill the 1024-byte area exactly, so the expected count of 4 also
            // requires that the pool's bookkeeping takes no room from the area. The limit of 8
            // keeps n inside blocks[] whatever the pool grants.
            int n = 0;
            while (n < 8 && tx_byte_allocate(&g_pool, &blocks[n], 256, TX_NO_WAIT) == TX_SUCCESS) n++;
            T("hog got " + std::to_string(n));
            void* p = nullptr;
            EXPECT_EQ(tx_byte_allocate(&g_pool, &p, 256, TX_NO_WAIT), TX_NO_MEMORY);
            EXPECT_EQ(p, nullptr);
            tx_thread_sleep(5);
            EXPECT_EQ(tx_byte_release(blocks[1]), TX_SUCCESS);
            // This address lies inside the pool but is not the start of a block, and must be
            // refused without disturbing the pool.
            EXPECT_EQ(tx_byte_release(g_pool_area + 3), TX_PTR_ERROR);
            T("hog released");
        });
        spawn("waiter", 6, 6, [] {
            void* p = nullptr;
            // Nothing is released before tick 5, so this bounded wait runs out at tick 2. The
            // endless one after it is what the release satisfies; the hog, being more urgent,
            // still writes its line first.
            EXPECT_EQ(tx_byte_allocate(&g_pool, &p, 200, 2), TX_NO_MEMORY);
            T("waiter timed out at " + std::to_string(tx_time_get()));
            EXPECT_EQ(tx_byte_allocate(&g_pool, &p, 200, TX_WAIT_FOREVER), TX_SUCCESS);
            EXPECT_EQ(p, blocks[1]);  // first fit: the freed block
            T("waiter got memory at " + std::to_string(tx_time_get()));
        });
    });
    sim::run_ticks(10);
    EXPECT_EQ(trace(), expect({"hog got 4", "waiter timed out at 2", "hog released", "waiter got memory at 5"}));
}

TEST_F(Kernel, CountingSemaphoreAndCallsOutsideThreads) {
    boot([] {
        g_sem = {};
        tx_semaphore_create(&g_sem, "s", 1);
        // Initialisation context never blocks.
        EXPECT_EQ(tx_semaphore_get(&g_sem, TX_NO_WAIT), TX_SUCCESS);
        EXPECT_EQ(tx_semaphore_get(&g_sem, TX_WAIT_FOREVER), TX_WAIT_ERROR);
        EXPECT_EQ(tx_thread_sleep(1), TX_CALLER_ERROR);
        spawn("taker", 5, 5, [] {
            EXPECT_EQ(tx_semaphore_get(&g_sem, TX_WAIT_FOREVER), TX_SUCCESS);
            T("took at " + std::to_string(tx_time_get()));
            // The giver puts only once, so this second get runs out after one tick.
            EXPECT_EQ(tx_semaphore_get(&g_sem, 1), TX_NO_INSTANCE);
        });
        spawn("giver", 8, 8, [] {
            tx_thread_sleep(3);
            tx_semaphore_put(&g_sem);
        });
    });
    sim::run_ticks(10);
    EXPECT_EQ(trace(), expect({"took at 3"}));
}

// A shut-down that finds a thread inside a mutex put made by a destructor (a
// scoped lock giving way to a waiter) lets that put return: only the thread's
// next kernel call unwinds it. Unwinding from a destructor would end the
// whole process.
TEST_F(Kernel, ShutDownDuringAScopedMutexPutUnwindsAtTheNextCall) {
    struct Scoped {
        Scoped() { tx_mutex_get(&g_mutex, TX_WAIT_FOREVER); }
        ~Scoped() { tx_mutex_put(&g_mutex); }
    };
    boot([] {
        g_mutex = {};
        ASSERT_EQ(tx_mutex_create(&g_mutex, "m", TX_NO_INHERIT), TX_SUCCESS);
        // At tick 2 the put in the destructor hands the mutex to the more urgent waiter, which
        // never blocks again. The holder is thus still inside that put when the shut-down comes.
        spawn("holder", 9, 9, [] {
            {
                Scoped s;
                tx_thread_sleep(2);  // the waiter queues meanwhile
                T("holder leaves its scope");
            }
            T("holder after its scope");
            tx_thread_sleep(1);
            T("holder never gets here");
        });
        spawn("waiter", 5, 5, [] {
            tx_thread_sleep(1);
            Scoped s;
            T("waiter holds");
            // Each charge is a scheduling point of a tenth of a tick, which lets run_ticks stop
            // the thread at its limit.
            for (;;) sim::charge(1'000'000);  // runs until the world parks
        });
    });
    sim::run_ticks(5);
    // Must come before the trace is read: the holder's last line is written while the shut-down
    // lets its put return.
    sim::kernel_shutdown();
    EXPECT_EQ(trace(), expect({"holder leaves its scope", "waiter holds", "holder after its scope"}));
}
