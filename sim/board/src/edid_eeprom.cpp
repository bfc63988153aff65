/*
 * Simulates an EEPROM on the IIC bus whose contents start erased and can be backed by a file.
 * Bytes the master sends collect in page_ and reach the registers and the file only at the stop
 * condition. That stop also starts a programming cycle, during which the device cannot be
 * selected.
 */
#include "sim_edid_eeprom.h"

#include <algorithm>

namespace sim {

namespace iic = hw::iic;

EdidEeprom::EdidEeprom(unsigned size) : IicRegisters(size, 0xFF) {}  // erased

EdidEeprom::~EdidEeprom() { reset(); }

void EdidEeprom::load(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < std::min(n, contents().size()); i++) set_reg(unsigned(i), data[i]);
}

bool EdidEeprom::back_with_file(const std::string& path) {
    file_.close();
    protected_ = false;
    std::vector<uint8_t> blank(contents().size(), 0xFF);
    if (!image_file_size(path)) {
        if (!file_.create(path, blank.size()) || !file_.write_at(0, blank.data(), blank.size())) {
            file_.close();
            return false;
        }
    } else if (!image_file_writable(path) || !file_.open_existing(path, true)) {
        // An image that cannot be opened for writing is opened read-only; stopped() then discards
        // the page and starts no programming cycle.
        if (!file_.open_existing(path, false)) return false;
        protected_ = true;
    }
    // A short file reads as erased beyond its end.
    std::vector<uint8_t> bytes = blank;
    size_t n = size_t(std::min<uint64_t>(file_.size(), bytes.size()));
    if (n && !file_.read_at(0, bytes.data(), n)) return false;
    load(bytes.data(), bytes.size());
    return true;
}

void EdidEeprom::reset() {
    // The pending event holds a plain this, so the destructor relies on this cancel.
    if (cycle_) cancel_event(cycle_);
    cycle_ = 0;
    page_.clear();
    written_ = 0;
    restart();
}

bool EdidEeprom::selected(bool read) {
    if (cycle_) return false;  // busy programming: the master polls by address
    page_.clear();             // a repeated start drops an unfinished write
    return IicRegisters::selected(read);
}

// Within a page the address wraps; a byte written twice keeps the later.
void EdidEeprom::store(unsigned index, uint8_t value) {
    page_.erase(std::remove_if(page_.begin(), page_.end(), [index](const auto& b) { return b.first == index; }),
                page_.end());
    page_.emplace_back(index, value);
}

// With a page of 8, for example, index 13 gives 8 + 14 % 8 = 14, while index 15 gives 8 + 0 = 8,
// the start of the same page.
unsigned EdidEeprom::next_write(unsigned index) const {
    unsigned page = index - index % iic::kEepromPage;
    return page + (index + 1) % iic::kEepromPage;
}

void EdidEeprom::stopped() {
    IicRegisters::stopped();
    if (page_.empty()) return;
    if (protected_) {
        page_.clear();
        return;
    }
    for (const auto& [at, value] : page_) {
        set_reg(at, value);
        if (file_.is_open()) file_.write_at(at, &value, 1);
    }
    written_ += unsigned(page_.size());
    page_.clear();
    cycle_ = schedule_in(iic::kEepromWriteNs, [this] { cycle_ = 0; });
}

}  // namespace sim
