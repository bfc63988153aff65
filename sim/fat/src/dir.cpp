// Directory entries, long names and path resolution.
#include <cctype>
#include <cstring>

#include "fat_internal.h"
#include "hw/byteorder.h"

namespace fatfs {

// FAT allows at most this many slots in one directory; it also bounds a
// directory whose cluster chain loops.
constexpr ULONG kMaxSlots = 65536;

static char upper(char c) { return char(std::toupper(static_cast<unsigned char>(c))); }

bool names_equal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

UINT dir_slot(FX_MEDIA* m, ULONG dir, ULONG slot, ULONG* sector, unsigned* offset) {
    if (slot >= kMaxSlots) return FX_NO_MORE_ENTRIES;
    if (dir == 0 && !m->fx_media_32_bit_FAT) {
        if (slot >= m->fx_media_root_directory_entries) return FX_NO_MORE_ENTRIES;
        *sector = m->fx_media_root_sector_start + slot / (kSector / kEntry);
        *offset = unsigned(slot % (kSector / kEntry)) * kEntry;
        return FX_SUCCESS;
    }
    ULONG c = dir ? dir : m->fx_media_root_cluster_32;
    ULONG per = m->fx_media_sectors_per_cluster * (kSector / kEntry);
    for (ULONG k = slot / per; k > 0; --k) {
        UINT r = chain_next(m, c, &c);
        if (r) return r;
        if (c == 0) return FX_NO_MORE_ENTRIES;
    }
    ULONG in = slot % per;
    *sector = cluster_sector(m, c) + in / (kSector / kEntry);
    *offset = unsigned(in % (kSector / kEntry)) * kEntry;
    return FX_SUCCESS;
}

static uint8_t lfn_checksum(const uint8_t* s) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + s[i]);
    return sum;
}

static std::string short_text(const uint8_t* d) {
    std::string base, ext;
    bool lower_base = d[hw::fat::kDirCase] & hw::fat::kCaseLowerBase;
    bool lower_ext = d[hw::fat::kDirCase] & hw::fat::kCaseLowerExt;
    for (int i = 0; i < 8 && d[i] != ' '; ++i) {
        char c = char(i == 0 && d[0] == hw::fat::kDirE5Escape ? hw::fat::kDirDeleted : d[i]);
        base += lower_base ? char(std::tolower(static_cast<unsigned char>(c))) : c;
    }
    for (int i = 8; i < 11 && d[i] != ' '; ++i)
        ext += lower_ext ? char(std::tolower(d[i])) : char(d[i]);
    return ext.empty() ? base : base + "." + ext;
}

UINT dir_next(FX_MEDIA* m, ULONG dir, ULONG* slot, DirEntry* e) {
    std::string lfn;
    int expect = 0;  // next long-name sequence number wanted, 0 = none in progress
    uint8_t sum = 0;
    ULONG lfn_start = 0;
    for (;; ++*slot) {
        ULONG sector;
        unsigned off;
        UINT r = dir_slot(m, dir, *slot, &sector, &off);
        if (r) return r;
        uint8_t* d;
        if ((r = sector_get(m, sector, &d)) != 0) return r;
        d += off;
        if (d[0] == hw::fat::kDirEnd) return FX_NO_MORE_ENTRIES;
        if (d[0] == hw::fat::kDirDeleted) {
            expect = 0;
            continue;
        }
        if ((d[hw::fat::kLfnAttributes] & hw::fat::kLfnAttributeMask) == hw::fat::kLfnAttribute) {
            int ord = d[hw::fat::kLfnOrder] & hw::fat::kLfnOrderMask;
            if (d[hw::fat::kLfnOrder] & hw::fat::kLfnLast) {
                if (ord == 0 || ord > 20) {
                    expect = 0;
                    continue;
                }
                lfn.assign(size_t(ord) * hw::fat::kLfnChars, '\0');
                sum = d[hw::fat::kLfnChecksum];
                lfn_start = *slot;
                expect = ord;
            } else if (ord != expect || d[hw::fat::kLfnChecksum] != sum) {
                expect = 0;
                continue;
            }
            for (unsigned i = 0; i < hw::fat::kLfnChars; ++i) {
                uint16_t ch = bo::get_le16(d, hw::fat::kLfnCharOffsets[i]);
                lfn[size_t(ord - 1) * hw::fat::kLfnChars + size_t(i)] =
                    ch == 0xFFFF ? '\0' : ch > 0xFF ? '_' : char(ch);
            }
            expect = ord - 1;
            continue;
        }
        if (d[hw::fat::kDirAttributes] & FX_VOLUME) {
            expect = 0;
            continue;
        }
        std::memcpy(e->short_name, d + hw::fat::kDirName, hw::fat::kDirNameSize);
        bool have_lfn = expect == 0 && !lfn.empty() && lfn_checksum(d) == sum;
        if (have_lfn) {
            e->long_name.assign(lfn.c_str());
            e->first_slot = lfn_start;
        } else {
            e->long_name = short_text(d);
            e->first_slot = *slot;
        }
        e->attributes = d[hw::fat::kDirAttributes];
        e->first_cluster = entry_cluster(m, d);
        e->size = bo::get_le32(d, hw::fat::kDirFileSize);
        e->time = bo::get_le16(d, hw::fat::kDirWriteTime);
        e->date = bo::get_le16(d, hw::fat::kDirWriteDate);
        e->slot = *slot;
        e->sector = sector;
        e->offset = off;
        ++*slot;
        return FX_SUCCESS;
    }
}

