/*
 * Models a device with a register pointer: the first byte after a write address sets it, and later
 * bytes go to the registers from there.
 */
#include "sim_iic_registers.h"
#include "sim_record.h"

#include <algorithm>

namespace sim {

void IicRegisters::reset() {
    std::fill(regs_.begin(), regs_.end(), power_on_);
    restart();
}

void IicRegisters::restart() {
    pointer_ = 0;
    pointer_next_ = false;
    writes_.clear();
    reads_ = 0;
}

bool IicRegisters::selected(bool read) {
    // A read address leaves the pointer alone, so a read continues where the preceding write put
    // it.
    pointer_next_ = !read;
    return true;
}

bool IicRegisters::received(uint8_t byte) {
    if (pointer_next_) {
        pointer_ = byte % regs_.size();
        pointer_next_ = false;
        return true;
    }
    record(writes_, std::pair<uint8_t, uint8_t>(uint8_t(pointer_), byte));
    store(pointer_, byte);
    pointer_ = next_write(pointer_);
    return true;
}

uint8_t IicRegisters::send() {
    uint8_t v = regs_[pointer_];
    pointer_ = (pointer_ + 1) % regs_.size();
    reads_++;
    return v;
}

}  // namespace sim
