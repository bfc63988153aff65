#include "sim_edid_eeprom.h"

#include <algorithm>

namespace sim {

namespace iic = hw::iic;

EdidEeprom::EdidEeprom(size_t size) : store_(size, 0xFF) {}  // erased

EdidEeprom::~EdidEeprom() { reset(); }

void EdidEeprom::load(const uint8_t* data, size_t n) { std::copy(data, data + std::min(n, store_.size()), store_.begin()); }

void EdidEeprom::reset() {
    if (cycle_) cancel_event(cycle_);
    cycle_ = 0;
    pointer_ = 0;
    pointer_next_ = false;
    page_.clear();
    written_ = 0;
}

bool EdidEeprom::selected(bool read) {
    if (cycle_) return false;  // busy programming: the master polls by address
    pointer_next_ = !read;
    page_.clear();  // a repeated start drops an unfinished write
    return true;
}

bool EdidEeprom::received(uint8_t byte) {
    if (pointer_next_) {
        pointer_ = byte % store_.size();
        pointer_next_ = false;
        return true;
    }
    // Within a page the address wraps; a byte written twice keeps the later.
    auto same = [this](const auto& b) { return b.first == pointer_; };
    page_.erase(std::remove_if(page_.begin(), page_.end(), same), page_.end());
    page_.emplace_back(pointer_, byte);
    size_t page = pointer_ - pointer_ % iic::kEepromPage;
    pointer_ = page + (pointer_ + 1) % iic::kEepromPage;
    return true;
}

uint8_t EdidEeprom::send() {
    uint8_t v = store_[pointer_];
    pointer_ = (pointer_ + 1) % store_.size();
    return v;
}

void EdidEeprom::stopped() {
    pointer_next_ = false;
    if (page_.empty()) return;
    for (const auto& [at, value] : page_) store_[at] = value;
    written_ += unsigned(page_.size());
    page_.clear();
    cycle_ = schedule_in(iic::kEepromWriteNs, [this] { cycle_ = 0; });
}

}  // namespace sim
