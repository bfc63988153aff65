// The video input's decoder on the IIC bus: byte registers, of which the
// status register is the decoder's own (writes leave it); a test holds the
// decoder busy through it.
#pragma once

#include "hw/iic.h"
#include "sim_iic_registers.h"

namespace sim {

class VideoDecoder : public IicRegisters {
public:
    static constexpr unsigned kRegisters = 256;
    VideoDecoder() : IicRegisters(kRegisters) {}

    void set_busy(bool busy) { set_reg(hw::iic::kDecoderStatus, busy ? hw::iic::kDecoderBusy : 0); }

protected:
    void store(unsigned index, uint8_t value) override;
};

}  // namespace sim
