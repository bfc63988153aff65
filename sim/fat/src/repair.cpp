// Mount-time repair of what a power cut in the middle of a write leaves:
// FAT copies that differ, clusters no entry reaches, chains longer than their
// file and long-name slots without their short entry. At the sizes of these
// cards a full pass over the FAT and the directory tree is cheap.
#include <cstring>
#include <vector>

#include "fat_internal.h"
#include "hw/byteorder.h"

namespace fatfs {

namespace {

// The first FAT is written first (a flush goes in ascending sector order), so
// where the copies differ it is the newer one.
UINT sync_fat_copies(FX_MEDIA* m) {
    constexpr ULONG kChunk = 32;
    std::vector<uint8_t> first(kChunk * kSector), other(kChunk * kSector);
    for (ULONG at = 0; at < m->fx_media_sectors_per_fat; at += kChunk) {
        ULONG n = std::min<ULONG>(kChunk, m->fx_media_sectors_per_fat - at);
        UINT r = sectors_read_direct(m, m->fx_media_reserved_sectors + at, n, first.data());
        if (r) return r;
        for (UINT copy = 1; copy < m->fx_media_number_of_fats; ++copy) {
            ULONG s = m->fx_media_reserved_sectors + copy * m->fx_media_sectors_per_fat + at;
            if ((r = sectors_read_direct(m, s, n, other.data())) != 0) return r;
            if (std::memcmp(first.data(), other.data(), n * kSector) != 0 &&
                (r = sectors_write_direct(m, s, n, first.data())) != 0)
                return r;
        }
    }
    return FX_SUCCESS;
}

class TreeWalk {
public:
    explicit TreeWalk(FX_MEDIA* m) : m_(m), reached_(m->fx_media_total_clusters + 2, 0) {}

    // Marks every cluster the tree reaches, mending entries on the way.
    UINT run() {
        std::vector<ULONG> dirs{0};
        if (m_->fx_media_32_bit_FAT) {
            ULONG n;
            UINT r = mark(m_->fx_media_root_cluster_32, &n);
            if (r) return r;
        }
        while (!dirs.empty()) {
            ULONG dir = dirs.back();
            dirs.pop_back();
            UINT r = dir_drop_orphans(m_, dir);
            if (r) return r;
            ULONG slot = 0;
            DirEntry e;
            while ((r = dir_next(m_, dir, &slot, &e)) == FX_SUCCESS) {
                if (e.long_name == "." || e.long_name == ".." || e.first_cluster == 0) continue;
                if (!cluster_valid(m_, e.first_cluster)) continue;
                bool fresh = !reached_[e.first_cluster];
                bool is_dir = e.attributes & FX_DIRECTORY;
                ULONG count, cb = cluster_bytes(m_);
                ULONG keep = ULONG((uint64_t(e.size) + cb - 1) / cb);
                if ((r = mark(e.first_cluster, &count)) != 0) return r;
                if (!is_dir && fresh && count > keep && (r = trim(e, keep, count)) != 0) return r;
                if (is_dir && fresh) dirs.push_back(e.first_cluster);
            }
            if (r != FX_NO_MORE_ENTRIES) return r;
        }
        return FX_SUCCESS;
    }

    // Frees what is allocated but reached by nothing.
    UINT reclaim() {
        const ULONG bad = (m_->fx_media_32_bit_FAT ? kEoc32 : kEoc16) - 1;
        for (ULONG c = 2; c < m_->fx_media_total_clusters + 2; ++c) {
            if (reached_[c]) continue;
            ULONG v;
            UINT r = fat_get(m_, c, &v);
            if (r) return r;
            if (v != 0 && v != bad && (r = fat_set(m_, c, 0)) != 0) return r;
        }
        return FX_SUCCESS;
    }

private:
    // Marks a chain as far as it is not already marked (a loop or a
    // cross-link stops it); `count` is how many it marked. A link to a free
    // or impossible cluster ends the chain there: a cut between two FAT
    // sectors leaves the link written and the cluster it names still free.
    UINT mark(ULONG c, ULONG* count) {
        *count = 0;
        while (cluster_valid(m_, c) && !reached_[c]) {
            reached_[c] = 1;
            ++*count;
            ULONG v, after = 0;
            UINT r = fat_get(m_, c, &v);
            if (r) return r;
            if (is_eoc(m_, v)) break;
            if (cluster_valid(m_, v) && (r = fat_get(m_, v, &after)) != 0) return r;
            if (!cluster_valid(m_, v) || after == 0) return fat_set(m_, c, eoc_mark(m_));
            c = v;
        }
        return FX_SUCCESS;
    }

    // Cuts a file's chain after `keep` of the `marked` clusters mark() gave
    // it: its entry's size is the last a close recorded, the clusters past
    // it never held its data.
    UINT trim(const DirEntry& e, ULONG keep, ULONG marked) {
        ULONG c = e.first_cluster, rest = c;
        UINT r;
        if (keep == 0) {
            uint8_t* d;
            if ((r = sector_get(m_, e.sector, &d)) != 0) return r;
            entry_set_cluster(m_, d + e.offset, 0);
            sector_dirty(m_, e.sector);
        } else {
            for (ULONG i = 1; i < keep; ++i)
                if ((r = chain_next(m_, c, &c)) != 0) return r;
            if ((r = chain_next(m_, c, &rest)) != 0) return r;
            if ((r = fat_set(m_, c, eoc_mark(m_))) != 0) return r;
        }
        // Those clusters are now reached by nothing: reclaim() frees them.
        for (ULONG n = keep; n < marked && rest != 0; ++n) {
            reached_[rest] = 0;
            if ((r = chain_next(m_, rest, &rest)) != 0) break;
        }
        return FX_SUCCESS;
    }

    FX_MEDIA* m_;
    std::vector<uint8_t> reached_;
};

}  // namespace

UINT volume_repair(FX_MEDIA* m) {
    UINT r = sync_fat_copies(m);
    if (r) return r;
    TreeWalk tree(m);
    // Only a tree walked to its end says which clusters are lost.
    if ((r = tree.run()) != 0) return r;
    if ((r = tree.reclaim()) != 0) return r;
    dir_forget(m);
    return cache_flush(m);
}

}  // namespace fatfs
