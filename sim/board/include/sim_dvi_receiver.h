// The video input's DVI receiver on the IIC bus: byte registers that the
// display set-up programs with a fixed list.
#pragma once

#include "sim_iic_registers.h"

namespace sim {

class DviReceiver : public IicRegisters {
public:
    static constexpr unsigned kRegisters = 256;
    DviReceiver() : IicRegisters(kRegisters) {}
};

}  // namespace sim
