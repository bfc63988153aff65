// Sector cache, FAT table and media open/close.
#include <algorithm>
#include <cstring>

#include "fat_internal.h"
#include "hw/byteorder.h"

namespace fatfs {

// Mounts a FAT16 or FAT32 volume through a driver the caller supplies. Single-sector access goes
// through a write-back cache built in the caller's memory. The FAT functions turn cluster numbers
// into table sectors, fetch them with sector_get and mark changes with sector_dirty, so an update
// reaches the card on eviction or flush. The direct transfers bypass the cache but reconcile with
// it afterwards. Opening must parse the boot sector before anything else, because the driver range
// check and the cluster arithmetic depend on the geometry stored there.
bool media_ok(const FX_MEDIA* m) { return m != nullptr && m->fx_media_impl != nullptr; }

// Passes the request to the driver through fields of the media, so only one request can be under
// way per media. Reads and writes are checked against the volume first. The other requests skip
// that check, which lets the boot sector be read while the total sector count is still zero.
UINT driver_call(FX_MEDIA* m, UINT request, ULONG sector, ULONG count, void* buffer) {
    if (request == FX_DRIVER_READ || request == FX_DRIVER_WRITE) {
        // Never let a damaged volume steer a request outside itself.
        if (count == 0 || sector >= m->fx_media_total_sectors || count > m->fx_media_total_sectors - sector)
            return FX_SECTOR_INVALID;
        if (request == FX_DRIVER_WRITE && m->fx_media_driver_write_protect) return FX_WRITE_PROTECT;
    }
    m->fx_media_driver_request = request;
    m->fx_media_driver_logical_sector = sector;
    m->fx_media_driver_sectors = count;
    m->fx_media_driver_buffer = static_cast<UCHAR*>(buffer);
    // Preset to failure, so a driver that returns without setting a status counts as an error.
    m->fx_media_driver_status = FX_IO_ERROR;
    m->fx_media_driver_entry(m);
    return m->fx_media_driver_status == FX_SUCCESS ? FX_SUCCESS : FX_IO_ERROR;
}

// Clean sectors kept beside the cache: twice the largest directory FAT allows.
// Only the data area's: the FAT and root area go back to the driver, whose
// own cache serves them.
constexpr size_t kSpareSectors = 8192;

// A failed write leaves the slot dirty, so its contents stay in the cache and a later flush tries
// again.
static UINT slot_write_back(FX_MEDIA* m, CacheSlot& s) {
    if (!s.valid || !s.dirty) return FX_SUCCESS;
    UINT st = driver_call(m, FX_DRIVER_WRITE, s.sector, 1, s.data);
    if (st == FX_SUCCESS) s.dirty = false;
    return st;
}

static CacheSlot* cache_lookup(FX_MEDIA* m, ULONG sector) {
    auto* st = m->fx_media_impl;
    // Repeated access to one sector skips the map. The valid test matters because cache_invalidate
    // clears slots without unlinking them from the recency list.
    if (st->last->valid && st->last->sector == sector) return st->last;
    auto it = st->cached.find(sector);
    return it == st->cached.end() ? nullptr : it->second;
}

// Moves `s` to the head of the recency list.
static void touch(FxMediaState* st, CacheSlot* s) {
    // Besides saving work, this guarantees that a slot which is the oldest has a newer neighbour
    // to take its place below.
    if (st->last == s) return;
    if (s->older) s->older->newer = s->newer;
    if (s->newer) s->newer->older = s->older;
    if (st->oldest == s) st->oldest = s->newer;
    s->older = st->last;
    s->newer = nullptr;
    if (st->last) st->last->newer = s;
    st->last = s;
    if (!st->oldest) st->oldest = s;
}

// Frees the least recently used slot, keeping its (clean) contents aside.
static UINT cache_victim(FX_MEDIA* m, CacheSlot** out) {
    auto* st = m->fx_media_impl;
    CacheSlot* v = st->oldest;
    // Must succeed before the slot is given up: on an error the slot keeps its sector and its
    // place in the map, and no change is lost.
    UINT r = slot_write_back(m, *v);
    if (r) return r;
    if (v->valid) {
        st->cached.erase(v->sector);
        // A spared slot already has an identical copy in the spare store, so copying it again
        // would gain nothing.
        if (!v->spared && v->sector >= m->fx_media_data_sector_start) {
            if (st->spare.size() >= kSpareSectors && !st->spare.count(v->sector)) st->spare.erase(st->spare.begin());
            std::memcpy(st->spare[v->sector].data(), v->data, kSector);
        }
    }
    // The slot stays at the old end of the recency list. If the caller's read then fails, the next
    // miss simply picks it again.
    v->valid = false;
    *out = v;
    return FX_SUCCESS;
}

// `spared` tells whether the spare store holds these same bytes. Any change to the slot has to
// clear it, or eviction would keep the outdated copy.
static void slot_bind(FxMediaState* st, CacheSlot* s, ULONG sector, bool spared) {
    s->sector = sector;
    s->valid = true;
    s->dirty = false;
    s->spared = spared;
    st->cached[sector] = s;
}

// The pointer handed out leads into the cache slot itself. It holds the sector only until a later
// miss reuses that slot, so finish with it, or fetch it again, after loading other sectors.
UINT sector_get(FX_MEDIA* m, ULONG sector, uint8_t** data) {
    auto* st = m->fx_media_impl;
    CacheSlot* s = cache_lookup(m, sector);
    if (!s) {
        UINT r = cache_victim(m, &s);
        if (r) return r;
        // Looked up only after cache_victim, which may itself add or remove spare entries.
        auto kept = st->spare.find(sector);
        if (kept != st->spare.end()) {
            std::memcpy(s->data, kept->second.data(), kSector);
        } else if ((r = driver_call(m, FX_DRIVER_READ, sector, 1, s->data)) != 0) {
            return r;
        }
        slot_bind(st, s, sector, kept != st->spare.end());
    }
    touch(st, s);
    *data = s->data;
    return FX_SUCCESS;
}

// The sector must still be in the cache, so call this right after changing the bytes sector_get
// gave out. An evicted sector yields FX_SECTOR_INVALID.
static UINT mark_dirty(FX_MEDIA* m, ULONG sector, FlushRank rank) {
    CacheSlot* s = cache_lookup(m, sector);
    if (!s) return FX_SECTOR_INVALID;
    s->dirty = true;
    s->spared = false;
    s->rank = rank;
    return FX_SUCCESS;
}

UINT sector_dirty(FX_MEDIA* m, ULONG sector) {
    // From the end of the reserved sectors up to the root area lie all the FAT copies. Any other
    // sector marked through here is ranked as directory entries.
    bool fat = sector >= m->fx_media_reserved_sectors && sector < m->fx_media_root_sector_start;
    return mark_dirty(m, sector, fat ? kRankFat : kRankEntries);
}

UINT sector_dirty_data(FX_MEDIA* m, ULONG sector) { return mark_dirty(m, sector, kRankContent); }

// Gives a zeroed sector without reading the old contents from the card.
UINT sector_zero(FX_MEDIA* m, ULONG sector) {
    // Checked here because no driver call need happen now; otherwise a bad number would surface
    // only when the slot is written back.
    if (sector >= m->fx_media_total_sectors) return FX_SECTOR_INVALID;
    auto* st = m->fx_media_impl;
    CacheSlot* s = cache_lookup(m, sector);
    if (!s) {
        UINT r = cache_victim(m, &s);
        if (r) return r;
        slot_bind(st, s, sector, false);
    }
    std::memset(s->data, 0, kSector);
    s->dirty = true;
    s->spared = false;
    s->rank = kRankContent;
    touch(st, s);
    return FX_SUCCESS;
}

UINT sectors_read_direct(FX_MEDIA* m, ULONG sector, ULONG count, uint8_t* buffer) {
    UINT r = driver_call(m, FX_DRIVER_READ, sector, count, buffer);
    if (r) return r;
    // Cached copies may be newer than the card.
    for (auto& s : m->fx_media_impl->cache)
        if (s.valid && s.sector >= sector && s.sector < sector + count)
            std::memcpy(buffer + (s.sector - sector) * kSector, s.data, kSector);
    return FX_SUCCESS;
}

// The card is written first, so a failure leaves cached and spare copies untouched. On success
// cached copies take the new bytes and become clean, since an older dirty copy flushed later would
// overwrite them.
UINT sectors_write_direct(FX_MEDIA* m, ULONG sector, ULONG count, const uint8_t* buffer) {
    UINT r = driver_call(m, FX_DRIVER_WRITE, sector, count, const_cast<uint8_t*>(buffer));
    if (r) return r;
    auto* st = m->fx_media_impl;
    for (auto& s : st->cache)
        if (s.valid && s.sector >= sector && s.sector < sector + count) {
            std::memcpy(s.data, buffer + (s.sector - sector) * kSector, kSector);
            s.dirty = false;
            s.spared = false;
        }
    if (!st->spare.empty()) {
        // Spare copies now hold old contents, and a later miss would bring them back.
        for (ULONG i = 0; i < count; ++i) st->spare.erase(sector + i);
    }
    return FX_SUCCESS;
}

UINT cache_flush_sector(FX_MEDIA* m, ULONG sector) {
    CacheSlot* s = cache_lookup(m, sector);
    return s ? slot_write_back(m, *s) : FX_SUCCESS;
}

// One failed sector does not stop the rest: every dirty slot is tried and the first error is
// returned.
UINT cache_flush(FX_MEDIA* m) {
    // By rank, then ascending: the first FAT copy ahead of the others.
    std::vector<CacheSlot*> dirty;
    for (auto& s : m->fx_media_impl->cache)
        if (s.valid && s.dirty) dirty.push_back(&s);
    std::sort(dirty.begin(), dirty.end(), [](const CacheSlot* a, const CacheSlot* b) {
        return a->rank != b->rank ? a->rank < b->rank : a->sector < b->sector;
    });
    UINT result = FX_SUCCESS;
    for (CacheSlot* s : dirty) {
        UINT r = slot_write_back(m, *s);
        if (r && !result) result = r;
    }
    return result;
}

// Flushes even when the operation failed, and its error `r` takes precedence over one from the
// flush.
UINT finish(FX_MEDIA* m, UINT r) {
    UINT f = cache_flush(m);
    return r ? r : f;
}

// Discards unwritten changes too, so flush first if they matter.
void cache_invalidate(FX_MEDIA* m) {
    auto* st = m->fx_media_impl;
    for (auto& s : st->cache) s.valid = s.dirty = false;
    st->cached.clear();
    st->spare.clear();
    dir_forget(m);
}

// ---- FAT table ----

bool cluster_valid(const FX_MEDIA* m, ULONG c) { return c >= 2 && c < m->fx_media_total_clusters + 2; }

bool is_eoc(const FX_MEDIA* m, ULONG v) { return v >= (m->fx_media_32_bit_FAT ? kEoc32 : kEoc16); }

ULONG eoc_mark(const FX_MEDIA* m) {
    return m->fx_media_32_bit_FAT ? ULONG(hw::fat::kFat32EndMark) : ULONG(hw::fat::kFat16EndMark);
}

ULONG cluster_bytes(const FX_MEDIA* m) { return ULONG(m->fx_media_sectors_per_cluster) * kSector; }

// Needs a valid cluster, as numbers below 2 would wrap. With data starting at sector 100 and 4
// sectors per cluster, cluster 5 begins at 100 + 3 * 4 = 112.
ULONG cluster_sector(const FX_MEDIA* m, ULONG c) {
    return m->fx_media_data_sector_start + (c - 2) * m->fx_media_sectors_per_cluster;
}

// Entries are 2 or 4 bytes wide. If sectors are 512 bytes, FAT32 cluster 130 is at byte 520: the
// second FAT sector, offset 8.
static void fat_position(const FX_MEDIA* m, ULONG c, ULONG* sector, unsigned* off) {
    ULONG byte = c * (m->fx_media_32_bit_FAT ? 4 : 2);
    *sector = m->fx_media_reserved_sectors + byte / kSector;
    *off = unsigned(byte % kSector);
}

// Reads the first FAT copy only. For FAT32 the reserved top bits are masked off, so callers can
// compare the value directly.
UINT fat_get(FX_MEDIA* m, ULONG c, ULONG* value) {
    if (!cluster_valid(m, c)) return FX_FAT_READ_ERROR;
    ULONG sector;
    unsigned off;
    fat_position(m, c, &sector, &off);
    uint8_t* d;
    UINT r = sector_get(m, sector, &d);
    if (r) return r;
    *value = m->fx_media_32_bit_FAT ? (bo::get_le32(d, off) & hw::fat::kFat32Mask) : bo::get_le16(d, off);
    return FX_SUCCESS;
}

// Updates every FAT copy in the cache, keeping the reserved bits of each FAT32 entry. It does not
// adjust the free cluster count; chain_free and chain_extend do that.
UINT fat_set(FX_MEDIA* m, ULONG c, ULONG value) {
    if (!cluster_valid(m, c)) return FX_FAT_READ_ERROR;
    ULONG sector;
    unsigned off;
    fat_position(m, c, &sector, &off);
    for (UINT copy = 0; copy < m->fx_media_number_of_fats; ++copy) {
        ULONG s = sector + copy * m->fx_media_sectors_per_fat;
        uint8_t* d;
        UINT r = sector_get(m, s, &d);
        if (r) return r;
        if (m->fx_media_32_bit_FAT)
            bo::put_le32(d, off,
                         uint32_t((bo::get_le32(d, off) & hw::fat::kFat32Reserved) | (value & hw::fat::kFat32Mask)));
        else
            bo::put_le16(d, off, uint16_t(value));
        sector_dirty(m, s);
    }
    return FX_SUCCESS;
}

// Reports the end of the chain as 0, which is no valid cluster number.
UINT chain_next(FX_MEDIA* m, ULONG c, ULONG* next) {
    ULONG v;
    UINT r = fat_get(m, c, &v);
    if (r) return r;
    // Tested before validity, because end marks lie outside the valid cluster range and would be
    // taken for damage.
    if (is_eoc(m, v)) {
        *next = 0;
        return FX_SUCCESS;
    }
    if (!cluster_valid(m, v)) return FX_FAT_READ_ERROR;  // free, bad or past the end
    *next = v;
    return FX_SUCCESS;
}

UINT chain_length(FX_MEDIA* m, ULONG first, ULONG* count) {
    *count = 0;
    ULONG c = first;
    while (c != 0) {
        // A sound chain cannot hold more clusters than the volume has, so exceeding that means
        // some cluster came up twice.
        if (++*count > m->fx_media_total_clusters) return FX_FAT_READ_ERROR;  // a loop
        UINT r = chain_next(m, c, &c);
        if (r) return r;
    }
    return FX_SUCCESS;
}

UINT chain_free(FX_MEDIA* m, ULONG first) {
    // Frees as far as the chain is sound: a damaged file must still be deletable.
    // A freed chain may have been a directory the cursor stands in.
    dir_forget(m);
    ULONG c = first, steps = 0;
    while (cluster_valid(m, c) && steps++ <= m->fx_media_total_clusters) {
        ULONG v;
        // The link has to be read before the entry is cleared, or the rest of the chain would be
        // lost.
        UINT r = fat_get(m, c, &v);
        if (r) return r;
        // Already free: stopping here keeps the cluster from being counted twice, and also ends a
        // looped chain once it returns to a cleared entry.
        if (v == 0) break;
        r = fat_set(m, c, 0);
        if (r) return r;
        m->fx_media_available_clusters++;
        if (is_eoc(m, v)) break;
        c = v;
    }
    return FX_SUCCESS;
}

// Appends `count` clusters after `last`, or starts a new chain when `last` is 0. With last 5,
// count 2, hint 7 and cluster 8 in use, it takes 7 and 9, links 5 to 7 to 9, returns 7 as first
// and leaves the hint at 10.
UINT chain_extend(FX_MEDIA* m, ULONG last, ULONG count, ULONG* first_new) {
    if (count > m->fx_media_available_clusters) return FX_NO_MORE_SPACE;
    auto* st = m->fx_media_impl;
    *first_new = 0;
    ULONG prev = last, c = st->free_hint, scanned = 0;
    while (count > 0) {
        if (!cluster_valid(m, c)) c = 2;
        // Ends the search after about one lap of the table, in case the free count promises more
        // than the table holds.
        if (scanned++ > m->fx_media_total_clusters) return FX_NO_MORE_SPACE;
        ULONG v;
        UINT r = fat_get(m, c, &v);
        if (r) return r;
        if (v == 0) {
            // The new cluster gets its end mark before the previous one points to it, so the chain
            // is terminated at each step.
            if ((r = fat_set(m, c, eoc_mark(m))) != 0) return r;
            if (prev && (r = fat_set(m, prev, c)) != 0) return r;
            if (!*first_new) *first_new = c;
            m->fx_media_available_clusters--;
            prev = c;
            --count;
        }
        ++c;
    }
    st->free_hint = c;
    return FX_SUCCESS;
}

// Walks the whole table; fx_media_open does this once, and the count is then kept up to date as
// clusters are taken and freed.
UINT count_free(FX_MEDIA* m, ULONG* free_clusters) {
    *free_clusters = 0;
    for (ULONG c = 2; c < m->fx_media_total_clusters + 2; ++c) {
        ULONG v;
        UINT r = fat_get(m, c, &v);
        if (r) return r;
        if (v == 0) ++*free_clusters;
    }
    return FX_SUCCESS;
}

// 0 stands for the FAT16 root, which is a fixed area ahead of the data and not a cluster chain.
ULONG root_cluster(const FX_MEDIA* m) { return m->fx_media_32_bit_FAT ? m->fx_media_root_cluster_32 : 0; }

// Fills the geometry from a boot sector; any field that does not describe a
// usable FAT16 or FAT32 volume refuses the media.
static UINT parse_boot(FX_MEDIA* m, const uint8_t* b) {
    if (b[hw::fat::kSignatureOffset] != hw::fat::kSignature0 ||
        b[hw::fat::kSignatureOffset + 1] != hw::fat::kSignature1)
        return FX_BOOT_ERROR;
    unsigned bps = bo::get_le16(b, hw::fat::kBytesPerSector), spc = b[hw::fat::kSectorsPerCluster];
    unsigned reserved = bo::get_le16(b, hw::fat::kReservedSectors), fats = b[hw::fat::kFatCount];
    unsigned root_entries = bo::get_le16(b, hw::fat::kRootEntries);
    ULONG total = bo::get_le16(b, hw::fat::kTotalSectors16);
    // A zero 16-bit field means the size is in the 32-bit one; the FAT size below follows the same
    // rule.
    if (total == 0) total = bo::get_le32(b, hw::fat::kTotalSectors32);
    ULONG fat16size = bo::get_le16(b, hw::fat::kSectorsPerFat16);
    ULONG fatsz = fat16size ? fat16size : bo::get_le32(b, hw::fat::kSectorsPerFat32);
    // The expression spc & (spc - 1) is zero only for powers of two: 8 & 7 is 0, while 6 & 5 is 4.
    if (bps != kSector || spc == 0 || (spc & (spc - 1)) != 0 || reserved == 0 || fats == 0 || fats > 4 || fatsz == 0 ||
        total == 0)
        return FX_MEDIA_INVALID;
    ULONG root_sectors = (ULONG(root_entries) * kEntry + kSector - 1) / kSector;
    // Summed in 64 bits because a damaged FAT size could overflow 32. Once it is below the total,
    // the narrower sums stored later fit.
    uint64_t meta = uint64_t(reserved) + uint64_t(fats) * fatsz + root_sectors;
    if (meta >= total) return FX_MEDIA_INVALID;
    ULONG clusters = ULONG((total - meta) / spc);
    if (clusters < FX_FAT16_MIN_CLUSTERS) return FX_MEDIA_INVALID;  // FAT12 is not supported
    // The cluster count alone decides the type; the next check refuses a volume whose root and FAT
    // size fields contradict it.
    bool fat32 = clusters >= 65525;
    if (fat32 ? (root_entries != 0 || fat16size != 0) : root_entries == 0) return FX_MEDIA_INVALID;
    // The FAT must have an entry for each cluster plus the two unused numbers, or fat_position
    // could run past it. 65524 FAT16 clusters need 65526 * 2 = 131052 bytes, which is 256 sectors
    // of 512.
    if (uint64_t(clusters + 2) * (fat32 ? 4 : 2) > uint64_t(fatsz) * kSector) return FX_MEDIA_INVALID;
    m->fx_media_bytes_per_sector = bps;
    m->fx_media_sectors_per_cluster = spc;
    m->fx_media_reserved_sectors = reserved;
    m->fx_media_number_of_fats = fats;
    m->fx_media_sectors_per_fat = fatsz;
    m->fx_media_root_directory_entries = root_entries;
    m->fx_media_root_sector_start = reserved + fats * fatsz;
    m->fx_media_data_sector_start = ULONG(meta);
    m->fx_media_total_sectors = total;
    m->fx_media_total_clusters = clusters;
    m->fx_media_hidden_sectors = bo::get_le32(b, hw::fat::kHiddenSectors);
    m->fx_media_sectors_per_track = bo::get_le16(b, hw::fat::kSectorsPerTrack);
    m->fx_media_heads = bo::get_le16(b, hw::fat::kHeads);
    m->fx_media_32_bit_FAT = fat32;
    m->fx_media_root_cluster_32 = fat32 ? bo::get_le32(b, hw::fat::kRootCluster32) : 0;
    // Has to follow the assignments above, as cluster_valid reads the cluster count from the
    // media.
    if (fat32 && !cluster_valid(m, m->fx_media_root_cluster_32)) return FX_MEDIA_INVALID;
    return FX_SUCCESS;
}

// Writes back what open files changed, as a close would, keeping them open.
UINT files_write_back(FX_MEDIA* m);

}  // namespace fatfs

