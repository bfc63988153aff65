// An IIC device made of byte registers: the first byte of a write sets the
// register pointer, the bytes after it go to consecutive registers, and a
// read goes on from the pointer. The pointer wraps at the register count.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sim_iic_bus.h"

namespace sim {

class IicRegisters : public IicTarget {
public:
    explicit IicRegisters(unsigned count, uint8_t power_on = 0) : regs_(count, power_on), power_on_(power_on) {}

    uint8_t reg(unsigned index) const { return regs_[index % regs_.size()]; }
    void set_reg(unsigned index, uint8_t value) { regs_[index % regs_.size()] = value; }
    const std::vector<uint8_t>& registers() const { return regs_; }
    // The latest register writes the device took, as (register, value), in
    // order (sim_record.h).
    const std::vector<std::pair<uint8_t, uint8_t>>& writes() const { return writes_; }
    unsigned reads() const { return reads_; }
    // Power-on state: registers at their power-on value, pointer 0, no
    // writes seen.
    virtual void reset();

protected:
    // A register write the device takes; a model with read-only registers
    // leaves those as they are.
    virtual void store(unsigned index, uint8_t value) { regs_[index] = value; }
    // Where the pointer goes after a written byte.
    virtual unsigned next_write(unsigned index) const { return (index + 1) % regs_.size(); }
    // Pointer and counts back to power-on, the registers kept.
    void restart();
    bool selected(bool read) override;
    void stopped() override { pointer_next_ = false; }

private:
    bool received(uint8_t byte) override;
    uint8_t send() override;

    std::vector<uint8_t> regs_;
    uint8_t power_on_;
    unsigned pointer_ = 0;
    bool pointer_next_ = false;  // the next byte written sets the pointer
    std::vector<std::pair<uint8_t, uint8_t>> writes_;
    unsigned reads_ = 0;
};

}  // namespace sim