UINT dir_find(FX_MEDIA* m, ULONG dir, const std::string& name, DirEntry* e) {
    ULONG slot = 0;
    for (;;) {
        UINT r = dir_next(m, dir, &slot, e);
        if (r == FX_NO_MORE_ENTRIES) return FX_NOT_FOUND;
        if (r) return r;
        if (names_equal(e->long_name, name) || names_equal(short_text(e->short_name), name))
            return FX_SUCCESS;
    }
}

static bool short_char_ok(unsigned char c) {
    return std::isupper(c) || std::isdigit(c) || c >= 0x80 || std::strchr("!#$%&'()-@^_`{}~", c);
}

static bool valid_long_name(const std::string& n) {
    if (n.empty() || n.size() > 255 || n == "." || n == "..") return false;
    for (unsigned char c : n)
        if (c < 0x20 || std::strchr("\"*/:<>?\\|", c)) return false;
    return true;
}

// True when `n` is already a proper upper-case 8.3 name.
static bool fits_short(const std::string& n, uint8_t out[11]) {
    std::memset(out, ' ', 11);
    size_t dot = n.find('.');
    std::string base = n.substr(0, dot), ext = dot == std::string::npos ? "" : n.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (unsigned char c : base + ext)
        if (!short_char_ok(c)) return false;
    std::memcpy(out, base.data(), base.size());
    std::memcpy(out + 8, ext.data(), ext.size());
    if (out[0] == hw::fat::kDirDeleted) out[0] = hw::fat::kDirE5Escape;
    return true;
}

static bool short_taken(FX_MEDIA* m, ULONG dir, const uint8_t s[11], UINT* err) {
    ULONG slot = 0;
    DirEntry e;
    for (;;) {
        UINT r = dir_next(m, dir, &slot, &e);
        if (r) {
            *err = r == FX_NO_MORE_ENTRIES ? FX_SUCCESS : r;
            return r != FX_NO_MORE_ENTRIES;
        }
        if (std::memcmp(e.short_name, s, 11) == 0) return true;
    }
}

static UINT make_short(FX_MEDIA* m, ULONG dir, const std::string& n, uint8_t out[11]) {
    std::string base, ext;
    size_t dot = n.rfind('.');
    auto clean = [](const std::string& s, size_t max) {
        std::string r;
        for (unsigned char c : s) {
            if (c == ' ' || c == '.') continue;
            c = static_cast<unsigned char>(std::toupper(c));
            r += short_char_ok(c) ? char(c) : '_';
            if (r.size() == max) break;
        }
        return r;
    };
    base = clean(dot == std::string::npos || dot == 0 ? n : n.substr(0, dot), 8);
    if (dot != std::string::npos && dot != 0) ext = clean(n.substr(dot + 1), 3);
    if (base.empty()) base = "_";
    for (unsigned k = 1; k < 1000000; ++k) {
        std::string tail = "~" + std::to_string(k);
        std::string b = base.substr(0, 8 - tail.size()) + tail;
        std::memset(out, ' ', 11);
        std::memcpy(out, b.data(), b.size());
        std::memcpy(out + 8, ext.data(), ext.size());
        UINT err = FX_SUCCESS;
        if (!short_taken(m, dir, out, &err)) return err;
        if (err) return err;
    }
    return FX_NO_MORE_SPACE;
}

static UINT zero_cluster(FX_MEDIA* m, ULONG c) {
    for (UINT i = 0; i < m->fx_media_sectors_per_cluster; ++i) {
        UINT r = sector_zero(m, cluster_sector(m, c) + i);
        if (r) return r;
    }
    return FX_SUCCESS;
}

