// Universal interrupt controller 0: 32 sources, latched status, enable mask,
// polarity and trigger; its output drives the processor's external input.
#pragma once

#include <cstdint>

#include "hw/uic.h"
#include "sim_bus.h"

namespace sim {

class Uic : public DcrDevice {
public:
    Uic() { reset(); }
    void reset();
    uint32_t dcr_read(uint32_t dcrn) override;
    void dcr_write(uint32_t dcrn, uint32_t value) override;

    // Electrical level of the inputs in `mask` (device side).
    void set_input(uint32_t mask, bool level);
    uint32_t status() const { return sr_; }
    uint32_t enable() const { return er_; }

private:
    uint32_t active_inputs() const { return ~(levels_ ^ pr_); }
    void update();

    uint32_t sr_ = 0, er_ = 0, cr_ = 0, pr_ = 0, tr_ = 0, vcr_ = 0;
    uint32_t levels_ = 0;
};

}  // namespace sim
