#include "sim_ebc.h"

#include "hw/display_link.h"
#include "hw/ebc.h"

namespace sim {

uint32_t Ebc::dcr_read(uint32_t dcrn) {
    if (dcrn == hw::ebc::kConfigAddress) return address_;
    return config(address_);
}

void Ebc::dcr_write(uint32_t dcrn, uint32_t value) {
    if (dcrn == hw::ebc::kConfigAddress)
        address_ = value;
    else if (address_ < kRegisters)
        regs_[address_] = value;
}

bool Ebc::bank6_ready() const {
    // Bank configuration: the top 12 bits are the bank's base address; the
    // access parameters must be given too (a zero word means none).
    uint32_t cfg = regs_[hw::ebc::kBank6Config];
    return (cfg & 0xFFF00000) == (hw::display_link::kBase & 0xFFF00000) && regs_[hw::ebc::kBank6Access] != 0;
}

void Ebc::reset() {
    address_ = 0;
    for (uint32_t& r : regs_) r = 0;
}

}  // namespace sim
