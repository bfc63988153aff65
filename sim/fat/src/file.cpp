// File operations.
#include <algorithm>
#include <cstring>

#include "fat_internal.h"
#include "hw/byteorder.h"

using namespace fatfs;

namespace {

// Carries out file operations on an open FAT volume: create, open, read, write, seek, close,
// delete, rename and date changes. An open file is a control block linked into its medium's
// open_files list, and calls that take a block accept it only while it is on that list. Reads and
// writes share transfer(), which turns the file offset into sectors with the help of cluster_at()
// and advances the offset as data moves. A write changes size and first cluster in the block; the
// directory entry catches up when write_entry() runs, on close or through files_write_back().
bool file_ok(const FX_FILE* f) {
    // The id and the medium are checked before the list is walked, because the walk goes through
    // the medium. A matching id is not enough: a byte copy of an open block passes this line but
    // is not on the list.
    if (!f || f->fx_file_id != kFileOpenId || !media_ok(f->fx_file_media)) return false;
    for (FX_FILE* o = f->fx_file_media->fx_media_impl->open_files; o; o = o->fx_file_next)
        if (o == f) return true;
    return false;
}

// A file is recognised by where its directory entry lies, not by name. Opening for write and
// setting the date ask about writers only, which lets readers coexist; delete and rename refuse
// any open handle.
bool is_open(FX_MEDIA* m, const DirEntry& e, bool writers_only) {
    for (FX_FILE* o = m->fx_media_impl->open_files; o; o = o->fx_file_next)
        if (o->fx_file_dir_sector == e.sector && o->fx_file_dir_offset == e.offset &&
            (!writers_only || o->fx_file_open_mode == FX_OPEN_FOR_WRITE))
            return true;
    return false;
}

// The entry of an existing file (not a directory or label) and its directory.
UINT find_file(FX_MEDIA* m, const CHAR* name, ULONG* dir, DirEntry* e) {
    std::string leaf;
    UINT r = path_parent(m, name, dir, &leaf);
    if (r) return r;
    if (leaf.empty()) return FX_INVALID_NAME;
    if ((r = dir_find(m, *dir, leaf, e)) != 0) return r;
    if (e->attributes & (FX_DIRECTORY | FX_VOLUME)) return FX_NOT_A_FILE;
    return FX_SUCCESS;
}

// Records size, first cluster and time of a written file in its entry.
UINT write_entry(FX_FILE* f) {
    FX_MEDIA* m = f->fx_file_media;
    uint8_t* d;
    UINT r = sector_get(m, f->fx_file_dir_sector, &d);
    if (r) return r;
    d += f->fx_file_dir_offset;
    uint16_t date, time;
    stamp_now(&date, &time);
    d[hw::fat::kDirAttributes] |= FX_ARCHIVE;
    bo::put_le16(d, hw::fat::kDirAccessDate, date);
    entry_set_cluster(m, d, f->fx_file_first_cluster);
    bo::put_le16(d, hw::fat::kDirWriteTime, time);
    bo::put_le16(d, hw::fat::kDirWriteDate, date);
    bo::put_le32(d, hw::fat::kDirFileSize, uint32_t(f->fx_file_size));
    // The bytes above were changed in place in the cached sector, so it has to be marked dirty.
    // The modified flag falls only after that; if the sector could not be fetched it stays set,
    // and a later files_write_back() tries again.
    sector_dirty(m, f->fx_file_dir_sector);
    f->fx_file_modified = 0;
    return FX_SUCCESS;
}

// The cluster at chain position `index`, walking from the nearest known point.
UINT cluster_at(FX_FILE* f, ULONG index, ULONG* c) {
    FX_MEDIA* m = f->fx_file_media;
    if (index >= f->fx_file_allocated_clusters) return FX_FILE_CORRUPT;
    ULONG cur = f->fx_file_first_cluster, at = 0;
    // Chains link forwards only, so the remembered position helps only at or before the target.
    // With position 5 remembered, index 7 follows two links, while index 3 starts again from the
    // first cluster and follows three. A remembered cluster of 0, as after open, means there is
    // none.
    if (f->fx_file_cluster && f->fx_file_cluster_index <= index) {
        cur = f->fx_file_cluster;
        at = f->fx_file_cluster_index;
    }
    while (at < index) {
        UINT r = chain_next(m, cur, &cur);
        if (r) return FX_FILE_CORRUPT;
        // The chain ended before the allocated count says it should. The remembered position keeps
        // its last good value.
        if (cur == 0) return FX_FILE_CORRUPT;
        ++at;
    }
    f->fx_file_cluster = cur;
    f->fx_file_cluster_index = at;
    *c = cur;
    return FX_SUCCESS;
}

// Moves `size` bytes from the current offset: `partial` handles a piece inside one sector, `whole`
// a run of full sectors. The clusters must already be allocated. With 512-byte sectors and
// 2048-byte clusters, 3000 bytes from offset 500 become a 12-byte piece, then 5 sectors in one run
// if the next cluster is adjacent, then a piece of 428 bytes. The offset moves only after a piece
// succeeds, so after an error it shows how far the transfer got.
template <typename Partial, typename Whole>
UINT transfer(FX_FILE* f, ULONG size, Partial partial, Whole whole) {
    FX_MEDIA* m = f->fx_file_media;
    ULONG cb = cluster_bytes(m), done = 0;
    while (done < size) {
        ULONG pos = f->fx_file_offset, in = pos % cb, c;
        UINT r = cluster_at(f, pos / cb, &c);
        if (r) return r;
        ULONG sector = cluster_sector(m, c) + in / kSector;
        unsigned in_sector = unsigned(in % kSector);
        ULONG left = size - done;
        ULONG n;
        if (in_sector == 0 && left >= kSector) {
            ULONG count = std::min<ULONG>(left / kSector, (cb - in) / kSector);
            // A run of whole sectors goes on through the clusters that follow
            // on the card as one request: a card pays for each command, not
            // for each cluster.
            for (ULONG index = pos / cb, at = c; count * kSector + kSector <= left;) {
                ULONG next;
                // A failed lookup only ends the run here: what was gathered is transferred first,
                // and the next round of the outer loop looks the cluster up again and returns any
                // error. The lookup may move the remembered position one cluster ahead, which
                // costs nothing, since the run uses up the current cluster.
                if (index + 1 >= f->fx_file_allocated_clusters || cluster_at(f, index + 1, &next) != 0 ||
                    next != at + 1)
                    break;
                ++index;
                at = next;
                count += std::min<ULONG>((left - count * kSector) / kSector, cb / kSector);
            }
            n = count * kSector;
            if ((r = whole(sector, count, done)) != 0) return r;
        } else {
            n = std::min<ULONG>(left, kSector - in_sector);
            if ((r = partial(sector, in_sector, n, done)) != 0) return r;
        }
        done += n;
        f->fx_file_offset += n;
    }
    return FX_SUCCESS;
}

}  // namespace

