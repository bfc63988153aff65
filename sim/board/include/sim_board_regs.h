// Small board registers: the chip-select-3 control register, the FPGA logic
// reset register and the DMA controller's status register.
#pragma once

#include <cstdint>

#include "sim_bus.h"

namespace sim {

class Uic;

constexpr uint32_t CS3_CONTROL_ADDR = 0xF0200000;  // 16 bits
constexpr uint32_t FPGA_RESET_ADDR = 0xF0200020;   // 16 bits
constexpr uint32_t DCR_DMA_SR = 0x120;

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
// drive the UIC source while set.
class DmaStatus : public DcrDevice {
public:
    static constexpr uint32_t CH2_TERMINAL_COUNT = 0x20000000;
    static constexpr uint32_t CH2_END_OF_TRANSFER = 0x02000000;
    static constexpr uint32_t CH2_ERROR = 0x00200000;

    explicit DmaStatus(Uic* uic) : uic_(uic) {}
    uint32_t dcr_read(uint32_t dcrn) override;
    void dcr_write(uint32_t dcrn, uint32_t value) override;
    // Device side: channel 2 finished (or failed).
    void complete_channel2(bool error = false);
    uint32_t status() const { return sr_; }
    void reset();

private:
    void update();
    Uic* uic_;
    uint32_t sr_ = 0;
};

}  // namespace sim
