// The video input's clock generator on the IIC bus: byte registers that
// hold its mode (registers 0-5) and control; the display set-up and the
// video logic's installation program them.
#pragma once

#include "sim_iic_registers.h"

namespace sim {

class ClockGenerator : public IicRegisters {
public:
    static constexpr unsigned kRegisters = 256;
    ClockGenerator() : IicRegisters(kRegisters) {}
};

}  // namespace sim
