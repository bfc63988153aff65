/*
 * Boots a kernel, runs one or two test bodies on its threads for a limited number of ticks and
 * shuts it down again. The bodies, their count and the stacks are file-scope state shared by all
 * runs, so one run has to end before the next begins.
 */
#include "support/board_threads.h"

#include "platform/buffers.h"
#include "sim_kernel.h"
#include "tx_api.h"

namespace support {

namespace {

std::function<void()> g_body[2];
int g_left;
bool g_buffers;
TX_THREAD g_threads[2];
alignas(8) unsigned char g_stacks[2][65536];

}  // namespace

bool RunOnBoard(const BoardRun& run, std::function<void()> first, std::function<void()> second) {
    g_body[0] = std::move(first);
    g_body[1] = std::move(second);
    // An empty function gets no thread and must not be counted, or the run could never be reported
    // as done.
    g_left = (g_body[0] ? 1 : 0) + (g_body[1] ? 1 : 0);
    g_buffers = run.buffers;
    g_threads[0] = g_threads[1] = TX_THREAD{};
    sim::KernelOptions o;
    if (run.interrupts) o.low_level_init = _tx_initialize_low_level;
    o.application_define = [](void*) {
        if (g_buffers) InitBuffers();
        for (int i = 0; i < 2; i++)
            if (g_body[i])
                tx_thread_create(
                    &g_threads[i], const_cast<CHAR*>("test"),
                    [](ULONG k) {
                        g_body[k]();
                        // Reached only when the body returns, so a body still blocked at the end
                        // makes the result false.
                        g_left--;
                    },
                    ULONG(i), g_stacks[i], sizeof g_stacks[i], UINT(5 + i), UINT(5 + i), TX_NO_TIME_SLICE,
                    TX_AUTO_START);
    };
    sim::kernel_boot(o);
    if (run.booted) run.booted();
    // Whole steps only: with ticks at 25 this runs at most 20, and with less than 10 none at all.
    if (run.until_done)
        for (int i = 0; i < run.ticks / 10 && g_left > 0; i++) sim::run_ticks(10);
    else
        sim::run_ticks(run.ticks);
    bool done = g_left == 0;
    sim::kernel_shutdown();
    return done;
}

void RunOnBoardThreads(std::function<void()> first, std::function<void()> second) {
    BoardRun run;
    run.buffers = true;
    RunOnBoard(run, std::move(first), std::move(second));
}

}  // namespace support
