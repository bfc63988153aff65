// The file system's own bookkeeping, shared by its source files only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fx_api.h"
#include "hw/fat_layout.h"

namespace fatfs {

constexpr unsigned kSector = hw::fat::kSectorSize;
constexpr unsigned kEntry = hw::fat::kDirEntrySize;
constexpr uint32_t kEoc16 = hw::fat::kFat16EndMin, kEoc32 = hw::fat::kFat32EndMin;
constexpr ULONG kFileOpenId = 0x46494C45UL;

// What a dirty sector holds decides when a flush writes it: what nothing
// points at yet first, then the FAT, then the entries that name chains. A
// power cut between them then leaves lost clusters at worst, never an entry
// over clusters the card does not hold.
enum FlushRank : uint8_t { kRankContent = 0, kRankFat = 1, kRankEntries = 2 };

// One cached sector in the caller's memory.
struct CacheSlot {
    ULONG sector = 0;
    bool valid = false;
    bool dirty = false;
    bool spared = false;         // the spare copy holds these very bytes
    uint8_t rank = 0;            // flush order of a dirty slot: FlushRank
    CacheSlot* newer = nullptr;  // recency list, most recent at its head
    CacheSlot* older = nullptr;
    uint8_t* data = nullptr;
};

// Where a walk of a cluster directory last was: slot passes go on from here.
struct DirCursor {
    bool valid = false;
    ULONG dir = 0;
    ULONG index = 0;  // cluster position in the directory's chain
    ULONG cluster = 0;
};

// The entry dir_add made last.
struct FindHint {
    bool valid = false;
    ULONG dir = 0;
    ULONG first_slot = 0, slot = 0;
    std::string name;
};

// What a full pass learnt of the directory files are being made in, so the
// next create there needs none: the names its entries answer to (ASCII upper
// case), their raw short names, and where its entries end. Any change to a
// directory other than an add drops it.
struct DirIndex {
    bool valid = false;
    ULONG dir = 0;
    ULONG end_slot = 0;  // the end marker (or the directory's end)
    std::unordered_set<std::string> names, shorts;
    std::unordered_map<std::string, ULONG> next_tail;  // per short-name basis: no free tail below
};

struct LocalPathBinding {
    TX_THREAD* thread;
    FX_LOCAL_PATH* path;
};

}  // namespace fatfs

struct FxMediaState {
    TX_MUTEX lock;
    std::vector<fatfs::CacheSlot> cache;                  // in the caller's memory
    std::unordered_map<ULONG, fatfs::CacheSlot*> cached;  // sector -> its slot
    fatfs::CacheSlot* last = nullptr;                     // the slot last used: the list head
    fatfs::CacheSlot* oldest = nullptr;
    // Clean sectors pushed out of the cache, kept on the host so that a pass
    // over a directory larger than the cache does not read the card again.
    std::unordered_map<ULONG, std::array<uint8_t, fatfs::kSector>> spare;
    fatfs::DirCursor dir_cursor;
    fatfs::FindHint last_added;
    fatfs::DirIndex dir_index;
    std::vector<uint8_t> tails_taken;  // scratch for naming a new short entry
    ULONG free_hint = 2;
    FX_FILE* open_files = nullptr;
    // The default directory and its walk, used by threads without a local path.
    FX_LOCAL_PATH default_path{};
    std::vector<fatfs::LocalPathBinding> local_paths;
};

