// Board register access: memory-mapped registers by physical address and
// device control registers by number. Byte lanes are big-endian: the low
// byte of a 16-bit register at A is at A+1.
#pragma once

#include <cstddef>
#include <cstdint>

uint8_t reg_read8(uint32_t addr);
uint16_t reg_read16(uint32_t addr);
uint32_t reg_read32(uint32_t addr);
void reg_write8(uint32_t addr, uint8_t value);
void reg_write16(uint32_t addr, uint16_t value);
void reg_write32(uint32_t addr, uint32_t value);

uint32_t dcr_read(uint32_t dcrn);
void dcr_write(uint32_t dcrn, uint32_t value);

// The 32-bit bus address a DMA engine is given for a buffer of `length`
// bytes, and back. On the board both are the identity.
uint32_t bus_address(const void* buffer, size_t length);
void* bus_pointer(uint32_t bus_addr, size_t length);
