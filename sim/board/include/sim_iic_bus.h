// The IIC bus behind the processor's controller: targets held by their
// 7-bit address, and the bus conditions the controller drives (start or
// repeated start with an address byte, bytes each way, stop).
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

// A device on the bus. The bus calls the public members; a model fills in
// the protected ones. A test makes the device refuse a byte with
// refuse_byte.
class IicTarget {
public:
    virtual ~IicTarget() = default;

    // The byte `after` bytes from now that this device is sent (its address
    // bytes count, 0 is the next one) goes unacknowledged, once per call;
    // the device does not take it.
    void refuse_byte(unsigned after = 0) { refusals_.push_back(sent_ + after); }
    void clear_refusals() { refusals_.clear(); }

    // Its address with the direction bit; true when acknowledged.
    bool address(bool read);
    // A byte the master writes; true when acknowledged.
    bool write(uint8_t byte);
    // The byte the device sends next.
    uint8_t read() { return send(); }
    // A stop ends the transfer.
    void stop() { stopped(); }

protected:
    // False: the device does not answer now (a busy EEPROM).
    virtual bool selected(bool read) {
        (void)read;
        return true;
    }
    virtual bool received(uint8_t byte) = 0;
    virtual uint8_t send() = 0;
    virtual void stopped() {}

private:
    bool refused();
    uint64_t sent_ = 0;  // bytes sent to the device, address bytes included
    std::vector<uint64_t> refusals_;
};

class IicBus {
public:
    static constexpr unsigned kAddresses = 128;

    // Puts `target` at the 7-bit `address` (null: nothing answers there).
    void attach(uint8_t address, IicTarget* target) { targets_[address & 0x7F] = target; }
    IicTarget* target(uint8_t address) const { return targets_[address & 0x7F]; }

    // A start (or repeated start) and the address byte, the 7-bit address
    // shifted up with the direction in bit 0; true when a device took it.
    bool start(uint8_t address_byte);
    // To and from the device the last start selected; a byte with nobody
    // selected goes unacknowledged and reads 0xFF (the line floats high).
    bool write(uint8_t byte);
    uint8_t read();
    void stop();

private:
    IicTarget* targets_[kAddresses] = {};
    IicTarget* selected_ = nullptr;
};

}  // namespace sim
