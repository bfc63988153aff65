// Register accessors of the board port, dispatched to device models. Each
// access is a scheduling point with a small simulated cost, so that status
// polls end after a defined simulated time.
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "hw/regs.h"
#include "sim_bus.h"
#include "sim_kernel.h"

namespace sim {

namespace {

struct Range {
    uint32_t size;
    BusDevice* dev;
};
struct DcrRange {
    uint32_t count;
    DcrDevice* dev;
};

// Mappings change only while the world is set up or torn down, so lookups
// need no lock of their own beyond this one.
std::mutex g_map_mutex;
std::map<uint32_t, Range> g_ranges;
std::map<uint32_t, DcrRange> g_dcrs;

// Each host thread keeps the ranges it last reached, valid while no mapping
// changed since: a driver's run of accesses to a few devices takes no lock.
// (An interrupt handler goes between the interrupt controller's and a DMA
// channel's registers: one remembered range would miss every time.)
std::atomic<uint64_t> g_map_generation{1};
struct LastHit {
    uint64_t generation = 0;
    uint32_t first = 0, count = 0;
    void* dev = nullptr;
};
struct RecentHits {
    static constexpr unsigned kSize = 4;
    LastHit hit[kSize];
    unsigned next = 0;  // the one to replace
    // The remembered range holding [addr, addr + width), or null.
    void* find(uint32_t addr, uint32_t width) const {
        uint64_t gen = g_map_generation.load(std::memory_order_acquire);
        for (const LastHit& h : hit)
            if (h.generation == gen && addr - h.first < h.count && addr + width - h.first <= h.count) return h.dev;
        return nullptr;
    }
    void remember(const LastHit& h) {
        hit[next] = h;
        next = (next + 1) % kSize;
    }
};
thread_local RecentHits t_bus_hit;

// The processor's DCR numbers are ten bits wide: every one of them has its
// device (or none) in a flat table, redone from the ranges at each mapping
// change, so that a DCR access is one load. Numbers past it take the ranges.
constexpr uint32_t kDcrSpace = 1024;
std::atomic<DcrDevice*> g_dcr_table[kDcrSpace];

// The device holding DCR `n` in the ranges, or null (map lock held).
DcrDevice* find_dcr_locked(uint32_t n) {
    auto it = g_dcrs.upper_bound(n);
    if (it == g_dcrs.begin()) return nullptr;
    --it;
    return n - it->first < it->second.count ? it->second.dev : nullptr;
}

// After each change of the ranges (map lock held).
void mappings_changed() {
    g_map_generation.fetch_add(1, std::memory_order_release);
    for (uint32_t n = 0; n < kDcrSpace; n++) g_dcr_table[n].store(find_dcr_locked(n), std::memory_order_release);
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Out of line and cold, so that the lookups around them stay small enough
// to inline into every access.
[[noreturn, gnu::cold, gnu::noinline]] void unclaimed(const char* what, unsigned width, uint32_t addr) {
    fault(std::string("unclaimed ") + what + std::to_string(width * 8) + " at " + hex(addr));
}
[[noreturn, gnu::cold, gnu::noinline]] void unclaimed_dcr(const char* what, uint32_t n) {
    fault(std::string("unclaimed ") + what + " of DCR " + hex(n));
}

// Remembers the range found. The fault comes after the map lock is let go:
// a fault handler may tear the board down.
[[gnu::noinline]] BusDevice* lookup_ranges(uint32_t addr, unsigned width, const char* what) {
    {
        std::lock_guard<std::mutex> g(g_map_mutex);
        auto it = g_ranges.upper_bound(addr);
        if (it != g_ranges.begin()) {
            --it;
            if (addr - it->first < it->second.size && addr + width - it->first <= it->second.size) {
                t_bus_hit.remember(LastHit{g_map_generation.load(std::memory_order_relaxed), it->first, it->second.size,
                                           it->second.dev});
                return it->second.dev;
            }
        }
    }
    unclaimed(what, width, addr);
}

[[gnu::noinline]] DcrDevice* lookup_dcr_ranges(uint32_t n, const char* what) {
    {
        std::lock_guard<std::mutex> g(g_map_mutex);
        if (DcrDevice* dev = find_dcr_locked(n)) return dev;
    }
    unclaimed_dcr(what, n);
}

inline BusDevice* lookup(uint32_t addr, unsigned width, const char* what) {
    if (void* dev = t_bus_hit.find(addr, width)) return static_cast<BusDevice*>(dev);
    return lookup_ranges(addr, width, what);
}

inline DcrDevice* lookup_dcr(uint32_t n, const char* what) {
    if (n < kDcrSpace) {
        if (DcrDevice* dev = g_dcr_table[n].load(std::memory_order_acquire)) return dev;
        unclaimed_dcr(what, n);
    }
    return lookup_dcr_ranges(n, what);
}

uint32_t read(uint32_t addr, unsigned width) {
    BusDevice* d = lookup(addr, width, "read");
    uint32_t v = d->bus_read(addr, width);
    charge_register_access();
    return v;
}

void write(uint32_t addr, unsigned width, uint32_t value) {
    BusDevice* d = lookup(addr, width, "write");
    d->bus_write(addr, width, value);
    charge_register_access();
}

}  // namespace

bool bus_claimed(uint32_t addr) {
    std::lock_guard<std::mutex> g(g_map_mutex);
    auto it = g_ranges.upper_bound(addr);
    if (it == g_ranges.begin()) return false;
    --it;
    return addr - it->first < it->second.size;
}

void bus_map(uint32_t base, uint32_t size, BusDevice* device) {
    std::lock_guard<std::mutex> g(g_map_mutex);
    g_ranges[base] = Range{size, device};
    mappings_changed();
}

void bus_unmap(BusDevice* device) {
    std::lock_guard<std::mutex> g(g_map_mutex);
    for (auto it = g_ranges.begin(); it != g_ranges.end();)
        it = it->second.dev == device ? g_ranges.erase(it) : std::next(it);
    mappings_changed();
}

void dcr_map(uint32_t first, uint32_t count, DcrDevice* device) {
    std::lock_guard<std::mutex> g(g_map_mutex);
    g_dcrs[first] = DcrRange{count, device};
    mappings_changed();
}

void dcr_unmap(DcrDevice* device) {
    std::lock_guard<std::mutex> g(g_map_mutex);
    for (auto it = g_dcrs.begin(); it != g_dcrs.end();)
        it = it->second.dev == device ? g_dcrs.erase(it) : std::next(it);
    mappings_changed();
}

void bus_reset() {
    std::lock_guard<std::mutex> g(g_map_mutex);
    g_ranges.clear();
    g_dcrs.clear();
    mappings_changed();
}

ByteRegisters::ByteRegisters(uint32_t base, uint32_t size) : base_(base), bytes_(size, 0) {}

uint32_t ByteRegisters::bus_read(uint32_t addr, unsigned width) {
    uint32_t v = 0;
    for (unsigned i = 0; i < width; i++) v = (v << 8) | bytes_[addr - base_ + i];
    return v;
}

void ByteRegisters::bus_write(uint32_t addr, unsigned width, uint32_t value) {
    for (unsigned i = 0; i < width; i++) bytes_[addr - base_ + i] = uint8_t(value >> (8 * (width - 1 - i)));
}

}  // namespace sim

uint8_t reg_read8(uint32_t addr) { return uint8_t(sim::read(addr, 1)); }
uint16_t reg_read16(uint32_t addr) { return uint16_t(sim::read(addr, 2)); }
uint32_t reg_read32(uint32_t addr) { return sim::read(addr, 4); }
void reg_write8(uint32_t addr, uint8_t value) { sim::write(addr, 1, value); }
void reg_write16(uint32_t addr, uint16_t value) { sim::write(addr, 2, value); }
void reg_write32(uint32_t addr, uint32_t value) { sim::write(addr, 4, value); }

uint32_t dcr_read(uint32_t dcrn) {
    uint32_t v = sim::lookup_dcr(dcrn, "read")->dcr_read(dcrn);
    sim::charge_register_access();
    return v;
}

void dcr_write(uint32_t dcrn, uint32_t value) {
    sim::lookup_dcr(dcrn, "write")->dcr_write(dcrn, value);
    sim::charge_register_access();
}
