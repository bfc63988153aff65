/*
 * Runs the maintenance console's low-level SD commands and prints their outcome. Commands that
 * take a context pass ready() first, and the raw sector commands then have on_card() check the
 * number against the capacity decoded from the CSD, so the CSD must already be in the context.
 * Sector transfers call sd_card_read_sector and sd_card_write_sector directly instead of going
 * through the file system's driver entry.
 */
#include "platform/sd/sd_card_debug.h"

#include <cstring>

#include "hw/byteorder.h"
#include "hw/sd_host.h"
#include "platform/monitor.h"
#include "platform/sd/sd_card_internal.h"

using namespace sdcard;

namespace {

constexpr uint32_t kSector = 512;

// Null is tested before tagged() gets the pointer. The message is printed here, so callers just
// return on false.
bool ready(const SD_CARD_CONTEXT* ctx) {
    if (ctx && tagged(ctx)) return true;
    mon_printf("\rcard not initialized\r\n");
    return false;
}

// Bits hi..lo of a 128-bit register held most significant word first.
uint32_t bits(const uint32_t r[4], unsigned hi, unsigned lo) {
    // The test runs before the decrement, so b visits hi down to lo and the loop ends even when lo
    // is 0. Bit 69 is bit 5 of r[1], so the field 69..48 joins the low 6 bits of r[1] to the top
    // 16 of r[2]. A field wider than 32 bits would lose its upper part.
    uint32_t v = 0;
    for (unsigned b = hi + 1; b-- > lo;) v = v << 1 | ((r[3 - b / 32] >> (b % 32)) & 1);
    return v;
}

// Sector numbers past the end of the card would wrap the byte address the
// host is given and land on the partition table.
bool on_card(const SD_CARD_CONTEXT* ctx, uint32_t sector) {
    // A capacity of 0, from an unrecognised CSD layout, refuses every sector, even sector 0.
    if (sector < sd_card_capacity_sectors(ctx)) return true;
    mon_printf("\rsector %u is beyond the card (%u sectors)\r\n", unsigned(sector),
               unsigned(sd_card_capacity_sectors(ctx)));
    return false;
}

void print_words(const char* label, const uint32_t* words, unsigned n) {
    mon_printf("%s", label);
    for (unsigned i = 0; i < n; ++i) mon_printf("0x%08X ", unsigned(words[i]));
    mon_printf("\r\n");
}

}  // namespace

uint64_t sd_card_capacity_sectors(const SD_CARD_CONTEXT* ctx) {
    if (!ctx) return 0;
    const uint32_t* csd = ctx->csd;
    // Layout 1 counts units of 1024 sectors: a field of 15159 gives 15160 * 1024 = 15523840
    // sectors.
    if (bits(csd, 127, 126) == 1) return (uint64_t(bits(csd, 69, 48)) + 1) * 1024;
    if (bits(csd, 127, 126) != 0) return 0;
    // Layout 0 holds a block count and the block length as a power of two. Fields 3999, 7 and 9
    // give 4000 << 9 = 2048000 blocks of 512 bytes, hence 2048000 sectors.
    uint64_t blocks = uint64_t(bits(csd, 73, 62) + 1) << (bits(csd, 49, 47) + 2);
    return (blocks << bits(csd, 83, 80)) / kSector;
}

void sd_debug_prompt_dump_registers(SD_CARD_CONTEXT* ctx) {
    if (!ready(ctx)) return;
    mon_printf("\rDumping SD Card Registers...\r\n");
    mon_printf("Driver Revision:%d\r\n", int(ctx->driver_revision));
    mon_printf("Logic Revision:%d\r\n", int(ctx->logic_revision));
    mon_printf("Logic Cache Hits:%d\r\n", int(ctx->logic_cache_hits));
    mon_printf("Logic Cache Misses:%d\r\n", int(ctx->logic_cache_misses));
    mon_printf("Driver Read Cache Hits:%d\r\n", int(ctx->read_cache_hits));
    // card_reads counts attempts in the driver's card_read: a read that succeeds on its third try
    // adds 3, and reads outside the cache window count too.
    mon_printf("Driver Read Cache Misses:%d\r\n", int(ctx->card_reads));
    mon_printf("Driver Write Cache Hits:%d\r\n", int(ctx->write_cache_hits));
    mon_printf("Driver Write Cache Misses:%d\r\n", int(ctx->card_writes));
    const uint32_t rca[2] = {ctx->rca[0], ctx->rca[1]};
    print_words("rca: ", rca, 2);
    print_words("cid: ", ctx->cid, 4);
    print_words("csd: ", ctx->csd, 4);
}

