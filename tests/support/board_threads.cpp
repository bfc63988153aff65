#include "support/board_threads.h"

#include "platform/buffers.h"
#include "sim_kernel.h"
#include "tx_api.h"

namespace support {

namespace {

std::function<void()> g_body[2];
TX_THREAD g_threads[2];
alignas(8) unsigned char g_stacks[2][65536];

}  // namespace

void RunOnBoardThreads(std::function<void()> first, std::function<void()> second) {
    g_body[0] = std::move(first);
    g_body[1] = std::move(second);
    g_threads[0] = g_threads[1] = TX_THREAD{};
    sim::KernelOptions o;
    o.application_define = [](void*) {
        InitBuffers();
        for (int i = 0; i < 2; i++)
            if (g_body[i])
                tx_thread_create(&g_threads[i], const_cast<CHAR*>("test"), [](ULONG k) { g_body[k](); }, ULONG(i),
                                 g_stacks[i], sizeof g_stacks[i], UINT(5 + i), UINT(5 + i), TX_NO_TIME_SLICE,
                                 TX_AUTO_START);
    };
    sim::kernel_boot(o);
    sim::run_ticks(100000);
    sim::kernel_shutdown();
}

}  // namespace support
