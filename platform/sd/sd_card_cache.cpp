// Write-back cache of the FAT and root-directory area, and the FAT lookups
// of the read-ahead, which only ever look inside it.
#include <algorithm>
#include <cstring>
#include <new>

#include "hw/byteorder.h"
#include "hw/fat_layout.h"
#include "hw/sd_host.h"
#include "platform/monitor.h"
#include "platform/sd/sd_card.h"
#include "platform/sd/sd_card_internal.h"

using namespace sdcard;

namespace {

// The window never takes more memory than this.
constexpr uint32_t kMaxCacheSectors = 16384;

bool text_at(const uint8_t* s, unsigned offset, const char* text) { return std::memcmp(s + offset, text, 8) == 0; }

void print_fields(const uint8_t* b, uint32_t fat_type) {
    mon_printf("FAT Table->%d\r\n", int(fat_type == 1 ? 16 : 32));
    mon_printf("Bytes Per Sector->%d\r\n", int(bo::get_le16(b, hw::fat::kBytesPerSector)));
    mon_printf("Sectors Per Cluster->%d\r\n", int(b[hw::fat::kSectorsPerCluster]));
    mon_printf("Number Of Reserved Sectors->%d\r\n", int(bo::get_le16(b, hw::fat::kReservedSectors)));
    mon_printf("Number Of FATs->%d\r\n", int(b[hw::fat::kFatCount]));
    mon_printf("Size Of Root Directory->%d\r\n", int(bo::get_le16(b, hw::fat::kRootEntries)));
    mon_printf("Number Of Sectors FAT-12 & FAT-16->%d\r\n", int(bo::get_le16(b, hw::fat::kTotalSectors16)));
    mon_printf("Media Type->%d\r\n", int(b[hw::fat::kMedia]));
    mon_printf("Number Of Sectors Per FAT->%d\r\n", int(bo::get_le16(b, hw::fat::kSectorsPerFat16)));
    mon_printf("Number Of Hidden Sectors->%d\r\n", int(bo::get_le32(b, hw::fat::kHiddenSectors)));
    mon_printf("Number Of Sectors - FAT-32->%d\r\n", int(bo::get_le32(b, hw::fat::kTotalSectors32)));
    mon_printf("Sectors Per FAT-32->%d\r\n", int(bo::get_le32(b, hw::fat::kSectorsPerFat32)));
    mon_printf("Root Directory Cluster->%d\r\n", int(bo::get_le32(b, hw::fat::kRootCluster32)));
}

// A FAT sector's new copy only takes free clusters: each entry it changes was 0.
bool only_allocates(const SD_CARD_CONTEXT* ctx, const uint8_t* before, const uint8_t* after) {
    const unsigned width = ctx->fat_type == 1 ? 2 : 4;
    for (unsigned at = 0; at < hw::fat::kSectorSize; at += width) {
        if (std::memcmp(before + at, after + at, width) == 0) continue;
        for (unsigned k = 0; k < width; ++k)
            if (before[at + k] != 0) return false;
    }
    return true;
}

// A directory sector's new copy only gives clusters to entries that named
// none in the queued copy, under the same name.
bool only_gives_clusters(const SD_CARD_CONTEXT* ctx, const uint8_t* queued, const uint8_t* next) {
    for (unsigned at = 0; at < hw::fat::kSectorSize; at += hw::fat::kDirEntrySize) {
        const uint8_t* q = queued + at;
        if (std::memcmp(q, next + at, hw::fat::kDirEntrySize) == 0) continue;
        const bool entry = q[0] != hw::fat::kDirEnd && q[0] != hw::fat::kDirDeleted &&
                           (q[hw::fat::kDirAttributes] & hw::fat::kLfnAttributeMask) != hw::fat::kLfnAttribute;
        const bool named_none = bo::get_le16(q, hw::fat::kDirClusterLow) == 0 &&
                                (ctx->fat_type == 1 || bo::get_le16(q, hw::fat::kDirClusterHigh) == 0);
        if (!entry || !named_none || std::memcmp(q, next + at, hw::fat::kDirNameSize) != 0) return false;
    }
    return true;
}

uint32_t queued_at(const SD_CARD_CONTEXT* ctx, uint32_t index) {
    uint32_t k = 0;
    while (k < ctx->cache_pending && ctx->cache_order[k] != index) ++k;
    return k;
}

// Everything queued after position `place` is a FAT sector that only takes free clusters.
bool only_allocations_behind(const SD_CARD_CONTEXT* ctx, uint32_t place) {
    for (uint32_t k = place + 1; k < ctx->cache_pending; ++k) {
        const uint32_t i = ctx->cache_order[k];
        if (i >= ctx->cache_fat_sectors || !(ctx->cache_state[i] & SD_CACHE_ALLOCATES)) return false;
    }
    return true;
}

}  // namespace

