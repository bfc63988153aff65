// Helpers shared by the SD-card driver's files.
#pragma once

#include <cstdint>

#include "platform/sd/sd_card.h"

namespace sdcard {

// The context the driver serves (the DMA interrupt comes without one).
extern SD_CARD_CONTEXT* g_active;

bool tagged(const SD_CARD_CONTEXT* ctx);
uint32_t command_word(unsigned index, uint32_t arg, bool response);
uint32_t argument_word(uint32_t arg);
// Sends command `index` with a 32-bit argument; 1 when sent.
uint32_t command(unsigned index, uint32_t arg, bool response);
// Polls the status for a response with good CRC.
bool wait_response(uint32_t polls);
uint32_t rca_argument(const SD_CARD_CONTEXT* ctx);

// The next cluster after `cluster` from the cached FAT; 0 when the chain
// ends there (end mark, free or out-of-range entry, entry outside the window).
uint32_t next_cluster(const SD_CARD_CONTEXT* ctx, uint32_t cluster, bool* end_mark);

}  // namespace sdcard