using namespace fatfs;

extern "C" UINT fx_media_open(FX_MEDIA* m, const CHAR* name, VOID (*driver)(FX_MEDIA*), VOID* info, VOID* memory,
                              ULONG memory_size) {
    if (!m || !driver || !memory) return FX_PTR_ERROR;
    if (memory_size < 4 * kSector) return FX_BUFFER_ERROR;
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    m->fx_media_name = name;
    m->fx_media_driver_entry = driver;
    m->fx_media_driver_info = info;
    m->fx_media_memory_buffer = static_cast<UCHAR*>(memory);
    m->fx_media_memory_size = memory_size;
    UINT r = driver_call(m, FX_DRIVER_INIT, 0, 0, memory);
    if (r) return r;
    uint8_t* mem = static_cast<uint8_t*>(memory);
    // Borrows the start of the cache memory for the boot sector; parse_boot copies out what it
    // needs before the slots are laid over it.
    r = driver_call(m, FX_DRIVER_BOOT_READ, 0, 1, mem);
    if (!r) r = parse_boot(m, mem);
    if (r) {
        driver_call(m, FX_DRIVER_UNINIT, 0, 0, nullptr);
        return r;
    }
    auto* st = new FxMediaState;
    // Sized once: the recency list and the sector map hold pointers to the slots, which another
    // resize could move. Bytes beyond the last whole sector go unused.
    st->cache.resize(memory_size / kSector);
    for (size_t i = 0; i < st->cache.size(); ++i) {
        st->cache[i].data = mem + i * kSector;
        // Links each slot into the recency list, so cache_victim always finds an oldest one.
        touch(st, &st->cache[i]);
    }
    // Set before the repair and the free count, which reach the cache through it.
    m->fx_media_impl = st;
    tx_mutex_create(&st->lock, "FAT media", TX_INHERIT);
    // A card that cannot be written is used as it is; a repair that fails
    // leaves the card as it found it, less what reached it.
    if (!m->fx_media_driver_write_protect && volume_repair(m) != FX_SUCCESS) cache_invalidate(m);
    ULONG free_clusters = 0;
    r = count_free(m, &free_clusters);
    if (r) {
        driver_call(m, FX_DRIVER_UNINIT, 0, 0, nullptr);
        tx_mutex_delete(&st->lock);
        delete st;
        m->fx_media_impl = nullptr;
        return r;
    }
    m->fx_media_available_clusters = free_clusters;
    std::strcpy(st->default_path.fx_path_string, "\\");
    return FX_SUCCESS;
}