// Finds `need` consecutive free slots, growing a cluster directory if needed.
static UINT find_free_run(FX_MEDIA* m, ULONG dir, ULONG need, ULONG* first) {
    ULONG run = 0;
    for (ULONG slot = 0;; ++slot) {
        ULONG sector;
        unsigned off;
        UINT r = dir_slot(m, dir, slot, &sector, &off);
        if (r == FX_NO_MORE_ENTRIES) {
            if ((dir == 0 && !m->fx_media_32_bit_FAT) || slot >= kMaxSlots) return FX_NO_MORE_SPACE;
            // Append one cluster to the directory and carry on into it.
            ULONG c = dir ? dir : m->fx_media_root_cluster_32, last = c, steps = 0;
            while (c) {
                last = c;
                if (++steps > m->fx_media_total_clusters) return FX_FAT_READ_ERROR;
                if ((r = chain_next(m, c, &c)) != 0) return r;
            }
            ULONG added;
            if ((r = chain_extend(m, last, 1, &added)) != 0) return r;
            if ((r = zero_cluster(m, added)) != 0) return r;
            --slot;
            continue;
        }
        if (r) return r;
        uint8_t* d;
        if ((r = sector_get(m, sector, &d)) != 0) return r;
        if (d[off] == 0x00 || d[off] == 0xE5) {
            if (run++ == 0) *first = slot;
            if (run == need) return FX_SUCCESS;
        } else {
            run = 0;
        }
    }
}

ULONG entry_cluster(const FX_MEDIA* m, const uint8_t* entry) {
    return bo::get_le16(entry, hw::fat::kDirClusterLow) |
           (m->fx_media_32_bit_FAT ? ULONG(bo::get_le16(entry, hw::fat::kDirClusterHigh)) << 16 : 0);
}

void entry_set_cluster(const FX_MEDIA* m, uint8_t* entry, ULONG cluster) {
    bo::put_le16(entry, hw::fat::kDirClusterHigh, m->fx_media_32_bit_FAT ? uint16_t(cluster >> 16) : 0);
    bo::put_le16(entry, hw::fat::kDirClusterLow, uint16_t(cluster));
}

UINT dir_add(FX_MEDIA* m, ULONG dir, const std::string& name, uint8_t attributes, ULONG first,
             ULONG size, DirEntry* e) {
    if (!valid_long_name(name)) return FX_INVALID_NAME;
    uint8_t s[11];
    bool need_lfn = !fits_short(name, s);
    UINT r;
    if (!need_lfn) {
        UINT err = FX_SUCCESS;
        if (short_taken(m, dir, s, &err)) return err ? err : FX_ALREADY_CREATED;
    } else if ((r = make_short(m, dir, name, s)) != 0) {
        return r;
    }
    ULONG lfn_count = need_lfn ? (name.size() + hw::fat::kLfnChars - 1) / hw::fat::kLfnChars : 0;
    ULONG start = 0;
    if ((r = find_free_run(m, dir, lfn_count + 1, &start)) != 0) return r;
    uint8_t sum = lfn_checksum(s);
    for (ULONG i = 0; i < lfn_count; ++i) {
        ULONG ord = lfn_count - i, sector;
        unsigned off;
        if ((r = dir_slot(m, dir, start + i, &sector, &off)) != 0) return r;
        uint8_t* d;
        if ((r = sector_get(m, sector, &d)) != 0) return r;
        d += off;
        std::memset(d, 0, kEntry);
        d[hw::fat::kLfnOrder] = uint8_t(ord | (i == 0 ? hw::fat::kLfnLast : 0));
        d[hw::fat::kLfnAttributes] = hw::fat::kLfnAttribute;
        d[hw::fat::kLfnChecksum] = sum;
        for (unsigned k = 0; k < hw::fat::kLfnChars; ++k) {
            size_t pos = size_t(ord - 1) * hw::fat::kLfnChars + size_t(k);
            uint16_t ch = pos < name.size() ? static_cast<unsigned char>(name[pos]) : pos == name.size() ? 0 : 0xFFFF;
            bo::put_le16(d, hw::fat::kLfnCharOffsets[k], ch);
        }
        sector_dirty(m, sector);
    }
    ULONG sector;
    unsigned off;
    if ((r = dir_slot(m, dir, start + lfn_count, &sector, &off)) != 0) return r;
    uint8_t* d;
    if ((r = sector_get(m, sector, &d)) != 0) return r;
    d += off;
    std::memset(d, 0, kEntry);
    std::memcpy(d + hw::fat::kDirName, s, hw::fat::kDirNameSize);
    d[hw::fat::kDirAttributes] = attributes;
    uint16_t date, time;
    stamp_now(&date, &time);
    bo::put_le16(d, hw::fat::kDirCreateTime, time);
    bo::put_le16(d, hw::fat::kDirCreateDate, date);
    bo::put_le16(d, hw::fat::kDirAccessDate, date);
    entry_set_cluster(m, d, first);
    bo::put_le16(d, hw::fat::kDirWriteTime, time);
    bo::put_le16(d, hw::fat::kDirWriteDate, date);
    bo::put_le32(d, hw::fat::kDirFileSize, uint32_t(size));
    sector_dirty(m, sector);
    if (e) {
        e->long_name = name;
        std::memcpy(e->short_name, s, 11);
        e->attributes = attributes;
        e->first_cluster = first;
        e->size = size;
        e->date = date;
        e->time = time;
        e->slot = start + lfn_count;
        e->first_slot = start;
        e->sector = sector;
        e->offset = off;
    }
    return FX_SUCCESS;
}