namespace sdcard {

uint32_t next_cluster(const SD_CARD_CONTEXT* ctx, uint32_t cluster, bool* end_mark) {
    *end_mark = false;
    if (!ctx->cache_data || cluster < 2 || cluster > ctx->last_cluster) return 0;
    uint32_t width = ctx->fat_type == 1 ? 2 : 4;
    uint32_t offset = cluster * width;
    uint32_t index = offset / hw::fat::kSectorSize;
    if (index >= ctx->sectors_per_fat || ctx->cache_first + index > ctx->cache_last) return 0;
    const uint8_t* s = ctx->cache_data + size_t(index) * hw::fat::kSectorSize;
    uint32_t next;
    if (width == 2) {
        next = bo::get_le16(s, offset % hw::fat::kSectorSize);
        *end_mark = next >= hw::fat::kFat16EndMin;
    } else {
        next = bo::get_le32(s, offset % hw::fat::kSectorSize) & hw::fat::kFat32Mask;
        *end_mark = next >= hw::fat::kFat32EndMin;
    }
    if (*end_mark || next < 2 || next > ctx->last_cluster) return 0;
    return next;
}

}  // namespace sdcard

uint32_t sd_card_cache_create(SD_CARD_CONTEXT* ctx) {
    uint8_t b[hw::fat::kSectorSize];
    if (sd_card_read_sector(ctx, ctx->partition_start, 1, b) != 0) {
        mon_printf("BAD PARTITION SECTOR: sd_card_read_sector failed\r\n");
        return 1;
    }
    uint32_t sectors_per_fat;
    if (text_at(b, hw::fat::kFileSystemType16, "FAT12   ")) {
        mon_printf("Unsupported FAT, FAT12\r\n");
        return 1;
    } else if (text_at(b, hw::fat::kFileSystemType16, "FAT16   ")) {
        ctx->fat_type = 1;
        sectors_per_fat = bo::get_le16(b, hw::fat::kSectorsPerFat16);
    } else if (text_at(b, hw::fat::kFileSystemType32, "FAT32   ")) {
        ctx->fat_type = 2;
        sectors_per_fat = bo::get_le32(b, hw::fat::kSectorsPerFat32);
    } else {
        mon_printf("Unsupported FAT\r\n");
        return 1;
    }
    if (g_byEnableSmartCacheDebug & 0x80) print_fields(b, ctx->fat_type);

    // Fields that size the window and steer the chain walk must be sane.
    uint32_t bytes_per_sector = bo::get_le16(b, hw::fat::kBytesPerSector);
    uint32_t spc = b[hw::fat::kSectorsPerCluster];
    uint32_t reserved = bo::get_le16(b, hw::fat::kReservedSectors);
    uint32_t fats = b[hw::fat::kFatCount];
    uint32_t root_sectors =
        (uint32_t(bo::get_le16(b, hw::fat::kRootEntries)) * hw::fat::kDirEntrySize + hw::fat::kSectorSize - 1) /
        hw::fat::kSectorSize;
    uint32_t total = bo::get_le16(b, hw::fat::kTotalSectors16) ? bo::get_le16(b, hw::fat::kTotalSectors16)
                                                               : bo::get_le32(b, hw::fat::kTotalSectors32);
    if (total > ctx->partition_size) total = ctx->partition_size;
    uint64_t fat_end = uint64_t(reserved) + uint64_t(fats) * sectors_per_fat;
    uint64_t meta = fat_end + root_sectors;
    bool sane = bytes_per_sector == hw::fat::kSectorSize && spc != 0 && spc <= 128 && (spc & (spc - 1)) == 0 &&
                fats >= 1 && fats <= 2 && reserved >= 1 && sectors_per_fat != 0 && meta < total;
    uint64_t first = uint64_t(ctx->partition_start) + reserved;
    uint64_t last = sane ? uint64_t(ctx->partition_start) + uint64_t(sectors_per_fat) * fats + 32 : 0;
    if (sane) {
        while ((last + 1) % spc != 0) ++last;
        sane = last >= first && last - first + 1 <= kMaxCacheSectors &&
               last < uint64_t(ctx->partition_start) + ctx->partition_size;
    }
    if (!sane) {
        ctx->fat_type = 0;
        mon_printf("Unsupported FAT\r\n");
        return 1;
    }
    uint32_t clusters = uint32_t((total - meta) / spc);
    uint32_t entries = sectors_per_fat * hw::fat::kSectorSize / (ctx->fat_type == 1 ? 2 : 4);
    ctx->sectors_per_cluster = spc;
    ctx->sectors_per_fat = sectors_per_fat;
    ctx->last_cluster = std::min(clusters + 1, entries - 1);

    uint32_t n = uint32_t(last - first + 1);
    ctx->cache_data = new (std::nothrow) uint8_t[size_t(n) * 512]();
    ctx->cache_state = new (std::nothrow) uint8_t[n];
    ctx->cache_order = new (std::nothrow) uint32_t[n];
    ctx->cache_pending = 0;
    if (!ctx->cache_data || !ctx->cache_state || !ctx->cache_order) {
        sd_card_cache_destroy(ctx);
        mon_printf("BAD PARTITION SECTOR: sd_card_read_sector failed\r\n");
        return 1;
    }
    std::memset(ctx->cache_state, SD_CACHE_NOT_LOADED, n);
    ctx->cache_first = uint32_t(first);
    ctx->cache_last = uint32_t(last);
    ctx->cache_fat_sectors = sectors_per_fat * fats;
    ctx->cache_pending_fat = 0;
    return 0;
}

