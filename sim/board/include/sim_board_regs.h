// Small board registers: the chip-select-3 control register, the FPGA logic
// reset register and the DMA controller's status register.
#pragma once

#include <cstdint>

#include "hw/dma.h"
#include "sim_bus.h"

namespace sim {

class Uic;

// A 16-bit register holding what was last written.
class Register16 : public BusDevice {
public:
    explicit Register16(uint32_t addr) : addr_(addr) {}
    uint32_t bus_read(uint32_t addr, unsigned width) override;
    void bus_write(uint32_t addr, unsigned width, uint32_t value) override;
    uint16_t value() const { return value_; }
    void set(uint16_t v) { value_ = v; }
    unsigned writes() const { return writes_; }
    void reset() { value_ = 0, writes_ = 0; }

private:
    uint32_t addr_;
    uint16_t value_ = 0;
    unsigned writes_ = 0;
};

// DMA status: write 1 to clear. Channel 2's terminal-count and error bits
// drive the UIC source while set. Busy bits follow the channel and ignore
// writes.
class DmaStatus : public DcrDevice {
public:
    explicit DmaStatus(Uic* uic) : uic_(uic) {}
    uint32_t dcr_read(uint32_t dcrn) override;
    void dcr_write(uint32_t dcrn, uint32_t value) override;
    // Device side: channel 2 finished (or failed).
    void complete_channel2(bool error = false);
    // Channel 1 reached its terminal count.
    void complete_channel1() { sr_ |= hw::dma::kCh1TerminalCount; }
    void raise(uint32_t bits) {
        sr_ |= bits;
        update();
    }
    void set_busy(uint32_t bits, bool on) { busy_ = on ? busy_ | bits : busy_ & ~bits; }
    uint32_t status() const { return sr_ | busy_; }
    // The display side of channels 0 and 1, to which the SD model passes on
    // the writes it takes while it owns channel 1's registers.
    void set_display_side(DcrDevice* d) { display_side_ = d; }
    DcrDevice* display_side() const { return display_side_; }
    void reset();

private:
    void update();
    Uic* uic_;
    uint32_t sr_ = 0;
    uint32_t busy_ = 0;
    DcrDevice* display_side_ = nullptr;
};

}  // namespace sim
