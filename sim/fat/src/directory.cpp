// Directory operations: create, delete, default and local paths, entry walks.
#include <cstring>

#include "fat_internal.h"
#include "hw/byteorder.h"

using namespace fatfs;

namespace {

// A directory's cluster as stored in "..": 0 stands for the root.
void put_dot(const FX_MEDIA* m, uint8_t* d, const char* name, ULONG cluster, uint16_t date, uint16_t time) {
    // Zeroing the whole slot first leaves the size and every field not set below at 0; the name
    // field is then space-filled so that "." or ".." ends up padded to its full width.
    std::memset(d, 0, kEntry);
    std::memset(d + hw::fat::kDirName, ' ', hw::fat::kDirNameSize);
    std::memcpy(d + hw::fat::kDirName, name, std::strlen(name));
    d[hw::fat::kDirAttributes] = FX_DIRECTORY;
    bo::put_le16(d, hw::fat::kDirCreateTime, time);
    bo::put_le16(d, hw::fat::kDirCreateDate, date);
    bo::put_le16(d, hw::fat::kDirAccessDate, date);
    entry_set_cluster(m, d, cluster);
    bo::put_le16(d, hw::fat::kDirWriteTime, time);
    bo::put_le16(d, hw::fat::kDirWriteDate, date);
}

// Joins a relative path to base and takes one with a leading slash of either kind as it stands:
// base "\LOGS" with "A" gives "\LOGS\A". Only text is handled here, so ".." parts stay in it, and
// the result is cut to FX_MAXIMUM_PATH - 1 characters. The callers resolve the cluster separately.
void copy_path(FX_LOCAL_PATH* p, const char* base, const char* path) {
    std::string s = (path[0] == '\\' || path[0] == '/') ? std::string(path) : std::string(base) + "\\" + path;
    std::strncpy(p->fx_path_string, s.c_str(), FX_MAXIMUM_PATH - 1);
    p->fx_path_string[FX_MAXIMUM_PATH - 1] = '\0';
}

UINT report(FX_MEDIA* m, FX_LOCAL_PATH* p, CHAR* name, UINT* attr, ULONG* size, UINT* year, UINT* month, UINT* day,
            UINT* hour, UINT* minute, UINT* second) {
    DirEntry e;
    // The walk advances on a local copy, so an error or the end of the directory leaves the stored
    // position as it was.
    ULONG slot = p->fx_path_walk_index;
    UINT r = dir_next(m, p->fx_path_directory_cluster, &slot, &e);
    if (r) return r;
    p->fx_path_walk_index = slot;
    if (name) {
        // strncpy pads with zeros, so the caller's buffer must hold FX_MAX_LONG_NAME_LEN
        // characters however short the name is.
        std::strncpy(name, e.long_name.c_str(), FX_MAX_LONG_NAME_LEN - 1);
        name[FX_MAX_LONG_NAME_LEN - 1] = '\0';
    }
    if (attr) *attr = e.attributes;
    if (size) *size = e.size;
    // The date packs years since 1980 above 4 bits of month and 5 of day: 0x5A21 gives 45, 1 and
    // 1, which is 1 January 2025.
    if (year) *year = 1980 + (e.date >> 9);
    if (month) *month = (e.date >> 5) & 15;
    if (day) *day = e.date & 31;
    // The time packs 5 bits of hour, 6 of minute and 5 of two-second units: 0x6DAF gives 13, 45
    // and 15, which is 13:45:30.
    if (hour) *hour = e.time >> 11;
    if (minute) *minute = (e.time >> 5) & 63;
    if (second) *second = (e.time & 31) * 2;
    return FX_SUCCESS;
}

}  // namespace

extern "C" UINT fx_directory_create(FX_MEDIA* m, const CHAR* name) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    Guard g(m);
    ULONG dir;
    std::string leaf;
    UINT r = path_new_name(m, name, &dir, &leaf);
    if (r) return r;
    ULONG c;
    if ((r = chain_extend(m, 0, 1, &c)) != 0) return r;
    // Every sector of the cluster is cleared, since stale bytes would otherwise read as entries; a
    // zero first byte marks the end of a FAT directory.
    for (UINT i = 0; i < m->fx_media_sectors_per_cluster && !r; ++i) r = sector_zero(m, cluster_sector(m, c) + i);
    uint8_t* d;
    if (!r) r = sector_get(m, cluster_sector(m, c), &d);
    if (r) {
        chain_free(m, c);
        return finish(m, r);
    }
    uint16_t date, time;
    stamp_now(&date, &time);
    put_dot(m, d, ".", c, date, time);
    put_dot(m, d + kEntry, "..", dir, date, time);
    sector_dirty(m, cluster_sector(m, c));
    // The new cluster reaches the card before the entry that names it.
    if ((r = cache_flush(m)) != 0) return r;
    r = dir_add(m, dir, leaf, FX_DIRECTORY, c, 0, nullptr);
    // Without an entry nothing refers to the new cluster, so it goes back to the free ones.
    if (r) chain_free(m, c);
    return finish(m, r);
}