namespace fatfs {

UINT files_write_back(FX_MEDIA* m) {
    UINT result = FX_SUCCESS;
    for (FX_FILE* f = m->fx_media_impl->open_files; f; f = f->fx_file_next)
        if (f->fx_file_modified) {
            UINT r = write_entry(f);
            // One failing entry does not keep the others from being written; the first error is
            // the one returned.
            if (r && !result) result = r;
        }
    return result;
}

}  // namespace fatfs

// The new entry has size 0 and first cluster 0; clusters come with the first fx_file_write().
extern "C" UINT fx_file_create(FX_MEDIA* m, const CHAR* name) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    Guard g(m);
    ULONG dir;
    std::string leaf;
    UINT r = path_entry_name(m, name, &dir, &leaf);
    if (r) return r;
    // The add's own pass finds a name already taken (FX_ALREADY_CREATED).
    return finish(m, dir_add(m, dir, leaf, FX_ARCHIVE, 0, 0, nullptr));
}

extern "C" UINT fx_file_open(FX_MEDIA* m, FX_FILE* f, const CHAR* name, UINT mode) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    if (!f) return FX_PTR_ERROR;
    if (mode != FX_OPEN_FOR_READ && mode != FX_OPEN_FOR_WRITE) return FX_INVALID_OPTION;
    Guard g(m);
    // The block is zeroed further down. Doing that to a linked block would wipe its next pointer
    // and drop the files behind it from the list.
    for (FX_FILE* o = m->fx_media_impl->open_files; o; o = o->fx_file_next)
        if (o == f) return FX_ACCESS_ERROR;  // already open: close it first
    ULONG dir;
    DirEntry e;
    UINT r = find_file(m, name, &dir, &e);
    if (r) return r;
    if (mode == FX_OPEN_FOR_WRITE && ((e.attributes & FX_READ_ONLY) || is_open(m, e, true))) return FX_ACCESS_ERROR;
    // The entry is outside input: its size must fit the chain it names.
    ULONG clusters = 0;
    if (e.first_cluster == 0) {
        if (e.size != 0) return FX_FILE_CORRUPT;
    } else {
        if (!cluster_valid(m, e.first_cluster) || chain_length(m, e.first_cluster, &clusters) != 0)
            return FX_FILE_CORRUPT;
        ULONG cb = cluster_bytes(m);
        // Rounds the size up to clusters: 5000 bytes in 2048-byte clusters need 3, so a chain of 2
        // is refused, while a longer chain is accepted. The sum is 64-bit because a size near 4
        // GiB would wrap in 32.
        if ((uint64_t(e.size) + cb - 1) / cb > clusters) return FX_FILE_CORRUPT;
    }
    std::memset(static_cast<void*>(f), 0, sizeof *f);
    f->fx_file_media = m;
    f->fx_file_open_mode = mode;
    f->fx_file_first_cluster = e.first_cluster;
    f->fx_file_size = e.size;
    f->fx_file_allocated_clusters = clusters;
    f->fx_file_dir_sector = e.sector;
    f->fx_file_dir_offset = e.offset;
    std::strncpy(f->fx_file_name, e.long_name.c_str(), FX_MAX_LONG_NAME_LEN - 1);
    f->fx_file_id = kFileOpenId;
    f->fx_file_next = m->fx_media_impl->open_files;
    m->fx_media_impl->open_files = f;
    return FX_SUCCESS;
}

