// Host pointers are 64 bits wide; DMA registers hold 32-bit bus addresses.
// Each buffer handed to a device gets a window in a bus range that no
// register occupies, and device models turn the address back into memory.
#include <map>
#include <mutex>
#include <string>

#include "hw/regs.h"
#include "sim_kernel.h"

namespace {

constexpr uint32_t kWindowBase = 0x10000000;
constexpr uint32_t kWindowEnd = 0xD0000000;
constexpr uint32_t kPage = 4096;

struct Window {
    uintptr_t host;
    size_t length;
};

std::mutex g_m;
std::map<uint32_t, Window> g_by_bus;  // bus start -> host range
uint32_t g_next = kWindowBase;

}  // namespace

uint32_t bus_address(const void* buffer, size_t length) {
    std::lock_guard<std::mutex> g(g_m);
    uintptr_t p = reinterpret_cast<uintptr_t>(buffer);
    if (length == 0) length = 1;
    for (auto& [bus, w] : g_by_bus)
        if (p >= w.host && p + length <= w.host + w.length) return bus + uint32_t(p - w.host);
    uint64_t span = (uint64_t(length) + kPage - 1) / kPage * kPage;
    if (span > kWindowEnd - kWindowBase) sim::fault("DMA buffer larger than the bus window");
    if (g_next + span > kWindowEnd) {
        // Old windows belong to transfers long finished: start over.
        g_by_bus.clear();
        g_next = kWindowBase;
    }
    uint32_t bus = g_next;
    g_next += uint32_t(span);
    g_by_bus[bus] = Window{p, length};
    return bus;
}

void* bus_pointer(uint32_t bus_addr, size_t length) {
    {
        std::lock_guard<std::mutex> g(g_m);
        auto it = g_by_bus.upper_bound(bus_addr);
        if (it != g_by_bus.begin()) {
            --it;
            uint32_t off = bus_addr - it->first;
            if (off + length <= it->second.length) return reinterpret_cast<void*>(it->second.host + off);
        }
    }
    sim::fault("DMA to a bus address no buffer was mapped at");
}