// Removes a directory only when a walk finds nothing in it but "." and "..". The checks all come
// before the first change, so a refusal leaves the volume as it was.
extern "C" UINT fx_directory_delete(FX_MEDIA* m, const CHAR* name) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    Guard g(m);
    ULONG dir;
    std::string leaf;
    UINT r = path_entry_name(m, name, &dir, &leaf);
    if (r) return r;
    DirEntry e;
    if ((r = dir_find(m, dir, leaf, &e)) != 0) return r;
    if (!(e.attributes & FX_DIRECTORY)) return FX_NOT_DIRECTORY;
    if (e.attributes & FX_READ_ONLY) return FX_WRITE_PROTECT;
    // Directory cluster 0 means the root, so a bad first cluster must not reach the walk or
    // chain_free below.
    if (!cluster_valid(m, e.first_cluster)) return FX_FILE_CORRUPT;
    ULONG slot = 0;
    DirEntry inner;
    for (;;) {
        r = dir_next(m, e.first_cluster, &slot, &inner);
        if (r == FX_NO_MORE_ENTRIES) break;
        if (r) return r;
        if (inner.long_name != "." && inner.long_name != "..") return FX_DIR_NOT_EMPTY;
    }
    // The entry goes and is flushed before its chain is freed. One flush for both would write the
    // FAT ahead of the entries, and a power cut in between would leave an entry over free
    // clusters.
    if ((r = dir_remove_in(m, dir, e)) != 0) return finish(m, r);
    if ((r = cache_flush(m)) != 0) return r;
    return finish(m, chain_free(m, e.first_cluster));
}

extern "C" UINT fx_directory_default_set(FX_MEDIA* m, const CHAR* path) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    if (!path) return FX_PTR_ERROR;
    Guard g(m);
    FX_LOCAL_PATH* p = &m->fx_media_impl->default_path;
    ULONG dir;
    // Resolving comes first, so a path that fails leaves the old default and its walk in place.
    UINT r = path_directory(m, path, &dir);
    if (r) return r;
    std::string base(p->fx_path_string);
    copy_path(p, base.c_str(), path);
    p->fx_path_directory_cluster = dir;
    p->fx_path_walk_index = 0;
    return FX_SUCCESS;
}

// Hands out the media's own buffer, not a copy: a later fx_directory_default_set changes the text
// behind the pointer.
extern "C" UINT fx_directory_default_get(FX_MEDIA* m, CHAR** path) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    if (!path) return FX_PTR_ERROR;
    *path = m->fx_media_impl->default_path.fx_path_string;
    return FX_SUCCESS;
}

// Binds the calling thread to lp, which stays the caller's memory: the media keeps only the
// pointer, so lp must outlive the binding.
extern "C" UINT fx_directory_local_path_set(FX_MEDIA* m, FX_LOCAL_PATH* lp, const CHAR* path) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    if (!lp || !path) return FX_PTR_ERROR;
    Guard g(m);
    ULONG dir;
    UINT r = path_directory(m, path, &dir);
    if (r) return r;
    std::string base(current_path(m)->fx_path_string);
    // Built aside because lp may be the very path now in use; its walk index starts at 0.
    FX_LOCAL_PATH fresh{};
    copy_path(&fresh, base.c_str(), path);
    fresh.fx_path_directory_cluster = dir;
    *lp = fresh;
    TX_THREAD* t = tx_thread_identify();
    for (auto& b : m->fx_media_impl->local_paths)
        if (b.thread == t) {
            // Replacing the pointer keeps one binding per thread, which the clear relies on when
            // it stops at the first match.
            b.path = lp;
            return FX_SUCCESS;
        }
    m->fx_media_impl->local_paths.push_back({t, lp});
    return FX_SUCCESS;
}

// Rebinds a path filled earlier by fx_directory_local_path_set. Nothing is resolved again, so its
// stored cluster is used as it is and its walk goes on where it stopped.
extern "C" UINT fx_directory_local_path_restore(FX_MEDIA* m, FX_LOCAL_PATH* lp) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    if (!lp) return FX_PTR_ERROR;
    Guard g(m);
    TX_THREAD* t = tx_thread_identify();
    for (auto& b : m->fx_media_impl->local_paths)
        if (b.thread == t) {
            b.path = lp;
            return FX_SUCCESS;
        }
    m->fx_media_impl->local_paths.push_back({t, lp});
    return FX_SUCCESS;
}

// Drops the thread's binding, after which it uses the default path again; lp itself is not
// touched, and having no binding counts as success.
extern "C" UINT fx_directory_local_path_clear(FX_MEDIA* m) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    Guard g(m);
    auto& v = m->fx_media_impl->local_paths;
    TX_THREAD* t = tx_thread_identify();
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].thread == t) {
            v.erase(v.begin() + long(i));
            break;
        }
    return FX_SUCCESS;
}

// Rewinds the current path's walk and reports its first entry. The position lives in the path, so
// threads without a local path share a single walk.
extern "C" UINT fx_directory_first_full_entry_find(FX_MEDIA* m, CHAR* name, UINT* attr, ULONG* size, UINT* year,
                                                   UINT* month, UINT* day, UINT* hour, UINT* minute, UINT* second) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    Guard g(m);
    FX_LOCAL_PATH* p = current_path(m);
    p->fx_path_walk_index = 0;
    return report(m, p, name, attr, size, year, month, day, hour, minute, second);
}

// Goes on from the stored position, which is also 0 just after a path is set, so the first call
// need not come before it.
extern "C" UINT fx_directory_next_full_entry_find(FX_MEDIA* m, CHAR* name, UINT* attr, ULONG* size, UINT* year,
                                                  UINT* month, UINT* day, UINT* hour, UINT* minute, UINT* second) {
    if (!media_ok(m)) return FX_MEDIA_NOT_OPEN;
    Guard g(m);
    return report(m, current_path(m), name, attr, size, year, month, day, hour, minute, second);
}

extern "C" UINT fx_directory_first_entry_find(FX_MEDIA* m, CHAR* name) {
    return fx_directory_first_full_entry_find(m, name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr);
}

extern "C" UINT fx_directory_next_entry_find(FX_MEDIA* m, CHAR* name) {
    return fx_directory_next_full_entry_find(m, name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr);
}
