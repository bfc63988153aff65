// The FAT file system's media driver entry for the SD card: requests, the
// driver mutex, retries and the split of each range at the cache window.
#include <algorithm>
#include <cstring>

#include "hw/regs.h"
#include "hw/sd_host.h"
#include "hw/uic.h"
#include "platform/monitor.h"
#include "platform/sd/sd_card.h"
#include "platform/sd/sd_card_internal.h"

using namespace sdcard;

namespace {

// The one failure status handed to FileX; the detailed codes go to the console.
constexpr UINT kIoError = FX_IO_ERROR;

// Sectors [sector, sector + count) cut where the cache window begins and
// ends; `inside` says whether a piece lies in the window.
template <typename Fn>
bool for_each_piece(const SD_CARD_CONTEXT* ctx, uint32_t sector, uint32_t count, Fn fn) {
    // Worked in 64 bits so that neither the end of the range nor cache_last + 1 can wrap. With a
    // window of 1000..1127, a request for 200 sectors at 990 becomes 10 sectors outside at offset
    // 0, 128 inside at offset 10 and 62 outside at offset 138. A count of 0 calls nothing and
    // succeeds; a piece that fails ends the walk.
    uint64_t end = uint64_t(sector) + count;
    uint64_t at = sector;
    while (at < end) {
        bool inside = ctx->cache_data && at >= ctx->cache_first && at <= ctx->cache_last;
        uint64_t stop = end;
        if (inside)
            stop = std::min<uint64_t>(end, uint64_t(ctx->cache_last) + 1);
        else if (ctx->cache_data && at < ctx->cache_first)
            stop = std::min<uint64_t>(end, ctx->cache_first);
        uint32_t offset = uint32_t(at - sector);
        if (!fn(uint32_t(at), uint32_t(stop - at), offset, inside)) return false;
        at = stop;
    }
    return true;
}

// The format string must take four values: sector, error, card status and host status. CMD12 stops
// a transfer that may still be open, so it goes out before the card is asked for its status.
void report(const char* what, uint32_t sector, uint32_t err, SD_CARD_CONTEXT* ctx) {
    command(12, 0, false);
    uint32_t card_status = sd_card_get_card_status(ctx);
    mon_printf(what, int(sector), unsigned(err), unsigned(card_status),
               unsigned(sd_card_epld_read(hw::sd_host::kStatus)));
}

// Tries up to five times. Each try repeats the whole run from its first sector, and report() also
// follows the last failure, so its CMD12 precedes any later command.
bool card_read(SD_CARD_CONTEXT* ctx, uint32_t sector, uint32_t count, uint8_t* buffer) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        ++ctx->card_reads;
        uint32_t err = sd_card_read_sector(ctx, sector, count, buffer);
        if (err == 0) return true;
        report("read error:%d:0x%02X:0x%08X:0x%08X\r\n", sector, err, ctx);
    }
    return false;
}

bool card_write(SD_CARD_CONTEXT* ctx, uint32_t sector, uint32_t count, const uint8_t* buffer) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        ++ctx->card_writes;
        uint32_t err = sd_card_write_sector(ctx, sector, count, buffer);
        if (err == 0) return true;
        report("write error:%d:0x%02X:0x%08X:0x%08X\r\n", sector, err, ctx);
    }
    return false;
}

UINT do_read(SD_CARD_CONTEXT* ctx, uint32_t sector, uint32_t count, uint8_t* buffer) {
    bool ok = for_each_piece(ctx, sector, count, [&](uint32_t s, uint32_t n, uint32_t off, bool inside) {
        uint8_t* out = buffer + size_t(off) * 512;
        // A failed cache read is not an error: the piece is then fetched from the card.
        if (inside && sd_card_read_sector_cache(ctx, s, n, out) == 0) {
            ++ctx->read_cache_hits;
            return true;
        }
        if (!card_read(ctx, s, n, out)) return false;
        if (inside) {
            // Sectors changed in the cache are newer than the card's copy:
            // the caller gets those, the others join the cache.
            uint32_t at = s - ctx->cache_first;
            // The index is relative to the window: with cache_first 1000 and s 1010, i = 3 looks
            // at state 13 and at byte 6656 of the cache data. Copying the card's bytes over a
            // dirty sector would lose a write that has not reached the card yet.
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t* p = out + size_t(i) * 512;
                if (ctx->cache_state[at + i] & SD_CACHE_DIRTY)
                    std::memcpy(p, ctx->cache_data + size_t(at + i) * 512, 512);
                else
                    sd_card_write_sector_cache(ctx, s + i, 1, p, false);
            }
        }
        return true;
    });
    return ok ? FX_SUCCESS : kIoError;
}

