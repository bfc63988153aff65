// Small processor and board routines used by the device drivers.
#pragma once

#include <cstdint>

uint32_t ppcMfmsr();
// Writes dirty data-cache lines back before a DMA transfer reads memory.
void cache_flush();
// Pulses the FPGA logic reset.
void reset_logic();