// Order matters: writing back open files changes cached sectors, the cache then goes to the
// driver, and the driver flushes last. Later steps run even after an error, and the first error is
// returned.
extern "C" UINT fx_media_flush(FX_MEDIA* m) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    Guard g(m);
    UINT r = files_write_back(m);
    UINT f = cache_flush(m);
    if (!r) r = f;
    f = driver_call(m, FX_DRIVER_FLUSH, 0, 0, nullptr);
    return r ? r : f;
}

// Closes the media even if writing back fails, returning the first error. Open file objects must
// still exist, since their ids are cleared through the list.
extern "C" UINT fx_media_close(FX_MEDIA* m) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    UINT r;
    {
        Guard g(m);
        r = files_write_back(m);
        for (FX_FILE* f = m->fx_media_impl->open_files; f; f = f->fx_file_next) f->fx_file_id = 0;
        m->fx_media_impl->open_files = nullptr;
        UINT f = cache_flush(m);
        if (!r) r = f;
        f = driver_call(m, FX_DRIVER_FLUSH, 0, 0, nullptr);
        if (!r) r = f;
        driver_call(m, FX_DRIVER_UNINIT, 0, 0, nullptr);
    }
    tx_mutex_delete(&m->fx_media_impl->lock);
    delete m->fx_media_impl;
    m->fx_media_impl = nullptr;
    return r;
}

// Like a close without any writing: changes still in the cache or in open files are dropped.
extern "C" UINT fx_media_abort(FX_MEDIA* m) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    {
        Guard g(m);
        for (FX_FILE* f = m->fx_media_impl->open_files; f; f = f->fx_file_next) f->fx_file_id = 0;
        m->fx_media_impl->open_files = nullptr;
        driver_call(m, FX_DRIVER_UNINIT, 0, 0, nullptr);
    }
    tx_mutex_delete(&m->fx_media_impl->lock);
    delete m->fx_media_impl;
    m->fx_media_impl = nullptr;
    return FX_SUCCESS;
}

extern "C" UINT fx_media_space_available(FX_MEDIA* m, ULONG* available_bytes) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    if (!available_bytes) return FX_PTR_ERROR;
    Guard g(m);
    *available_bytes = m->fx_media_available_clusters * cluster_bytes(m);
    return FX_SUCCESS;
}
