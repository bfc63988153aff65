// The FPGA's mains-cycle counter: a 16-bit register (hw::board::kMainsCounter,
// its low byte alone at kMainsCounterLow) that counts mains cycles and clears on every read. The
// mains frequency is set per test or board (0: no mains input).
#pragma once

#include <cstdint>
#include <mutex>

#include "hw/board.h"
#include "sim_bus.h"
#include "sim_kernel.h"

namespace sim {

class MainsCounter : public BusDevice {
public:
    static constexpr uint32_t kSize = 2;

    // Maps itself onto the bus and starts counting at `hz`.
    explicit MainsCounter(unsigned hz);
    ~MainsCounter() override;
    MainsCounter(const MainsCounter&) = delete;
    MainsCounter& operator=(const MainsCounter&) = delete;

    // Changes the mains frequency from now on (0 stops the cycles).
    void set_frequency(unsigned hz);
    // Cycles counted since the last read, without clearing them.
    uint32_t peek() const;

    uint32_t bus_read(uint32_t addr, unsigned width) override;
    void bus_write(uint32_t addr, unsigned width, uint32_t value) override;

private:
    void arm_locked();
    void on_cycle(uint64_t generation);

    mutable std::mutex m_;
    unsigned hz_ = 0;
    uint64_t start_ns_ = 0;    // time of cycle 0 at the current frequency
    uint64_t cycles_ = 0;      // cycles since start_ns_
    uint64_t generation_ = 0;  // stale events of an older frequency do nothing
    uint16_t count_ = 0;
    EventId event_ = 0;
    bool armed_ = false;
};

}  // namespace sim