void sd_debug_prompt_read_sector(SD_CARD_CONTEXT* ctx, uint32_t sector) {
    if (!ready(ctx)) return;
    mon_printf("\rattempt to read sd physical sector:%d...\r\n", int(sector));
    if (!on_card(ctx, sector)) return;
    uint8_t b[kSector] = {};
    uint32_t st = sd_card_read_sector(ctx, sector, 1, b);
    if (st != 0) {
        // Nothing was read: a dump of the empty buffer would pass for a
        // sector of zeros.
        mon_printf("sd_debug_prompt_read_sector failure:0x%02X\r\n", unsigned(st));
        return;
    }
    mon_printf("success\r\n");
    for (uint32_t i = 0; i < kSector; ++i) {
        mon_printf("%02X", unsigned(b[i]));
        if (i % 4 == 3) mon_printf(" ");
        if (i % 16 == 15) mon_printf("\r\n");
    }
}

void sd_debug_prompt_write_sector(SD_CARD_CONTEXT* ctx, uint32_t sector, uint32_t value, uint32_t mode) {
    if (!ready(ctx)) return;
    mon_printf("\rattempt to write sd physical sector:%d...\r\n", int(sector));
    if (!on_card(ctx, sector)) return;
    uint8_t b[kSector];
    for (uint32_t i = 0; i < kSector; ++i) {
        // In mode 1 the word lands at offsets 0, 4 and so on up to 508, which fills the whole
        // uninitialised buffer.
        if (mode == 1) {
            if (i % 4 == 0) bo::put_be32(b, i, value);
        } else {
            b[i] = uint8_t(i);
        }
    }
    uint32_t st = sd_card_write_sector(ctx, sector, 1, b);
    if (st == 0)
        mon_printf("success\r\n");
    else
        mon_printf("failure:0x%02X\r\n", unsigned(st));
}

void sd_debug_prompt_write_protect(SD_CARD_CONTEXT* ctx) {
    if (!ready(ctx)) return;
    if (ctx->media) ctx->media->fx_media_driver_write_protect = 1;
}

void sd_debug_prompt_write_unprotect(SD_CARD_CONTEXT* ctx) {
    if (!ready(ctx)) return;
    if (ctx->media) ctx->media->fx_media_driver_write_protect = 0;
}

void sd_debug_prompt_send_cmd(uint32_t command_word, uint32_t argument_word) {
    mon_printf("\rsd_debug_prompt_send_cmd\r\n");
    if (!sd_card_send_cmd(command_word, argument_word)) mon_printf("sd_debug_prompt_send_cmd: send cmd failed\r\n");
}

void sd_debug_prompt_set_speed(uint32_t value) {
    // Accepts 0 to 34; the echo below is hexadecimal, so 34 shows as 22.
    if (value >= 35) {
        mon_printf("Invalid Speed\n");
        return;
    }
    mon_printf("Setting speed to %x\n", unsigned(value));
    sd_card_epld_write(hw::sd_host::kClock, 0);
    sd_card_epld_write(hw::sd_host::kClock, value | hw::sd_host::kClockApply);
}

void sd_debug_prompt_set_smart_cache_debug(uint8_t mask) {
    mon_printf("Setting Enable->%d\n", int(mask));
    g_byEnableSmartCacheDebug = mask;
    mon_printf(mask ? "Smart Caching Debug Enabled\n" : "Smart Caching Debug Disabled\n");
}

void sd_debug_prompt_get_card_status(SD_CARD_CONTEXT* ctx) {
    if (!ready(ctx)) return;
    // CMD13 asks the addressed card for its status. The response registers are read after the
    // wait, since before it they need not hold this answer.
    if (!command(13, rca_argument(ctx), true) || !wait_response(65535)) {
        mon_printf("send cmd failed!\n");
        return;
    }
    uint32_t r0 = sd_card_epld_read(hw::sd_host::kResponse0);
    uint32_t r1 = sd_card_epld_read(hw::sd_host::kResponse1);
    mon_printf("Resp0->%x\n", unsigned(r0));
    mon_printf("Resp1->%x\n", unsigned(r1));
    if (r0 & hw::sd_host::kResponse0ReadyForData) mon_printf("Card Is Ready\n");
}
