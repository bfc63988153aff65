// The processor's IIC master controller: 8-bit registers from
// hw::iic::kBase over an IicBus. A write of the control register with the
// pending bit starts a transfer of one to four bytes through the four-byte
// master data buffer; it runs in simulated time (start, nine bit times a
// byte with its acknowledge, stop) and ends by clearing the pending bits.
// A byte no device acknowledges ends the transfer with a stop and sets the
// error bits; the bytes not sent stay in the buffer. A transfer that ends
// in a repeated start or chains holds the bus: the next one starts with a
// repeated start and its address, or, chained in the same direction, just
// goes on. The interrupt line is not wired: every source stays masked on
// this board and the driver polls.
#pragma once

#include <cstdint>
#include <deque>

#include "hw/iic.h"
#include "sim_bus.h"
#include "sim_kernel.h"

namespace sim {

class IicBus;

class IicController : public BusDevice {
public:
    static constexpr uint32_t kWindow = hw::iic::kSize;
    static constexpr unsigned kBuffer = 4;

    explicit IicController(IicBus& bus) : bus_(bus) {}
    ~IicController() override;
    IicController(const IicController&) = delete;
    IicController& operator=(const IicController&) = delete;

    uint32_t bus_read(uint32_t addr, unsigned width) override;
    void bus_write(uint32_t addr, unsigned width, uint32_t value) override;

    // Power-on state; a transfer under way stops on the bus.
    void reset();
    IicBus& bus() { return bus_; }
    // Transfers started since power-on.
    unsigned transfers() const { return transfers_; }

private:
    void clear();
    uint8_t status() const;
    uint8_t extended_status() const;
    void start_transfer(uint8_t control);
    void step();
    void finish(bool stop);
    uint64_t bit_ns() const { return (mode_ & hw::iic::kModeFast) ? hw::iic::kFastBitNs : hw::iic::kBitNs; }

    IicBus& bus_;
    uint8_t regs_[kWindow] = {};  // what was written, for the plain registers
    std::deque<uint8_t> buffer_;
    uint8_t control_ = 0, mode_ = 0, status_ = 0, ext_ = 0;
    bool in_reset_ = false;
    // The transfer: bytes to move, bytes moved, whether the address is sent.
    unsigned count_ = 0, moved_ = 0;
    bool addressed_ = false;
    bool held_ = false;        // the bus is ours after a transfer without a stop
    bool held_read_ = false;   // the direction of that transfer
    bool held_chain_ = false;  // it chained: the next one in its direction goes on
    EventId event_ = 0;
    unsigned transfers_ = 0;
};

}  // namespace sim
