// The FPGA's display logic: 16-bit registers from hw::display_logic::kBase,
// with the inputs a test sets (memory-map codes, logic revision, refresh
// code, DVI signal), and the register and layout block that DMA channel 1
// delivers to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "sim_bus.h"
#include "sim_module_test.h"

namespace sim {

class DisplayLogic : public BusDevice {
public:
    static constexpr uint32_t kWindow = 0x100;
    static constexpr uint32_t kBlockBytes = 4096;  // register block, then layout block

    uint32_t bus_read(uint32_t addr, unsigned width) override;
    void bus_write(uint32_t addr, unsigned width, uint32_t value) override;

    // Inputs. The memory-map codes are the low byte of the codes register
    // (its high byte reads back the control register's high byte).
    void set_memory_maps(uint8_t codes) { maps_ = codes; }
    uint8_t memory_maps() const { return maps_; }
    // -1: the programmed logic's revision (sim::fpga) shows.
    void set_revision(int logic) { revision_ = logic; }
    void set_refresh_code(uint8_t code) { refresh_ = code; }
    void set_dvi_signal(bool on) { dvi_ = on; }
    // The display's size in pixels as the geometry registers read it (0:
    // the programmed output geometry shows).
    void set_display_size(uint16_t columns, uint16_t rows) {
        display_columns_ = columns;
        display_rows_ = rows;
    }
    // The modules behind the module-test registers.
    ModuleTestPort& modules() { return modules_; }

    // What the firmware wrote last to a register (0 when never written).
    uint16_t reg(uint32_t addr) const;
    // The latest 16-bit register writes, in order (byte writes count as their
    // register; sim_record.h).
    const std::vector<std::pair<uint32_t, uint16_t>>& writes() const { return writes_; }
    void clear_writes() { writes_.clear(); }

    // DMA channel 1's device side.
    void take_block(const uint8_t* data, size_t n);
    const std::vector<uint8_t>& block() const { return block_; }
    unsigned blocks() const { return blocks_; }
    // Colour depth in bits of the last layout block (24 before one came).
    unsigned colour_depth() const;

    void reset();

private:
    uint16_t read16(uint32_t addr) const;
    void write16(uint32_t addr, uint16_t v);

    uint16_t regs_[kWindow / 2] = {};
    uint8_t maps_ = 0;
    int revision_ = -1;
    uint8_t refresh_ = 0;
    bool dvi_ = false;
    uint16_t display_columns_ = 0, display_rows_ = 0;
    ModuleTestPort modules_;
    std::vector<std::pair<uint32_t, uint16_t>> writes_;
    std::vector<uint8_t> block_;
    unsigned blocks_ = 0;
};

}  // namespace sim