UINT do_write(SD_CARD_CONTEXT* ctx, uint32_t sector, uint32_t count, const uint8_t* buffer) {
    bool ok = for_each_piece(ctx, sector, count, [&](uint32_t s, uint32_t n, uint32_t off, bool inside) {
        const uint8_t* in = buffer + size_t(off) * 512;
        // Outside a format, a write within the window ends in the cache and reports success before
        // the card has the data; passing true sets it apart from the copies that already match the
        // card.
        if (inside && sd_format_state != 2) {
            ++ctx->write_cache_hits;
            return sd_card_write_sector_cache(ctx, s, n, in, true) == 0;
        }
        // Cached changes get their flush before newer data goes straight to the card, and a failed
        // flush fails the request.
        if (sd_format_state != 2 && sd_card_cache_flush_before_direct_write(ctx) != 0) return false;
        if (!card_write(ctx, s, n, in)) return false;
        // A format writes past the cache: keep its copy of those sectors current.
        if (inside) sd_card_write_sector_cache(ctx, s, n, in, false);
        return true;
    });
    return ok ? FX_SUCCESS : kIoError;
}

// Builds the context from nothing, so it must not run on one whose mutex and event flags still
// exist: ThreadX links created objects through their control blocks, and the memset would wipe
// those links. UNINIT deletes them first.
UINT initialise(FX_MEDIA* media, SD_CARD_CONTEXT* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    ctx->flags = SD_FLAG_PREDICTION_INVALID;
    ctx->driver_revision = 8;
    ctx->media = media;
    UINT st = tx_mutex_create(&ctx->mutex, const_cast<CHAR*>("SD Logic Mutex"), TX_INHERIT);
    if (st != TX_SUCCESS) {
        mon_printf("tx_mutex_create failed sd logic mutex\r\n");
        return kIoError;
    }
    st = tx_event_flags_create(&ctx->events, const_cast<CHAR*>("SD EVENT_FLAGS"));
    if (st != TX_SUCCESS) {
        mon_printf("tx_event_flags_create failed:0x%02X\r\n", unsigned(st));
        // From here on, each failure undoes what was created before it.
        tx_mutex_delete(&ctx->mutex);
        return kIoError;
    }
    // Read, OR and write back, so the bits of the other interrupt sources stay as they were.
    mon_setdcr(hw::uic::kPr, mon_getdcr(hw::uic::kPr) | hw::uic::kDma2);
    mon_setdcr(hw::uic::kEr, mon_getdcr(hw::uic::kEr) | hw::uic::kDma2);

    uint32_t status = 0;
    uint8_t mbr[512];
    ULONG start = 0, size = 0;
    if (!sd_card_does_logic_support_sd_card()) {
        mon_printf("_fx_sd_card_driver: sd card not supported by logic\r\n");
        status = 1;
    } else if (!sd_card_is_card_present()) {
        mon_printf("_fx_sd_card_driver: no sd card detected\r\n");
        status = 1;
    } else {
        ctx->logic_revision = sd_card_get_logic_revision();
        if ((status = sd_card_init(ctx)) != 0) {
            mon_printf("sd_card_init failed:0x%02X\r\n", unsigned(status));
        } else if ((status = sd_card_read_sector(ctx, 0, 1, mbr)) != 0) {
            mon_printf("BAD MASTER BOOT RECORD: sd_card_read_sector failed:0x%02X\r\n", unsigned(status));
        } else if ((status = _fx_partition_offset_calculate(mbr, 0, &start, &size)) != 0) {
            mon_printf("_fx_partition_offset_calculate failed:0x%02X\r\n", unsigned(status));
        } else {
            // The driver entry adds this start to logical sectors: with a start of 233, logical
            // sector 1 is physical sector 234.
            ctx->partition_start = uint32_t(start);
            ctx->partition_size = uint32_t(size);
            if ((status = sd_card_cache_create(ctx)) != 0)
                mon_printf("sd_card_cache_create failed:0x%02X\r\n", unsigned(status));
        }
    }
    if (status == 0) return FX_SUCCESS;
    mon_printf("fx_media_driver_status failed:0x%02X\r\n", unsigned(status));
    // Same teardown as UNINIT, minus the cache: creating it is the last step, so on this path it
    // has not succeeded. g_active is cleared only if it points here, which leaves another
    // context's claim alone.
    std::memcpy(ctx->tag, "SDRU", 4);
    if (g_active == ctx) g_active = nullptr;
    tx_event_flags_delete(&ctx->events);
    tx_mutex_delete(&ctx->mutex);
    return kIoError;
}

}  // namespace

