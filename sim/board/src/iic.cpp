/*
 * Models an IIC master as byte-wide registers, working in simulated time. A control write with the
 * pending bit starts a transfer; step() then runs at the end of each byte time, moves one byte
 * between the bus and the buffer that serves both directions, and reschedules itself until
 * finish() ends the transfer. One event at most is outstanding, and a nonzero event_ is what marks
 * the controller busy. A transfer that ends without a stop leaves held_ set instead, so the next
 * one can go on from there.
 */
#include "sim_iic.h"

#include "sim_iic_bus.h"

namespace sim {

namespace iic = hw::iic;

namespace {

constexpr unsigned kByteBits = 9;  // eight data bits and the acknowledge

unsigned offset(uint32_t addr) { return addr - iic::kBase; }

}  // namespace

IicController::~IicController() {
    if (event_) cancel_event(event_);
}

void IicController::reset() {
    clear();
    for (uint8_t& r : regs_) r = 0;
    in_reset_ = false;
    transfers_ = 0;
}

// What a soft reset clears: the transfer (stopped on the bus), the buffer,
// control, mode and status; the plain registers stay.
void IicController::clear() {
    if (event_) cancel_event(event_);
    // event_ still holds the cancelled handle here, so this test must come before it is zeroed. A
    // held transfer has no event but still owns the bus.
    if (event_ || held_) bus_.stop();
    event_ = 0;
    buffer_.clear();
    control_ = mode_ = status_ = ext_ = 0;
    count_ = moved_ = 0;
    addressed_ = held_ = held_read_ = held_chain_ = false;
}

uint8_t IicController::status() const {
    // The bits added here follow live state, so a write to the status register cannot clear them;
    // the error bit goes when the extended error bits do.
    uint8_t s = status_;
    if (event_) s |= iic::kStatusBusy;
    if (ext_ & iic::kExtErrors) s |= iic::kStatusError;
    if (buffer_.size() >= kBuffer) s |= iic::kStatusBufferFull;
    if (!buffer_.empty()) s |= iic::kStatusWait;
    return s;
}

uint8_t IicController::extended_status() const {
    return ext_ | ((event_ || held_) ? iic::kExtBusMaster : iic::kExtBusFree);
}

uint32_t IicController::bus_read(uint32_t addr, unsigned width) {
    if (width != 1) fault("IIC register read of another width");
    switch (addr) {
        case iic::kMasterData: {
            if (buffer_.empty()) return 0;
            uint8_t v = buffer_.front();
            buffer_.pop_front();
            return v;
        }
        case iic::kControl: return control_;
        case iic::kModeControl: return mode_;
        case iic::kStatus: return status();
        case iic::kExtendedStatus: return extended_status();
        // Three bits only: 8 bytes moved would read as 0.
        case iic::kTransferCount: return moved_ & 7;
        default: return regs_[offset(addr)];
    }
}

void IicController::bus_write(uint32_t addr, unsigned width, uint32_t value) {
    if (width != 1) fault("IIC register write of another width");
    uint8_t v = uint8_t(value);
    switch (addr) {
        case iic::kMasterData:
            if (buffer_.size() < kBuffer) buffer_.push_back(v);  // a full buffer loses the byte
            break;
        case iic::kControl:
            if ((v & iic::kControlHalt) && (event_ || held_)) {
                if (event_) {
                    // Halting a transfer under way marks it incomplete; halting a merely held bus
                    // just sends the stop.
                    cancel_event(event_);
                    event_ = 0;
                    ext_ |= iic::kExtIncomplete;
                }
                finish(true);
            } else if (!event_ && !in_reset_) {
                // Reached only when idle and out of soft reset; otherwise the write is dropped.
                control_ = v & ~iic::kControlHalt;
                if (v & iic::kControlPending) start_transfer(v);
            }
            break;
        case iic::kModeControl:
            if (v & iic::kModeFlush) buffer_.clear();
            mode_ = v & ~(iic::kModeFlush | iic::kModeFlushSlave);
            break;
        // Writing a one clears the bit, and only these two can be cleared.
        case iic::kStatus: status_ &= ~(v & (iic::kStatusStopComplete | iic::kStatusInterrupt)); break;
        case iic::kExtendedStatus: ext_ &= ~(v & ~iic::kExtBusStateMask); break;
        case iic::kSoftReset:
            in_reset_ = v & iic::kSoftResetOn;
            if (in_reset_) clear();
            regs_[offset(addr)] = v;
            break;
        default: regs_[offset(addr)] = v; break;
    }
}

void IicController::start_transfer(uint8_t control) {
    bool read = control & iic::kControlRead;
    // The field holds the count less one, so 0 moves one byte.
    count_ = ((control & iic::kControlCountMask) >> iic::kControlCountShift) + 1;
    moved_ = 0;
    transfers_++;
    // A chained transfer in the same direction goes on without a start.
    addressed_ = held_ && held_chain_ && held_read_ == read;
    held_ = false;
    // A start adds one bit time to the address byte: 10 in all, against 9 for the first data byte
    // of a continued chain. A fresh one-byte write takes 10 + 9 + 1 for the stop, 20 bit times.
    event_ = schedule_in((addressed_ ? kByteBits : 1 + kByteBits) * bit_ns(), [this] { step(); });
}

// The end of one byte time on the bus: the address byte, or a data byte.
void IicController::step() {
    event_ = 0;
    bool read = control_ & iic::kControlRead;
    bool acked = true;
    if (!addressed_) {
        uint8_t address_byte = uint8_t((regs_[offset(iic::kSlaveAddress)] & 0xFE) | (read ? 1 : 0));
        acked = bus_.start(address_byte);
        addressed_ = true;
    } else if (read) {
        uint8_t b = bus_.read();
        // A full buffer loses the byte, yet it still counts as moved.
        if (buffer_.size() < kBuffer) buffer_.push_back(b);
        moved_++;
    } else if (buffer_.empty()) {
        ext_ |= iic::kExtIncomplete;  // nothing left to send
        acked = false;
    } else {
        uint8_t b = buffer_.front();
        buffer_.pop_front();
        acked = bus_.write(b);
        if (acked) moved_++;
    }
    if (!acked) {
        ext_ |= iic::kExtAborted | iic::kExtIncomplete;
        finish(true);
    } else if (moved_ == count_) {
        finish(!(control_ & (iic::kControlRepeatedStart | iic::kControlChain)));
    } else {
        event_ = schedule_in(kByteBits * bit_ns(), [this] { step(); });
    }
}

// Ends the transfer, after one more bit time for the stop, or holding the
// bus for the next one.
void IicController::finish(bool stop) {
    auto done = [this] {
        control_ &= ~iic::kControlPending;
        status_ |= iic::kStatusInterrupt;
        ext_ |= iic::kExtInterruptPending;
    };
    if (!stop) {
        held_ = true;
        held_read_ = control_ & iic::kControlRead;
        held_chain_ = control_ & iic::kControlChain;
        done();
        return;
    }
    held_ = false;
    // event_ stays set until the stop is out, so the controller reads busy and ignores new control
    // values. The lambda copies done because the local is gone by then.
    event_ = schedule_in(bit_ns(), [this, done] {
        event_ = 0;
        bus_.stop();
        status_ |= iic::kStatusStopComplete;
        done();
    });
}

}  // namespace sim
