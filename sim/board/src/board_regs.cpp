/*
 * Board registers that fault on any access but a 16-bit one at their own address, and a DMA status
 * register whose channel 2 flags drive an interrupt input.
 */
#include "sim_board_regs.h"

#include "sim_kernel.h"
#include "sim_uic.h"

namespace sim {

uint32_t Register16::bus_read(uint32_t addr, unsigned width) {
    if (width != 2 || addr != addr_) fault("16-bit board register read with another width");
    return value_;
}

void Register16::bus_write(uint32_t addr, unsigned width, uint32_t value) {
    if (width != 2 || addr != addr_) fault("16-bit board register written with another width");
    value_ = uint16_t(value);
    writes_++;
}

uint32_t DmaStatus::dcr_read(uint32_t) { return status(); }

void DmaStatus::dcr_write(uint32_t, uint32_t value) {
    // Writing a one clears that bit: 0b110 written with 0b010 leaves 0b100.
    sr_ &= ~value;
    update();
}

void DmaStatus::complete_channel2(bool error) {
    sr_ |= error ? hw::dma::kCh2Error : (hw::dma::kCh2TerminalCount | hw::dma::kCh2EndOfTransfer);
    update();
}

void DmaStatus::reset() {
    sr_ = 0;
    busy_ = 0;
    update();
}

void DmaStatus::update() {
    constexpr uint32_t kCh2Source = hw::dma::kCh2TerminalCount | hw::dma::kCh2EndOfTransfer | hw::dma::kCh2Error;
    // A level, not a pulse: it stays up until the last of the three flags is cleared.
    if (uic_) uic_->set_input(hw::uic::kDma2, (sr_ & kCh2Source) != 0);
}

}  // namespace sim
