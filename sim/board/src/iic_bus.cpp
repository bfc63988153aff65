/*
 * Passes bytes to the device that accepted its address; selected_ carries that choice from start()
 * to stop().
 */
#include "sim_iic_bus.h"

#include <algorithm>

namespace sim {

bool IicTarget::refused() {
    // Address and data bytes share one count from 0, and a listed number is refused once.
    uint64_t n = sent_++;
    auto it = std::find(refusals_.begin(), refusals_.end(), n);
    if (it == refusals_.end()) return false;
    refusals_.erase(it);
    return true;
}

bool IicTarget::address(bool read) {
    if (refused()) return false;
    return selected(read);
}

bool IicTarget::write(uint8_t byte) {
    if (refused()) return false;
    return received(byte);
}

bool IicBus::start(uint8_t address_byte) {
    // A repeated start selects afresh: each device starts over at its
    // address byte, whatever came before.
    IicTarget* t = targets_[address_byte >> 1];
    // After a refused address nothing is selected: writes fail and reads give 0xFF.
    selected_ = t && t->address(address_byte & 1) ? t : nullptr;
    return selected_ != nullptr;
}

bool IicBus::write(uint8_t byte) { return selected_ && selected_->write(byte); }

uint8_t IicBus::read() { return selected_ ? selected_->read() : 0xFF; }

void IicBus::stop() {
    if (selected_) selected_->stop();
    selected_ = nullptr;
}

}  // namespace sim
