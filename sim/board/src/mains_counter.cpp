#include "mains_counter.h"

namespace sim {

MainsCounter::MainsCounter(unsigned hz) {
    bus_map(hw::board::kMainsCounter, kSize, this);
    set_frequency(hz);
}

MainsCounter::~MainsCounter() {
    {
        std::lock_guard<std::mutex> g(m_);
        ++generation_;
        if (armed_) cancel_event(event_);
        armed_ = false;
    }
    bus_unmap(this);
}

void MainsCounter::set_frequency(unsigned hz) {
    std::lock_guard<std::mutex> g(m_);
    ++generation_;
    if (armed_) cancel_event(event_);
    armed_ = false;
    hz_ = hz;
    start_ns_ = now_ns();
    cycles_ = 0;
    if (hz_) arm_locked();
}

// Cycle n falls at start + n / hz seconds, computed from the start so that
// 60 Hz does not drift by rounding each period.
void MainsCounter::arm_locked() {
    uint64_t at = start_ns_ + (cycles_ + 1) * 1'000'000'000ull / hz_;
    uint64_t gen = generation_;
    event_ = schedule_at(at, [this, gen] { on_cycle(gen); });
    armed_ = true;
}

void MainsCounter::on_cycle(uint64_t generation) {
    std::lock_guard<std::mutex> g(m_);
    if (generation != generation_) return;
    ++cycles_;
    ++count_;  // wraps like the 16-bit register
    arm_locked();
}

uint32_t MainsCounter::peek() const {
    std::lock_guard<std::mutex> g(m_);
    return count_;
}

uint32_t MainsCounter::bus_read(uint32_t addr, unsigned width) {
    std::lock_guard<std::mutex> g(m_);
    uint16_t v = count_;
    count_ = 0;
    if (width == 2) return v;
    return addr == hw::board::kMainsCounter ? uint32_t(v >> 8) : uint32_t(v & 0xFF);
}

void MainsCounter::bus_write(uint32_t, unsigned, uint32_t) {}

}  // namespace sim