UINT dir_remove_in(FX_MEDIA* m, ULONG dir, const DirEntry& e) {
    for (ULONG s = e.first_slot; s <= e.slot; ++s) {
        ULONG sector;
        unsigned off;
        UINT r = dir_slot(m, dir, s, &sector, &off);
        if (r) return r;
        uint8_t* d;
        if ((r = sector_get(m, sector, &d)) != 0) return r;
        d[off] = 0xE5;
        sector_dirty(m, sector);
    }
    return FX_SUCCESS;
}

FX_LOCAL_PATH* current_path(FX_MEDIA* m) {
    TX_THREAD* t = tx_thread_identify();
    for (auto& b : m->fx_media_impl->local_paths)
        if (b.thread == t) return b.path;
    return &m->fx_media_impl->default_path;
}

static bool is_sep(char c) { return c == '\\' || c == '/'; }

// Walks the directories of `path`; the last component is returned unresolved.
UINT path_parent(FX_MEDIA* m, const char* path, ULONG* dir, std::string* leaf) {
    if (!path) return FX_PTR_ERROR;
    std::string p(path);
    ULONG d = (!p.empty() && is_sep(p[0])) ? 0 : current_path(m)->fx_path_directory_cluster;
    std::vector<std::string> parts;
    std::string cur;
    for (char c : p) {
        if (is_sep(c)) {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    if (parts.empty()) {
        *dir = d;
        leaf->clear();
        return FX_SUCCESS;
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part == ".") continue;
        if (part == ".." && d == 0) continue;
        DirEntry e;
        UINT r = dir_find(m, d, part, &e);
        if (r == FX_NOT_FOUND) return FX_INVALID_PATH;
        if (r) return r;
        if (!(e.attributes & FX_DIRECTORY)) return FX_INVALID_PATH;
        d = e.first_cluster == m->fx_media_root_cluster_32 && m->fx_media_32_bit_FAT ? 0 : e.first_cluster;
        if (d != 0 && !cluster_valid(m, d)) return FX_FILE_CORRUPT;
    }
    *dir = d;
    *leaf = parts.back();
    return FX_SUCCESS;
}

UINT path_directory(FX_MEDIA* m, const char* path, ULONG* dir) {
    std::string leaf;
    UINT r = path_parent(m, path, dir, &leaf);
    if (r || leaf.empty() || leaf == ".") return r;
    if (leaf == "..") {
        if (*dir == 0) return FX_SUCCESS;
    }
    DirEntry e;
    r = dir_find(m, *dir, leaf, &e);
    if (r == FX_NOT_FOUND) return FX_INVALID_PATH;
    if (r) return r;
    if (!(e.attributes & FX_DIRECTORY)) return FX_NOT_DIRECTORY;
    *dir = (m->fx_media_32_bit_FAT && e.first_cluster == m->fx_media_root_cluster_32) ? 0 : e.first_cluster;
    if (*dir != 0 && !cluster_valid(m, *dir)) return FX_FILE_CORRUPT;
    return FX_SUCCESS;
}

UINT path_entry_name(FX_MEDIA* m, const char* path, ULONG* dir, std::string* leaf) {
    UINT r = path_parent(m, path, dir, leaf);
    if (r) return r;
    if (leaf->empty() || *leaf == "." || *leaf == "..") return FX_INVALID_NAME;
    return FX_SUCCESS;
}

UINT path_new_name(FX_MEDIA* m, const char* path, ULONG* dir, std::string* leaf) {
    UINT r = path_entry_name(m, path, dir, leaf);
    if (r) return r;
    DirEntry e;
    r = dir_find(m, *dir, *leaf, &e);
    if (r == FX_SUCCESS) return FX_ALREADY_CREATED;
    if (r != FX_NOT_FOUND) return r;
    return FX_SUCCESS;
}

}  // namespace fatfs
