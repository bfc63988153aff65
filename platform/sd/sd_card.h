// SD-card media driver of the FAT file system: card initialisation, sector
// transfers through the FPGA's SD host (read-ahead along the FAT cluster
// chain, DMA of up to 150 sectors) and a write-back cache of the FAT and
// root-directory area.
#pragma once

#include <cstdint>

#include "fx_api.h"
#include "tx_api.h"

struct SD_CARD_CONTEXT {
    char tag[4];  // "SDRV" initialised, "SDRU" released
    uint8_t flags;
    uint8_t fat_type;  // 0 unsupported, 1 FAT16, 2 FAT32
    uint8_t driver_revision;
    uint8_t rca[2];  // high byte first
    uint32_t cid[4];
    uint32_t csd[4];
    uint32_t logic_revision;
    uint32_t partition_start;
    uint32_t partition_size;
    uint32_t crc_confirmed;
    uint32_t last_sector_read;
    uint32_t logic_cache_hits;
    uint32_t logic_cache_misses;
    uint8_t* cache_data;
    uint8_t* cache_state;
    uint32_t cache_first;
    uint32_t cache_last;
    uint32_t next_queue_sector;
    uint32_t read_cache_hits;
    uint32_t card_reads;
    uint32_t write_cache_hits;
    uint32_t card_writes;
    FX_MEDIA* media;
    TX_MUTEX mutex;               // "SD Logic Mutex"
    TX_EVENT_FLAGS_GROUP events;  // "SD EVENT_FLAGS"
    // Geometry of the mounted file system, from its boot sector: the
    // chain walk checks cluster numbers against it.
    uint32_t sectors_per_cluster;
    uint32_t sectors_per_fat;
    uint32_t last_cluster;
    // The dirty sectors of the cache in the order the file system wrote
    // them (cache indices): a flush sends them in that order.
    uint32_t* cache_order;
    uint32_t cache_pending;
    // FAT sectors at the window's start (every copy), and how many of them
    // are queued: a write past the window must not overtake those.
    uint32_t cache_fat_sectors;
    uint32_t cache_pending_fat;
};

// Context flags.
constexpr uint8_t SD_FLAG_PREDICTION_INVALID = 1;
constexpr uint8_t SD_FLAG_BOOT_WRITE = 2;
constexpr uint8_t SD_FLAG_CHAIN_QUEUED = 8;
// Cache sector states.
constexpr uint8_t SD_CACHE_NOT_LOADED = 1;
constexpr uint8_t SD_CACHE_DIRTY = 2;
// A dirty FAT sector whose queued change only takes free clusters.
constexpr uint8_t SD_CACHE_ALLOCATES = 4;

constexpr uint32_t SD_DMA_SECTORS = 150;
constexpr uint32_t SD_DMA_BUFFER_BYTES = SD_DMA_SECTORS * 512;

// Debug mask: 0x80 boot-sector fields, 8 chain walk, 4 queued runs, 2 end of chain.
extern uint8_t g_byEnableSmartCacheDebug;
// 2 while a format runs (writes then bypass the cache).
extern uint32_t sd_format_state;

void _fx_sd_card_driver(FX_MEDIA* media);

uint32_t sd_card_init(SD_CARD_CONTEXT* ctx);
uint32_t sd_card_read_sector(SD_CARD_CONTEXT* ctx, uint32_t sector, uint32_t count, uint8_t* buffer);
uint32_t sd_card_write_sector(SD_CARD_CONTEXT* ctx, uint32_t sector, uint32_t count, const uint8_t* buffer);
uint32_t sd_card_send_cmd(uint32_t command_word, uint32_t argument_word);
uint32_t sd_card_get_card_status(SD_CARD_CONTEXT* ctx);
uint32_t sd_card_is_card_ready(SD_CARD_CONTEXT* ctx);
uint32_t sd_card_is_card_present();
uint32_t sd_card_does_logic_support_sd_card();
uint32_t sd_card_get_logic_revision();
uint32_t sd_card_epld_read(uint32_t address);
void sd_card_epld_write(uint32_t address, uint32_t value);
void sd_card_reset_logic();
void sd_card_rx_isr(void* ctx);
uint32_t sd_card_start_caching_at_sector(uint32_t sector);
uint32_t sd_card_get_vender_id(SD_CARD_CONTEXT* ctx);

uint32_t sd_card_cache_create(SD_CARD_CONTEXT* ctx);
uint32_t sd_card_is_sector_cached(SD_CARD_CONTEXT* ctx, uint32_t sector, uint32_t count);
uint32_t sd_card_read_sector_cache(SD_CARD_CONTEXT* ctx, uint32_t sector, uint32_t count, uint8_t* buffer);
uint32_t sd_card_write_sector_cache(SD_CARD_CONTEXT* ctx, uint32_t sector, uint32_t count, const uint8_t* buffer,
                                    bool dirty);
uint32_t sd_card_cache_flush(SD_CARD_CONTEXT* ctx);
// Before a card write past the window: the queued FAT sectors go first, so a
// directory entry or data written there never reaches the card ahead of the
// FAT changes the file system made before it.
uint32_t sd_card_cache_flush_before_direct_write(SD_CARD_CONTEXT* ctx);
void sd_card_cache_destroy(SD_CARD_CONTEXT* ctx);
