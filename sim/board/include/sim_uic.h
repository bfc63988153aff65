// Universal interrupt controller 0: 32 sources, latched status, enable mask,
// polarity and trigger; its output drives the processor's external input.
#pragma once

#include <cstdint>

#include "sim_bus.h"

namespace sim {

// Source bits as the board wires them.
constexpr uint32_t UIC_UART0 = 0x80000000;
constexpr uint32_t UIC_UART1 = 0x40000000;
constexpr uint32_t UIC_DMA2 = 0x01000000;
constexpr uint32_t UIC_MAL_SERR = 0x00200000;
constexpr uint32_t UIC_MAL_TXEOB = 0x00100000;
constexpr uint32_t UIC_MAL_RXEOB = 0x00080000;
constexpr uint32_t UIC_MAL_TXDE = 0x00040000;
constexpr uint32_t UIC_MAL_RXDE = 0x00020000;
constexpr uint32_t UIC_EMAC = 0x00010000;
constexpr uint32_t UIC_CLOCK = 0x00000040;
constexpr uint32_t UIC_PFAIL = 0x00000010;
constexpr uint32_t UIC_CAN = 0x00000004;
constexpr uint32_t UIC_FREQ = 0x00000002;

constexpr uint32_t DCR_UIC0_SR = 0xC0;   // status, write 1 to clear
constexpr uint32_t DCR_UIC0_ER = 0xC2;   // enable
constexpr uint32_t DCR_UIC0_CR = 0xC3;   // critical (kept, not routed)
constexpr uint32_t DCR_UIC0_PR = 0xC4;   // polarity, 1 = active high / rising
constexpr uint32_t DCR_UIC0_TR = 0xC5;   // trigger, 1 = edge
constexpr uint32_t DCR_UIC0_MSR = 0xC6;  // masked status = SR & ER
constexpr uint32_t DCR_UIC0_VR = 0xC7;
constexpr uint32_t DCR_UIC0_VCR = 0xC8;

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