extern "C" UINT fx_file_close(FX_FILE* f) {
    if (!file_ok(f)) return FX_NOT_OPEN;
    FX_MEDIA* m = f->fx_file_media;
    Guard g(m);
    UINT r = f->fx_file_modified ? write_entry(f) : FX_SUCCESS;
    // The block leaves the list even when writing its entry failed, so a second close gives
    // FX_NOT_OPEN. file_ok() found the block on the list, so the search ends.
    FX_FILE** p = &m->fx_media_impl->open_files;
    while (*p != f) p = &(*p)->fx_file_next;
    *p = f->fx_file_next;
    f->fx_file_id = 0;
    if (f->fx_file_open_mode == FX_OPEN_FOR_WRITE) {
        r = finish(m, r);
        UINT d = driver_call(m, FX_DRIVER_FLUSH, 0, 0, nullptr);
        if (!r) r = d;
    }
    return r;
}

extern "C" UINT fx_file_read(FX_FILE* f, VOID* buffer, ULONG request, ULONG* actual) {
    if (!file_ok(f)) return FX_NOT_OPEN;
    if (!buffer || !actual) return FX_PTR_ERROR;
    FX_MEDIA* m = f->fx_file_media;
    Guard g(m);
    *actual = 0;
    // The offset stays within the size, as seeks clamp it and a write raises the size with it, so
    // the difference cannot wrap. A request of 0 gives FX_END_OF_FILE too, wherever the offset is.
    ULONG n = std::min<ULONG>(request, f->fx_file_size - f->fx_file_offset);
    if (n == 0) return FX_END_OF_FILE;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    ULONG start = f->fx_file_offset;
    UINT r = transfer(
        f, n,
        [&](ULONG sector, unsigned in, ULONG len, ULONG done) {
            uint8_t* d;
            UINT s = sector_get(m, sector, &d);
            if (!s) std::memcpy(out + done, d + in, len);
            return s;
        },
        [&](ULONG sector, ULONG count, ULONG done) { return sectors_read_direct(m, sector, count, out + done); });
    *actual = f->fx_file_offset - start;
    return r;
}