// FileX calls this with the request in the media's driver fields and reads the result from
// fx_media_driver_status. The status starts as an error, so a branch that breaks early, or an
// unknown request, reports failure.
void _fx_sd_card_driver(FX_MEDIA* media) {
    auto* ctx = static_cast<SD_CARD_CONTEXT*>(media->fx_media_driver_info);
    UINT st = kIoError;
    uint32_t sector = uint32_t(media->fx_media_driver_logical_sector) + ctx->partition_start;
    uint32_t count = uint32_t(media->fx_media_driver_sectors);
    switch (media->fx_media_driver_request) {
        case FX_DRIVER_READ:
            // A busy mutex fails the request at once instead of blocking the caller.
            if (tx_mutex_get(&ctx->mutex, TX_NO_WAIT) != TX_SUCCESS) {
                mon_printf("unable to get mutex read\r\n");
                ctx->flags |= SD_FLAG_PREDICTION_INVALID;
                break;
            }
            st = do_read(ctx, sector, count, media->fx_media_driver_buffer);
            tx_mutex_put(&ctx->mutex);
            break;
        case FX_DRIVER_WRITE:
            if (tx_mutex_get(&ctx->mutex, TX_NO_WAIT) != TX_SUCCESS) {
                mon_printf("unable to get mutex write\r\n");
                break;
            }
            st = do_write(ctx, sector, count, media->fx_media_driver_buffer);
            tx_mutex_put(&ctx->mutex);
            break;
        case FX_DRIVER_FLUSH:
            if (tx_mutex_get(&ctx->mutex, TX_NO_WAIT) != TX_SUCCESS) {
                mon_printf("unable to get mutex flush\r\n");
                break;
            }
            st = FX_SUCCESS;
            // During a format this reports success without flushing, as do_write then sends its
            // data past the cache.
            if (sd_format_state != 2 && sd_card_cache_flush(ctx) != 0) {
                mon_printf("sd_card_cache_flush failed\r\n");
                st = kIoError;
            }
            tx_mutex_put(&ctx->mutex);
            break;
        case FX_DRIVER_ABORT:
        case FX_DRIVER_RELEASE_SECTORS: st = FX_SUCCESS; break;
        case FX_DRIVER_INIT: st = initialise(media, ctx); break;
        case FX_DRIVER_BOOT_READ:
            st = FX_SUCCESS;
            // Takes the partition's first sector whatever logical sector was asked for, without
            // the cache or the five tries of card_read.
            if (sd_card_read_sector(ctx, ctx->partition_start, 1, media->fx_media_driver_buffer) != 0) {
                mon_printf("boot read failure\r\n");
                st = kIoError;
            }
            break;
        case FX_DRIVER_BOOT_WRITE:
            mon_printf("      *** WRITING PARTITION BOOT SECTOR *** \r\n");
            // The flag covers just this write and is cleared whether or not it succeeds.
            ctx->flags |= SD_FLAG_BOOT_WRITE;
            st = sd_card_write_sector(ctx, ctx->partition_start, 1, media->fx_media_driver_buffer) == 0 ? FX_SUCCESS
                                                                                                        : kIoError;
            ctx->flags &= uint8_t(~SD_FLAG_BOOT_WRITE);
            break;
        case FX_DRIVER_UNINIT: {
            // The cache goes first, while the mutex and event flags still exist. A failed mutex
            // delete is printed but the request still succeeds.
            sd_card_cache_destroy(ctx);
            std::memcpy(ctx->tag, "SDRU", 4);
            if (g_active == ctx) g_active = nullptr;
            tx_event_flags_delete(&ctx->events);
            UINT d = tx_mutex_delete(&ctx->mutex);
            if (d != TX_SUCCESS) mon_printf("tx_mutex_failed failed:0x%02X sd logic mutex\r\n", unsigned(d));
            st = FX_SUCCESS;
            break;
        }
        default: mon_printf("Invalid Driver Request\r\n"); break;
    }
    media->fx_media_driver_status = st;
}
