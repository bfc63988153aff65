// Low-level SD driver commands for service work at the maintenance console.
#pragma once

#include <cstdint>

#include "platform/sd/sd_card.h"

// Number of 512-byte sectors the card holds, from its CSD (0 when unknown).
uint64_t sd_card_capacity_sectors(const SD_CARD_CONTEXT* ctx);

void sd_debug_prompt_dump_registers(SD_CARD_CONTEXT* ctx);
void sd_debug_prompt_read_sector(SD_CARD_CONTEXT* ctx, uint32_t sector);
// Mode 1 fills the sector with `value` (board byte order), any other mode
// with the byte ramp 0..255 twice.
void sd_debug_prompt_write_sector(SD_CARD_CONTEXT* ctx, uint32_t sector, uint32_t value, uint32_t mode);
void sd_debug_prompt_write_protect(SD_CARD_CONTEXT* ctx);
void sd_debug_prompt_write_unprotect(SD_CARD_CONTEXT* ctx);
void sd_debug_prompt_send_cmd(uint32_t command_word, uint32_t argument_word);
void sd_debug_prompt_set_speed(uint32_t value);
void sd_debug_prompt_set_smart_cache_debug(uint8_t mask);
void sd_debug_prompt_get_card_status(SD_CARD_CONTEXT* ctx);
