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
    explicit IicRegisters(unsigned count) : regs_(count, 0) {}

    uint8_t reg(unsigned index) const { return regs_[index % regs_.size()]; }
    void set_reg(unsigned index, uint8_t value) { regs_[index % regs_.size()] = value; }
    // Every register write the device took, as (register, value), in order.
    const std::vector<std::pair<uint8_t, uint8_t>>& writes() const { return writes_; }
    unsigned reads() const { return reads_; }
    // Power-on state: registers 0, pointer 0, no writes seen.
    virtual void reset();

protected:
    // A register write the device takes; a model with read-only registers
    // leaves those as they are.
    virtual void store(unsigned index, uint8_t value) { regs_[index] = value; }

private:
    bool selected(bool read) override;
    bool received(uint8_t byte) override;
    uint8_t send() override;

    std::vector<uint8_t> regs_;
    unsigned pointer_ = 0;
    bool pointer_next_ = false;  // the next byte written sets the pointer
    std::vector<std::pair<uint8_t, uint8_t>> writes_;
    unsigned reads_ = 0;
};

}  // namespace sim
