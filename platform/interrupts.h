// The external-interrupt dispatcher and the fixed-interval-timer handler,
// both run in interrupt context between the kernel's context save and restore.
#pragma once

#include <cstdint>

// Set by the Ethernet receive interrupt, cleared by CheckMacRX.
extern volatile uint8_t bPacketReceived;
// Frequency-input interrupts taken since start.
extern volatile uint32_t gdwFrequencyCnt;

void external();
void fit_handler();
// Resets the Ethernet controller when no frame arrived since the last call.
void CheckMacRX(unsigned long ignored);
