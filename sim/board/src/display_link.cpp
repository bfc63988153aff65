#include "sim_display_link.h"

#include "hw/display_link.h"
#include "sim_ebc.h"
#include "sim_kernel.h"

namespace sim {

namespace dk = hw::display_link;

uint32_t DisplayLink::bus_read(uint32_t addr, unsigned width) {
    if (width != 4 || (addr & 3)) fault("display link read of another width or alignment");
    if (!ebc_ || !ebc_->bank6_ready()) return 0xFFFFFFFF;
    uint32_t v = reg(addr);
    if (addr == dk::kControl) {
        v &= (1u << dk::kPresenceShift) - 1;
        if (present_) v |= dk::kPresenceValue << dk::kPresenceShift;
    }
    return v;
}

void DisplayLink::bus_write(uint32_t addr, unsigned width, uint32_t value) {
    if (width != 4 || (addr & 3)) fault("display link write of another width or alignment");
    if (!ebc_ || !ebc_->bank6_ready()) return;
    writes_++;
    regs_[(addr & (kWindow - 1)) / 4] = value;
    if (addr == dk::kHeaderData) {
        if (capturing_ >= 0) capture_.push_back(uint16_t(value));
    } else if (addr == dk::kHeaderControl) {
        uint32_t banks = value >> dk::kHeaderBankShift;
        switch (value & 0xFFFF) {
            case dk::kHeaderStart:
                capturing_ = int(banks);
                capture_.clear();
                break;
            case dk::kHeaderEnd:
                // A burst counts for the bank it was started for.
                for (unsigned b = 0; b < 2; b++)
                    if (capturing_ >= 0 && (unsigned(capturing_) & (1u << b))) {
                        header_[b] = capture_;
                        bursts_[b]++;
                    }
                capturing_ = -1;
                break;
            case dk::kHeaderBankSwap: swaps_++; break;
            default: break;
        }
    }
}

void DisplayLink::reset() {
    for (uint32_t& r : regs_) r = 0;
    header_[0].clear();
    header_[1].clear();
    capture_.clear();
    capturing_ = -1;
    bursts_[0] = bursts_[1] = 0;
    swaps_ = 0;
    writes_ = 0;
}

}  // namespace sim