uint32_t sd_card_is_sector_cached(SD_CARD_CONTEXT* ctx, uint32_t sector, uint32_t count) {
    if (!ctx->cache_data || count == 0) return 1;
    if (sector < ctx->cache_first || sector > ctx->cache_last) return 1;
    return count - 1 <= ctx->cache_last - sector ? 0 : 1;
}

uint32_t sd_card_read_sector_cache(SD_CARD_CONTEXT* ctx, uint32_t sector, uint32_t count, uint8_t* buffer) {
    if (sd_card_is_sector_cached(ctx, sector, count) != 0) return 1;
    uint32_t at = sector - ctx->cache_first;
    for (uint32_t i = 0; i < count; ++i)
        if (ctx->cache_state[at + i] & SD_CACHE_NOT_LOADED) return 1;
    std::memcpy(buffer, ctx->cache_data + size_t(at) * 512, size_t(count) * 512);
    return 0;
}

// The card must see the file system's writes in the order it made them
// (it orders them so that a power cut leaves a consistent volume): dirty
// sectors queue in that order, a sector written again while the last one
// queued keeps its place, and one written again behind others sends the
// queue first, since its new content must not overtake them. One case
// needs no flush: a file made (its entry naming no cluster yet) and then
// written and closed, whose entry sector comes again behind FAT sectors
// that only take free clusters. Its earlier copy can go unwritten: a cut
// before the new one then finds the card as before the make, plus lost
// clusters the next mount frees.
uint32_t sd_card_write_sector_cache(SD_CARD_CONTEXT* ctx, uint32_t sector, uint32_t count, const uint8_t* buffer,
                                    bool dirty) {
    if (sd_card_is_sector_cached(ctx, sector, count) != 0) return 1;
    uint32_t at = sector - ctx->cache_first;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t& state = ctx->cache_state[at + i];
        uint8_t* held = ctx->cache_data + size_t(at + i) * 512;
        const uint8_t* in = buffer + size_t(i) * 512;
        if (dirty && (state & SD_CACHE_DIRTY) && ctx->cache_order[ctx->cache_pending - 1] != at + i) {
            const uint32_t place = queued_at(ctx, at + i);
            if (place < ctx->cache_pending && at + i >= ctx->cache_fat_sectors && only_allocations_behind(ctx, place) &&
                only_gives_clusters(ctx, held, in)) {
                std::memmove(ctx->cache_order + place, ctx->cache_order + place + 1,
                             (ctx->cache_pending - place - 1) * sizeof *ctx->cache_order);
                ctx->cache_order[ctx->cache_pending - 1] = at + i;
            } else if (sd_card_cache_flush(ctx) != 0) {
                return 1;
            }
        }
        if (dirty && at + i < ctx->cache_fat_sectors) {
            const bool allocates = !(state & SD_CACHE_NOT_LOADED) && only_allocates(ctx, held, in) &&
                                   (!(state & SD_CACHE_DIRTY) || (state & SD_CACHE_ALLOCATES));
            state = uint8_t(allocates ? state | SD_CACHE_ALLOCATES : state & ~SD_CACHE_ALLOCATES);
        }
        std::memcpy(held, in, 512);
        if (dirty && !(state & SD_CACHE_DIRTY)) {
            ctx->cache_order[ctx->cache_pending++] = at + i;
            if (at + i < ctx->cache_fat_sectors) ++ctx->cache_pending_fat;
        }
        state = uint8_t((state & ~SD_CACHE_NOT_LOADED) | (dirty ? SD_CACHE_DIRTY : 0));
    }
    return 0;
}

