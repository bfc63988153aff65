// The external bus controller as far as bank 6 goes: its configuration
// registers are reached indirectly (number to one DCR, value through the
// other), and the display link answers only once bank 6 is set up for it.
#pragma once

#include <cstdint>

#include "sim_bus.h"

namespace sim {

class Ebc : public DcrDevice {
public:
    static constexpr unsigned kRegisters = 0x40;

    uint32_t dcr_read(uint32_t dcrn) override;
    void dcr_write(uint32_t dcrn, uint32_t value) override;
    uint32_t config(uint32_t n) const { return n < kRegisters ? regs_[n] : 0; }
    // Bank 6 carries the display link's window.
    bool bank6_ready() const;
    void reset();

private:
    uint32_t address_ = 0;
    uint32_t regs_[kRegisters] = {};
};

}  // namespace sim
