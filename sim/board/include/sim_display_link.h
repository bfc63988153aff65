// The FPGA's display link on external bus bank 6: 32-bit registers from
// hw::display_link::kBase. It captures the frame header burst of each bank
// and answers the presence byte 0x5A in its control register. Until the bus
// controller has set bank 6 up, nothing answers there: reads float high and
// writes are lost.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_bus.h"

namespace sim {

class Ebc;

class DisplayLink : public BusDevice {
public:
    static constexpr uint32_t kWindow = 0x100;

    explicit DisplayLink(const Ebc* ebc) : ebc_(ebc) {}
    uint32_t bus_read(uint32_t addr, unsigned width) override;
    void bus_write(uint32_t addr, unsigned width, uint32_t value) override;

    // Input: the link hardware is fitted (its presence byte shows).
    void set_present(bool present) { present_ = present; }

    uint32_t reg(uint32_t addr) const { return regs_[(addr & (kWindow - 1)) / 4]; }
    // The header words of the last complete burst into a bank (start, data
    // words, end), and how many such bursts each bank took.
    const std::vector<uint16_t>& header(unsigned bank) const { return header_[bank & 1]; }
    unsigned bursts(unsigned bank) const { return bursts_[bank & 1]; }
    unsigned swaps() const { return swaps_; }
    // Register writes that reached the link.
    unsigned writes() const { return writes_; }

    void reset();

private:
    const Ebc* ebc_;
    bool present_ = true;
    uint32_t regs_[kWindow / 4] = {};
    std::vector<uint16_t> header_[2];
    std::vector<uint16_t> capture_;
    int capturing_ = -1;  // bank mask of the burst under way, -1 none
    unsigned bursts_[2] = {};
    unsigned swaps_ = 0;
    unsigned writes_ = 0;
};

}  // namespace sim