extern "C" UINT fx_file_write(FX_FILE* f, const VOID* buffer, ULONG size) {
    if (!file_ok(f)) return FX_NOT_OPEN;
    if (!buffer) return FX_PTR_ERROR;
    if (f->fx_file_open_mode != FX_OPEN_FOR_WRITE) return FX_ACCESS_ERROR;
    FX_MEDIA* m = f->fx_file_media;
    Guard g(m);
    if (size == 0) return FX_SUCCESS;
    uint64_t end = uint64_t(f->fx_file_offset) + size;
    if (end > 0xFFFFFFFFULL) return FX_NO_MORE_SPACE;
    ULONG cb = cluster_bytes(m);
    // With 2048-byte clusters, writing 2000 bytes at offset 3000 ends at 5000 and needs 3
    // clusters; a file that has 2 grows by 1.
    ULONG need = ULONG((end + cb - 1) / cb);
    if (need > f->fx_file_allocated_clusters) {
        // All or nothing: a write that cannot fit changes nothing.
        ULONG add = need - f->fx_file_allocated_clusters;
        if (add > m->fx_media_available_clusters) return FX_NO_MORE_SPACE;
        ULONG last = 0;
        if (f->fx_file_allocated_clusters) {
            UINT r = cluster_at(f, f->fx_file_allocated_clusters - 1, &last);
            if (r) return r;
        }
        ULONG first_new;
        UINT r = chain_extend(m, last, add, &first_new);
        if (r) return r;
        if (!f->fx_file_first_cluster) f->fx_file_first_cluster = first_new;
        f->fx_file_allocated_clusters = need;
    }
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    UINT r = transfer(
        f, size,
        [&](ULONG sector, unsigned at, ULONG len, ULONG done) {
            uint8_t* d;
            // The sector is fetched first so that the bytes around the piece survive.
            UINT s = sector_get(m, sector, &d);
            if (s) return s;
            std::memcpy(d + at, in + done, len);
            return sector_dirty_data(m, sector);
        },
        [&](ULONG sector, ULONG count, ULONG done) { return sectors_write_direct(m, sector, count, in + done); });
    // Overwriting inside the file must not shrink it. After a failed transfer the offset covers
    // just the pieces that succeeded, so the size grows no further; clusters added for the rest
    // stay in the allocated count and serve a later write.
    f->fx_file_size = std::max(f->fx_file_size, f->fx_file_offset);
    f->fx_file_modified = 1;
    return r;
}

extern "C" UINT fx_file_seek(FX_FILE* f, ULONG offset) {
    if (!file_ok(f)) return FX_NOT_OPEN;
    Guard g(f->fx_file_media);
    f->fx_file_offset = std::min(offset, f->fx_file_size);
    return FX_SUCCESS;
}

extern "C" UINT fx_file_relative_seek(FX_FILE* f, ULONG offset, UINT from) {
    if (!file_ok(f)) return FX_NOT_OPEN;
    Guard g(f->fx_file_media);
    ULONG size = f->fx_file_size, pos = f->fx_file_offset;
    switch (from) {
        case FX_SEEK_BEGIN: pos = std::min(offset, size); break;
        // Counts back from the end: 300 in a file of 1000 bytes gives 700. Each case clamps the
        // distance before adding or subtracting, so nothing wraps and the position stays between 0
        // and the size.
        case FX_SEEK_END: pos = size - std::min(offset, size); break;
        case FX_SEEK_FORWARD: pos = pos + std::min(offset, size - pos); break;
        case FX_SEEK_BACK: pos = pos - std::min(offset, pos); break;
        default: return FX_INVALID_OPTION;
    }
    f->fx_file_offset = pos;
    return FX_SUCCESS;
}

extern "C" UINT fx_file_delete(FX_MEDIA* m, const CHAR* name) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    Guard g(m);
    ULONG dir;
    DirEntry e;
    UINT r = find_file(m, name, &dir, &e);
    if (r) return r;
    if (e.attributes & FX_READ_ONLY) return FX_WRITE_PROTECT;
    if (is_open(m, e, false)) return FX_ACCESS_ERROR;
    // The entry goes first: a crash in between leaves lost clusters, not a
    // file over free ones.
    if ((r = dir_remove_in(m, dir, e)) != 0) return finish(m, r);
    // The removal must reach the medium before the FAT changes; left in the cache together, the
    // two could be written in the other order.
    if ((r = cache_flush(m)) != 0) return r;
    return finish(m, e.first_cluster ? chain_free(m, e.first_cluster) : FX_SUCCESS);
}

