// The simulated register bus: device models claim address ranges (and
// device control register numbers) and see every access with its width.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class BusDevice {
public:
    virtual ~BusDevice() = default;
    // `addr` is the full physical address; width is 1, 2 or 4 bytes. Values
    // are the register's big-endian value of that width.
    virtual uint32_t bus_read(uint32_t addr, unsigned width) = 0;
    virtual void bus_write(uint32_t addr, unsigned width, uint32_t value) = 0;
};

class DcrDevice {
public:
    virtual ~DcrDevice() = default;
    virtual uint32_t dcr_read(uint32_t dcrn) = 0;
    virtual void dcr_write(uint32_t dcrn, uint32_t value) = 0;
};

// Ranges should not overlap; where one does, the range with the highest base
// at or below an address answers there (a one-register overlay); an access no device claims is a simulation fault.
void bus_map(uint32_t base, uint32_t size, BusDevice* device);
void bus_unmap(BusDevice* device);
void dcr_map(uint32_t first, uint32_t count, DcrDevice* device);
void dcr_unmap(DcrDevice* device);
// True when some device answers at `addr`.
bool bus_claimed(uint32_t addr);
// Drops every mapping (tear-down between scenarios).
void bus_reset();

// A device whose registers are plain bytes (big-endian lanes), for models
// whose registers have no side effects on access.
class ByteRegisters : public BusDevice {
public:
    ByteRegisters(uint32_t base, uint32_t size);
    uint32_t bus_read(uint32_t addr, unsigned width) override;
    void bus_write(uint32_t addr, unsigned width, uint32_t value) override;
    uint8_t* bytes() { return bytes_.data(); }

private:
    uint32_t base_;
    std::vector<uint8_t> bytes_;
};

}  // namespace sim
