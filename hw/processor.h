// Processor-level access of the board port: machine state, timer special
// registers and exception vectors.
#pragma once

#include <cstdint>

constexpr uint32_t MSR_EE = 0x00008000;  // external (and timer) interrupts enabled
constexpr uint32_t MSR_DR = 0x00000010;  // data relocation

constexpr unsigned SPR_EVPR = 982;
constexpr unsigned SPR_TSR = 984;
constexpr unsigned SPR_TCR = 986;
constexpr unsigned SPR_PIT = 987;

constexpr uint32_t TSR_PIS = 0x08000000;  // programmable-interval timer status
constexpr uint32_t TSR_FIS = 0x04000000;  // fixed-interval timer status
constexpr uint32_t TCR_PIE = 0x04000000;
constexpr uint32_t TCR_FIE = 0x00800000;
constexpr uint32_t TCR_ARE = 0x00400000;
constexpr uint32_t TCR_FP_MASK = 0x03000000;

constexpr uint32_t VEC_EXTERNAL = 0x500;
constexpr uint32_t VEC_PIT = 0x1000;
constexpr uint32_t VEC_FIT = 0x1010;

uint32_t ppc_mfmsr();
void ppc_mtmsr(uint32_t value);
uint32_t ppc_mfspr(unsigned spr);
// TSR writes clear the bits written as 1, as on the processor.
void ppc_mtspr(unsigned spr, uint32_t value);
// Places the branch at an exception vector (offset from the vector prefix).
void ppc_set_vector(uint32_t offset, void (*handler)());