extern "C" UINT fx_file_rename(FX_MEDIA* m, const CHAR* old_name, const CHAR* new_name) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    Guard g(m);
    ULONG old_dir, new_dir;
    std::string old_leaf, new_leaf;
    UINT r = path_parent(m, old_name, &old_dir, &old_leaf);
    if (r) return r;
    if ((r = path_parent(m, new_name, &new_dir, &new_leaf)) != 0) return r;
    if (old_leaf.empty() || new_leaf.empty() || new_leaf == "." || new_leaf == "..") return FX_INVALID_NAME;
    DirEntry e, clash;
    if ((r = dir_find(m, old_dir, old_leaf, &e)) != 0) return r;
    if (e.attributes & FX_VOLUME) return FX_NOT_A_FILE;
    if (is_open(m, e, false)) return FX_ACCESS_ERROR;
    r = dir_find(m, new_dir, new_leaf, &clash);
    // Finding the very entry being renamed is no clash.
    if (r == FX_SUCCESS && !(new_dir == old_dir && clash.slot == e.slot)) return FX_ALREADY_CREATED;
    if (r != FX_SUCCESS && r != FX_NOT_FOUND) return r;
    // Old entry out first: a crash leaves lost clusters, never a cross-link.
    // When the old and the new entry share one directory sector, that
    // sector's single write moves the name: a crash leaves one or the other.
    if ((r = dir_remove_in(m, old_dir, e)) != 0) return finish(m, r);
    if (new_dir != old_dir && (r = cache_flush(m)) != 0) return r;
    DirEntry added;
    r = dir_add(m, new_dir, new_leaf, e.attributes, e.first_cluster, e.size, &added);
    if (r) {
        // Puts the old name back, since its entry is already gone; the caller gets the error of
        // the failed add, not of this one.
        dir_add(m, old_dir, e.long_name, e.attributes, e.first_cluster, e.size, nullptr);
        return finish(m, r);
    }
    if (new_dir == old_dir) {
        // The sectors that only lose the old entry go first.
        for (ULONG slot = e.first_slot; slot <= e.slot; ++slot) {
            ULONG sector;
            unsigned off;
            if ((r = dir_slot(m, old_dir, slot, &sector, &off)) != 0) return finish(m, r);
            // The sector holding the new entry is left to the closing steps, so that it goes out
            // after the others.
            if (sector != added.sector && (r = cache_flush_sector(m, sector)) != 0) return finish(m, r);
        }
    }
    // Keep the original times.
    uint8_t* d;
    if ((r = sector_get(m, added.sector, &d)) != 0) return finish(m, r);
    bo::put_le16(d, added.offset + hw::fat::kDirWriteTime, e.time);
    bo::put_le16(d, added.offset + hw::fat::kDirWriteDate, e.date);
    sector_dirty(m, added.sector);
    // A directory names its parent's cluster in its second entry, "..", which must change when the
    // parent does.
    if ((e.attributes & FX_DIRECTORY) && new_dir != old_dir && cluster_valid(m, e.first_cluster)) {
        ULONG sector = cluster_sector(m, e.first_cluster);
        if ((r = sector_get(m, sector, &d)) != 0) return finish(m, r);
        if (d[kEntry] == '.' && d[kEntry + 1] == '.') {
            entry_set_cluster(m, d + kEntry, new_dir);
            sector_dirty(m, sector);
        }
    }
    return finish(m, FX_SUCCESS);
}

extern "C" UINT fx_file_date_time_set(FX_MEDIA* m, const CHAR* name, UINT year, UINT month, UINT day, UINT hour,
                                      UINT minute, UINT second) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 || day > 31) return FX_INVALID_DATE;
    if (hour > 23 || minute > 59 || second > 59) return FX_INVALID_TIME;
    Guard g(m);
    ULONG dir;
    DirEntry e;
    UINT r = find_file(m, name, &dir, &e);
    if (r) return r;
    // An open writer would stamp the entry again when it closes.
    if (is_open(m, e, true)) return FX_ACCESS_ERROR;
    uint8_t* d;
    if ((r = sector_get(m, e.sector, &d)) != 0) return finish(m, r);
    d += e.offset;
    // Same packing as stamp_now(). Seconds are kept in steps of two, so 31 is stored as 15 and
    // reads back as 30.
    bo::put_le16(d, hw::fat::kDirWriteTime, uint16_t((hour << 11) | (minute << 5) | (second / 2)));
    bo::put_le16(d, hw::fat::kDirWriteDate, uint16_t(((year - 1980) << 9) | (month << 5) | day));
    sector_dirty(m, e.sector);
    return finish(m, FX_SUCCESS);
}