namespace fatfs {

// Holds the media lock for one operation.
class Guard {
public:
    explicit Guard(FX_MEDIA* m) : m_(m) { tx_mutex_get(&m->fx_media_impl->lock, TX_WAIT_FOREVER); }
    ~Guard() { tx_mutex_put(&m_->fx_media_impl->lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    FX_MEDIA* m_;
};

bool media_ok(const FX_MEDIA* m);

// Sector access. Every sector number is checked against the volume.
UINT driver_call(FX_MEDIA* m, UINT request, ULONG sector, ULONG count, void* buffer);
UINT sector_get(FX_MEDIA* m, ULONG sector, uint8_t** data);  // cached, for reading
UINT sector_dirty(FX_MEDIA* m, ULONG sector);                // after changing FAT or entries in a cached sector
UINT sector_dirty_data(FX_MEDIA* m, ULONG sector);           // after changing a file's data in one
UINT sector_zero(FX_MEDIA* m, ULONG sector);                 // ranks as data: zeroed ahead of its link
UINT sectors_read_direct(FX_MEDIA* m, ULONG sector, ULONG count, uint8_t* buffer);
UINT sectors_write_direct(FX_MEDIA* m, ULONG sector, ULONG count, const uint8_t* buffer);
UINT cache_flush(FX_MEDIA* m);
UINT cache_flush_sector(FX_MEDIA* m, ULONG sector);  // that one sector, when it is dirty
void cache_invalidate(FX_MEDIA* m);
// Ends an operation with a flush; the operation's own error comes first.
UINT finish(FX_MEDIA* m, UINT r);

// FAT table.
bool cluster_valid(const FX_MEDIA* m, ULONG c);
bool is_eoc(const FX_MEDIA* m, ULONG v);
ULONG eoc_mark(const FX_MEDIA* m);
UINT fat_get(FX_MEDIA* m, ULONG c, ULONG* value);
UINT fat_set(FX_MEDIA* m, ULONG c, ULONG value);
// Next cluster of a chain: 0 at its end, an error for a bad link.
UINT chain_next(FX_MEDIA* m, ULONG c, ULONG* next);
UINT chain_length(FX_MEDIA* m, ULONG first, ULONG* count);
UINT chain_free(FX_MEDIA* m, ULONG first);
// Allocates `count` clusters linked after `last` (0 = a new chain).
UINT chain_extend(FX_MEDIA* m, ULONG last, ULONG count, ULONG* first_new);
UINT count_free(FX_MEDIA* m, ULONG* free_clusters);
ULONG cluster_sector(const FX_MEDIA* m, ULONG c);
ULONG cluster_bytes(const FX_MEDIA* m);

// Directories. A directory is named by its first cluster; 0 is the root.
struct DirEntry {
    std::string long_name;  // the long name, or the short name when none
    uint8_t short_name[11];
    uint8_t attributes = 0;
    ULONG first_cluster = 0;
    ULONG size = 0;
    uint16_t date = 0, time = 0;
    ULONG slot = 0;        // slot index of the short entry
    ULONG first_slot = 0;  // first slot of its long-name entries
    ULONG sector = 0;      // location of the short entry
    unsigned offset = 0;
};

ULONG root_cluster(const FX_MEDIA* m);  // 0 for FAT16, else the FAT32 root
// Slot location; FX_NO_MORE_ENTRIES past the end of the directory.
UINT dir_slot(FX_MEDIA* m, ULONG dir, ULONG slot, ULONG* sector, unsigned* offset);
// Next used entry at or after `*slot`; advances `*slot` past it.
UINT dir_next(FX_MEDIA* m, ULONG dir, ULONG* slot, DirEntry* e);
UINT dir_find(FX_MEDIA* m, ULONG dir, const std::string& name, DirEntry* e);
// First cluster of a short entry: only FAT32 keeps its high half (bytes 20-21).
ULONG entry_cluster(const FX_MEDIA* m, const uint8_t* entry);
void entry_set_cluster(const FX_MEDIA* m, uint8_t* entry, ULONG cluster);
UINT dir_add(FX_MEDIA* m, ULONG dir, const std::string& name, uint8_t attributes, ULONG first, ULONG size, DirEntry* e);
UINT dir_remove_in(FX_MEDIA* m, ULONG dir, const DirEntry& e);  // marks its slots free
// Forgets what was learnt of directories: after any change but an add.
void dir_forget(FX_MEDIA* m);
// Frees long-name slots that name no short entry (a write cut short).
UINT dir_drop_orphans(FX_MEDIA* m, ULONG dir);
// At mount: FAT copies in step, lost clusters free, file chains no longer
// than their size, no orphaned long-name slots.
UINT volume_repair(FX_MEDIA* m);
// Splits a path into its directory (resolved) and final name.
UINT path_parent(FX_MEDIA* m, const char* path, ULONG* dir, std::string* leaf);
UINT path_directory(FX_MEDIA* m, const char* path, ULONG* dir);
// path_parent for an entry to make or remove: "", "." and ".." are no names.
UINT path_entry_name(FX_MEDIA* m, const char* path, ULONG* dir, std::string* leaf);
// path_entry_name for a new entry: FX_ALREADY_CREATED when the name is taken.
UINT path_new_name(FX_MEDIA* m, const char* path, ULONG* dir, std::string* leaf);
FX_LOCAL_PATH* current_path(FX_MEDIA* m);
bool names_equal(const std::string& a, const std::string& b);

// Date and time for new and written entries.
void stamp_now(uint16_t* date, uint16_t* time);

}  // namespace fatfs
