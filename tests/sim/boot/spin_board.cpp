// The whole simulated board with a firmware of one thread that stores a
// flash file, says so on standard output and then spins on memory alone,
// with no scheduling point: the host's stop must end the board all the same.
#include <cstdint>
#include <cstdio>

#include "hw/monitor.h"
#include "hw/regs.h"
#include "tx_api.h"

namespace {

TX_THREAD g_thread;
alignas(8) unsigned char g_stack[4096];
volatile bool g_forever = true;

void spin(ULONG) {
    auto entry = reinterpret_cast<mon::Entry>(bus_pointer(reg_read32(mon::kEntryWord), 1));
    mon::Service add = nullptr;
    entry(mon::kFetch, reinterpret_cast<void*>(intptr_t(mon::kTfsAdd)), &add, nullptr);
    static const unsigned char kText[] = "stored before the spin\n";
    int st = reinterpret_cast<int (*)(const char*, const char*, const char*, const unsigned char*, int)>(add)(
        "SPIN.TXT", "", "", kText, int(sizeof kText - 1));
    std::printf("stored %d; spinning\n", st);
    std::fflush(stdout);
    while (g_forever) {
    }
}

}  // namespace

extern "C" void _tx_initialize_low_level(void) {}

extern "C" void tx_application_define(void*) {
    tx_thread_create(&g_thread, "spinner", spin, 0, g_stack, sizeof g_stack, 4, 4, TX_NO_TIME_SLICE, TX_AUTO_START);
}

int main() {
    tx_kernel_enter();
    return 0;
}
