// Application start: the first thread.
#include <cstdio>

#include "tx_api.h"

namespace {

TX_THREAD g_first_thread;
unsigned char g_first_stack[4096];

void first_thread(ULONG) {
    std::printf("Executing signfw\n");
    std::fflush(stdout);
    for (;;) tx_thread_sleep(100);
}

}  // namespace

extern "C" void tx_application_define(void*) {
    tx_thread_create(&g_first_thread, const_cast<CHAR*>("System Management Task"), first_thread, 0,
                     g_first_stack, sizeof g_first_stack, 5, 5, TX_NO_TIME_SLICE, TX_AUTO_START);
}
