// The EEPROM on the IIC bus that holds the video input's EDID block: a
// 128- or 256-byte store behind a byte address pointer. A write's bytes
// wrap within their eight-byte page and are programmed at its stop; the
// device then answers no address for its write time. Reads go on from the
// pointer, wrapping at the end of the store. The store survives a restart.
// It may be backed by a host file, which then holds what was programmed; a
// file the host does not let the board write makes a write-protected
// EEPROM, which acknowledges writes but programs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hw/iic.h"
#include "sim_iic_registers.h"
#include "sim_image_file.h"
#include "sim_kernel.h"

namespace sim {

class EdidEeprom : public IicRegisters {
public:
    explicit EdidEeprom(unsigned size = hw::iic::kEdidSize);
    ~EdidEeprom() override;
    EdidEeprom(const EdidEeprom&) = delete;
    EdidEeprom& operator=(const EdidEeprom&) = delete;

    // Fills the store from `data` (its first `n` bytes, at most the size);
    // what a backing file holds comes in here.
    void load(const uint8_t* data, size_t n);
    const std::vector<uint8_t>& contents() const { return registers(); }
    // Backs the store with the file at `path`: its bytes are loaded, and
    // programmed pages go back to it. A missing file is made, blank (all
    // 0xFF). False when the file can be neither read nor made.
    bool back_with_file(const std::string& path);
    void set_write_protected(bool on) { protected_ = on; }
    bool write_protected() const { return protected_; }
    // Bytes programmed since power-on, and whether the device is writing.
    unsigned bytes_written() const { return written_; }
    bool writing() const { return cycle_ != 0; }
    // Power-on: the write under way is lost, the store keeps the rest.
    void reset() override;

private:
    bool selected(bool read) override;
    void store(unsigned index, uint8_t value) override;
    unsigned next_write(unsigned index) const override;
    void stopped() override;

    std::vector<std::pair<unsigned, uint8_t>> page_;  // bytes of the write under way
    EventId cycle_ = 0;                               // the write time's end
    unsigned written_ = 0;
    bool protected_ = false;
    ImageFile file_;
};

}  // namespace sim
