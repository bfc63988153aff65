// The interrupt controller's enable register saved, cleared and restored
// around a short access from thread level to what the UART interrupts touch.
#pragma once

#include <cstdint>

#include "hw/regs.h"
#include "hw/uic.h"

class CInterruptMask {
public:
    CInterruptMask() : m_saved(dcr_read(hw::uic::kEr)) { dcr_write(hw::uic::kEr, 0); }
    ~CInterruptMask() { dcr_write(hw::uic::kEr, m_saved); }
    CInterruptMask(const CInterruptMask&) = delete;
    CInterruptMask& operator=(const CInterruptMask&) = delete;

private:
    uint32_t m_saved;
};
