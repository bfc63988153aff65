// The external-interrupt dispatcher and the fixed-interval-timer handler,
// both run in interrupt context between the kernel's context save and restore.
#pragma once

#include <cstdint>

// UIC0 source bits.
constexpr uint32_t UIC0_UART0 = 0x80000000;
constexpr uint32_t UIC0_UART1 = 0x40000000;
constexpr uint32_t UIC0_DMA2 = 0x01000000;
constexpr uint32_t UIC0_MAL_SERR = 0x00200000;
constexpr uint32_t UIC0_MAL_TXEOB = 0x00100000;
constexpr uint32_t UIC0_MAL_RXEOB = 0x00080000;
constexpr uint32_t UIC0_MAL_TXDE = 0x00040000;
constexpr uint32_t UIC0_MAL_RXDE = 0x00020000;
constexpr uint32_t UIC0_EMAC = 0x00010000;
constexpr uint32_t UIC0_ETHERNET = 0x003F0000;
constexpr uint32_t UIC0_CLOCK = 0x00000040;
constexpr uint32_t UIC0_PFAIL = 0x00000010;
constexpr uint32_t UIC0_CAN = 0x00000004;
constexpr uint32_t UIC0_FREQ = 0x00000002;

constexpr uint32_t DCR_UIC0_SR = 0xC0;
constexpr uint32_t DCR_UIC0_ER = 0xC2;
constexpr uint32_t DCR_UIC0_MSR = 0xC6;
constexpr uint32_t DCR_DMA_SR = 0x120;

constexpr uint32_t UART0_REGS = 0xEF600300;
constexpr uint32_t UART1_REGS = 0xEF600400;

// Set by the Ethernet receive interrupt, cleared by CheckMacRX.
extern volatile uint8_t bPacketReceived;
// Frequency-input interrupts taken since start.
extern volatile uint32_t gdwFrequencyCnt;

void external();
void fit_handler();
// Resets the Ethernet controller when no frame arrived since the last call.
void CheckMacRX(unsigned long ignored);
