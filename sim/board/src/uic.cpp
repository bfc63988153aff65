// Level-triggered sources latch into the status while active and cannot be
// cleared until the input goes inactive; edge-triggered ones latch on the
// active edge only.
#include "sim_uic.h"

#include "sim_kernel.h"

namespace sim {

void Uic::reset() {
    sr_ = er_ = cr_ = tr_ = vcr_ = 0;
    pr_ = 0xFFFFFFFF;  // active high until set up otherwise
    levels_ = 0;
    set_external_interrupt_line(false);
}

void Uic::update() {
    sr_ |= active_inputs() & ~tr_;
    set_external_interrupt_line((sr_ & er_) != 0);
}

void Uic::set_input(uint32_t mask, bool level) {
    uint32_t before = active_inputs();
    levels_ = level ? (levels_ | mask) : (levels_ & ~mask);
    uint32_t rising = active_inputs() & ~before;
    sr_ |= rising & tr_;
    update();
}

uint32_t Uic::dcr_read(uint32_t dcrn) {
    switch (dcrn) {
        case hw::uic::kSr: return sr_;
        case hw::uic::kEr: return er_;
        case hw::uic::kCr: return cr_;
        case hw::uic::kPr: return pr_;
        case hw::uic::kTr: return tr_;
        case hw::uic::kMsr: return sr_ & er_;
        case hw::uic::kVr: return 0;
        case hw::uic::kVcr: return vcr_;
        default: return 0;
    }
}

void Uic::dcr_write(uint32_t dcrn, uint32_t value) {
    switch (dcrn) {
        case hw::uic::kSr: sr_ &= ~value; break;
        case hw::uic::kEr: er_ = value; break;
        case hw::uic::kCr: cr_ = value; break;
        case hw::uic::kPr: pr_ = value; break;
        case hw::uic::kTr: tr_ = value; break;
        case hw::uic::kVcr: vcr_ = value; break;
        default: break;  // read-only or unused
    }
    update();
}

}  // namespace sim