// In the order written. A sector that cannot be written stops the flush:
// the ones queued behind it stay dirty, in order, for the next one.
uint32_t sd_card_cache_flush(SD_CARD_CONTEXT* ctx) {
    if (!ctx->cache_data) return 0;
    uint32_t done = 0;
    uint32_t result = 0;
    for (; done < ctx->cache_pending; ++done) {
        const uint32_t i = ctx->cache_order[done];
        uint8_t& state = ctx->cache_state[i];
        const uint32_t sector = ctx->cache_first + i;
        bool written = false;
        for (int attempt = 0; attempt < 5 && !written; ++attempt) {
            uint32_t err = sd_card_write_sector(ctx, sector, 1, ctx->cache_data + size_t(i) * 512);
            written = err == 0;
            if (!written) {
                command(12, 0, false);
                uint32_t card_status = sd_card_get_card_status(ctx);
                mon_printf("flush error:%d:0x%02X:0x%08X:0x%08X\r\n", int(sector), unsigned(err), unsigned(card_status),
                           unsigned(sd_card_epld_read(hw::sd_host::kStatus)));
            } else {
                ++ctx->card_writes;
            }
        }
        if (!written) {
            result = 1;
            break;
        }
        state = uint8_t(state & ~(SD_CACHE_DIRTY | SD_CACHE_ALLOCATES));
        if (i < ctx->cache_fat_sectors) --ctx->cache_pending_fat;
    }
    std::memmove(ctx->cache_order, ctx->cache_order + done, (ctx->cache_pending - done) * sizeof *ctx->cache_order);
    ctx->cache_pending -= done;
    return result;
}

uint32_t sd_card_cache_flush_before_direct_write(SD_CARD_CONTEXT* ctx) {
    return ctx->cache_data && ctx->cache_pending_fat ? sd_card_cache_flush(ctx) : 0;
}

void sd_card_cache_destroy(SD_CARD_CONTEXT* ctx) {
    delete[] ctx->cache_data;
    delete[] ctx->cache_state;
    delete[] ctx->cache_order;
    ctx->cache_data = nullptr;
    ctx->cache_state = nullptr;
    ctx->cache_order = nullptr;
    ctx->cache_pending = 0;
    ctx->cache_pending_fat = 0;
    ctx->cache_first = ctx->cache_last = 0;
}
