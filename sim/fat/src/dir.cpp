// Directory entries, long names and path resolution.
#include <cctype>
#include <cstring>

#include "fat_internal.h"
#include "hw/byteorder.h"

namespace fatfs {

// FAT allows at most this many slots in one directory; it also bounds a
// directory whose cluster chain loops.
constexpr ULONG kMaxSlots = 65536;

// Names compare without regard to ASCII case (the C locale's rule, inline).
static char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c; }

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
    // Walks on from the cluster last reached in this directory, so a pass
    // over the slots follows the chain once rather than once per slot.
    DirCursor& cur = m->fx_media_impl->dir_cursor;
    ULONG per = m->fx_media_sectors_per_cluster * (kSector / kEntry);
    ULONG want = slot / per, at = 0;
    ULONG c = dir ? dir : m->fx_media_root_cluster_32;
    if (cur.valid && cur.dir == dir && cur.index <= want) {
        c = cur.cluster;
        at = cur.index;
    }
    for (; at < want; ++at) {
        UINT r = chain_next(m, c, &c);
        if (r) return r;
        if (c == 0) return FX_NO_MORE_ENTRIES;
    }
    cur = DirCursor{true, dir, want, c};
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
    for (int i = 8; i < 11 && d[i] != ' '; ++i) ext += lower_ext ? char(std::tolower(d[i])) : char(d[i]);
    return ext.empty() ? base : base + "." + ext;
}

// names_equal(short_text(d), name) without building the text.
static bool short_equals(const uint8_t* d, const std::string& name) {
    size_t k = 0;
    for (int i = 0; i < 8 && d[i] != ' '; ++i, ++k) {
        char c = char(i == 0 && d[0] == hw::fat::kDirE5Escape ? hw::fat::kDirDeleted : d[i]);
        if (k >= name.size() || upper(c) != upper(name[k])) return false;
    }
    if (d[8] != ' ') {
        if (k >= name.size() || name[k++] != '.') return false;
        for (int i = 8; i < 11 && d[i] != ' '; ++i, ++k)
            if (k >= name.size() || upper(char(d[i])) != upper(name[k])) return false;
    }
    return k == name.size();
}

namespace {

constexpr int kMaxLfnSlots = 20;

// Long-name slots gathered ahead of the short entry they belong to.
struct LongName {
    char text[kMaxLfnSlots * hw::fat::kLfnChars + 1];
    bool active = false;  // a sequence is open and sound so far
    int expect = 0;       // order of the next slot wanted; 0 once complete
    uint8_t sum = 0;
    ULONG start = 0;

    // With a target, each slot is compared with the target's characters at
    // its place instead of being decoded: most names differ in the first.
    const std::string* target = nullptr;
    bool match = false;  // the slots so far agree with the target

    void take(const uint8_t* d, int ord) {
        expect = ord - 1;
        if (target) {
            if (match) compare(d, ord);
            return;
        }
        for (unsigned i = 0; i < hw::fat::kLfnChars; ++i)
            text[size_t(ord - 1) * hw::fat::kLfnChars + i] = decoded(d, i);
    }
    static char decoded(const uint8_t* d, unsigned i) {
        uint16_t ch = bo::get_le16(d, hw::fat::kLfnCharOffsets[i]);
        return ch == 0xFFFF ? '\0' : ch > 0xFF ? '_' : char(ch);
    }
    // As decoding then comparing would: the name ends at the first zero.
    void compare(const uint8_t* d, int ord) {
        const size_t len = target->size();
        for (unsigned i = 0; i < hw::fat::kLfnChars; ++i) {
            size_t pos = size_t(ord - 1) * hw::fat::kLfnChars + i;
            if (pos > len) return;
            char c = decoded(d, i);
            if (pos == len ? c != '\0' : upper(c) != upper((*target)[pos])) {
                match = false;
                return;
            }
        }
    }
    void slot(const uint8_t* d, ULONG at) {
        int ord = d[hw::fat::kLfnOrder] & hw::fat::kLfnOrderMask;
        if (d[hw::fat::kLfnOrder] & hw::fat::kLfnLast) {
            active = ord >= 1 && ord <= kMaxLfnSlots;
            if (!active) return;
            if (target)
                match = size_t(ord) * hw::fat::kLfnChars >= target->size();
            else
                std::memset(text, 0, size_t(ord) * hw::fat::kLfnChars + 1);
            sum = d[hw::fat::kLfnChecksum];
            start = at;
            take(d, ord);
        } else if (active && expect >= 1 && ord == expect && d[hw::fat::kLfnChecksum] == sum) {
            take(d, ord);
        } else {
            active = false;  // out of order (order 0 included) or another name's slot
        }
    }
    // True when the slots just gathered name the short entry `d`.
    bool names(const uint8_t* d) const { return active && expect == 0 && lfn_checksum(d) == sum; }
    bool equals(const std::string& name) const {
        if (target) return match;
        for (size_t i = 0; i < name.size(); ++i)
            if (upper(text[i]) != upper(name[i])) return false;  // text's end (a zero) never matches a name byte
        return text[name.size()] == '\0';
    }
};

// The run of free slots a new entry needs, found on the way.
struct FreeRun {
    ULONG need, run = 0, first = 0;
    bool found = false;
    bool any = false;  // a free slot was seen
    void see(ULONG slot, bool free) {
        any = any || free;
        if (found) return;
        // A set that fits in one sector never straddles two: a write cut off
        // between them would leave half a set, which no reader accepts.
        constexpr ULONG kPerSector = kSector / kEntry;
        if (need <= kPerSector && slot % kPerSector == 0) run = 0;
        if (!free) {
            run = 0;
            return;
        }
        if (run++ == 0) first = slot;
        found = run == need;
    }
};

// A used short entry reached by Walk::next().
struct Found {
    const uint8_t* d;
    ULONG slot, sector;
    unsigned offset;
};

// Steps through a directory's slots. Between two calls of next() nothing
// else may use the cache: the sector in hand is kept.
class Walk {
public:
    Walk(FX_MEDIA* m, ULONG dir, ULONG slot) : m_(m), dir_(dir), slot(slot) {}
    // The next used short entry (slot moves past it); FX_NO_MORE_ENTRIES at
    // the end, with slot on the end marker.
    UINT next(Found* f, FreeRun* run) {
        lfn.active = false;
        constexpr ULONG kPerSector = kSector / kEntry;
        for (;; ++slot) {
            if (!data_ || slot % kPerSector == 0) {
                unsigned off;
                UINT r = dir_slot(m_, dir_, slot, &sector_, &off);
                if (!r) r = sector_get(m_, sector_, &data_);
                if (r) {
                    data_ = nullptr;
                    return r;
                }
            }
            unsigned off = unsigned(slot % kPerSector) * kEntry;
            uint8_t* d = data_ + off;
            if (d[0] == hw::fat::kDirEnd) return FX_NO_MORE_ENTRIES;
            if (run) run->see(slot, d[0] == hw::fat::kDirDeleted);
            if (d[0] == hw::fat::kDirDeleted) {
                lfn.active = false;
            } else if ((d[hw::fat::kLfnAttributes] & hw::fat::kLfnAttributeMask) == hw::fat::kLfnAttribute) {
                lfn.slot(d, slot);
            } else if (d[hw::fat::kDirAttributes] & FX_VOLUME) {
                lfn.active = false;
            } else {
                *f = Found{d, slot, sector_, off};
                ++slot;
                return FX_SUCCESS;
            }
        }
    }

    LongName lfn;

private:
    FX_MEDIA* m_;
    ULONG dir_;
    uint8_t* data_ = nullptr;
    ULONG sector_ = 0;

public:
    ULONG slot;
};

void fill(FX_MEDIA* m, const Found& f, const LongName& lfn, DirEntry* e) {
    const uint8_t* d = f.d;
    std::memcpy(e->short_name, d + hw::fat::kDirName, hw::fat::kDirNameSize);
    if (lfn.names(d)) {
        e->long_name.assign(lfn.text);
        e->first_slot = lfn.start;
    } else {
        e->long_name = short_text(d);
        e->first_slot = f.slot;
    }
    e->attributes = d[hw::fat::kDirAttributes];
    e->first_cluster = entry_cluster(m, d);
    e->size = bo::get_le32(d, hw::fat::kDirFileSize);
    e->time = bo::get_le16(d, hw::fat::kDirWriteTime);
    e->date = bo::get_le16(d, hw::fat::kDirWriteDate);
    e->slot = f.slot;
    e->sector = f.sector;
    e->offset = f.offset;
}

// The entry answers to `name` by its long name or its short one.
bool answers_to(const Found& f, const LongName& lfn, const std::string& name) {
    return (lfn.equals(name) && lfn.names(f.d)) || short_equals(f.d, name);
}

}  // namespace

UINT dir_next(FX_MEDIA* m, ULONG dir, ULONG* slot, DirEntry* e) {
    Walk w(m, dir, *slot);
    Found f;
    UINT r = w.next(&f, nullptr);
    *slot = w.slot;
    if (r) return r;
    fill(m, f, w.lfn, e);
    return FX_SUCCESS;
}

UINT dir_drop_orphans(FX_MEDIA* m, ULONG dir) {
    LongName lfn;
    ULONG run_start = 0;
    bool in_run = false;
    for (ULONG slot = 0;; ++slot) {
        ULONG sector;
        unsigned off;
        UINT r = dir_slot(m, dir, slot, &sector, &off);
        if (r == FX_NO_MORE_ENTRIES) return FX_SUCCESS;
        if (r) return r;
        uint8_t* d;
        if ((r = sector_get(m, sector, &d)) != 0) return r;
        d += off;
        bool used = d[0] != hw::fat::kDirEnd && d[0] != hw::fat::kDirDeleted;
        if (used && (d[hw::fat::kLfnAttributes] & hw::fat::kLfnAttributeMask) == hw::fat::kLfnAttribute) {
            if (!in_run) run_start = slot;
            in_run = true;
            lfn.slot(d, slot);
            continue;
        }
        if (in_run) {
            bool named = used && !(d[hw::fat::kDirAttributes] & FX_VOLUME) && lfn.names(d);
            ULONG end = named ? lfn.start : slot;
            if (run_start < end) m->fx_media_impl->dir_index.valid = false;
            for (ULONG s = run_start; s < end; ++s) {
                if ((r = dir_slot(m, dir, s, &sector, &off)) != 0) return r;
                uint8_t* o;
                if ((r = sector_get(m, sector, &o)) != 0) return r;
                o[off] = hw::fat::kDirDeleted;
                sector_dirty(m, sector);
            }
            in_run = false;
        }
        lfn.active = false;
        if (d[0] == hw::fat::kDirEnd) return FX_SUCCESS;
    }
}

// The entry whose slots start at `from`, when it is the one at `slot` and
// still answers to `name`.
static bool entry_at(FX_MEDIA* m, ULONG dir, ULONG from, ULONG slot, const std::string& name, DirEntry* e) {
    Walk w(m, dir, from);
    Found f;
    if (w.next(&f, nullptr) != FX_SUCCESS || f.slot != slot || !answers_to(f, w.lfn, name)) return false;
    fill(m, f, w.lfn, e);
    return true;
}

UINT dir_find(FX_MEDIA* m, ULONG dir, const std::string& name, DirEntry* e) {
    // A file is mostly opened right after it is made: try that entry first.
    // No other entry can answer to its name, since making it checked that.
    const FindHint& h = m->fx_media_impl->last_added;
    if (h.valid && h.dir == dir && names_equal(h.name, name) && entry_at(m, dir, h.first_slot, h.slot, name, e))
        return FX_SUCCESS;
    Walk w(m, dir, 0);
    w.lfn.target = &name;
    Found f;
    for (;;) {
        UINT r = w.next(&f, nullptr);
        if (r == FX_NO_MORE_ENTRIES) return FX_NOT_FOUND;
        if (r) return r;
        if (answers_to(f, w.lfn, name)) {
            // Once more with the long name decoded, for the entry's record.
            ULONG from = w.lfn.names(f.d) ? w.lfn.start : f.slot;
            if (!entry_at(m, dir, from, f.slot, name, e)) return FX_FILE_CORRUPT;
            return FX_SUCCESS;
        }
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

namespace {

// The short name made for a long one: its basis and "~N" tail. The smallest N
// whose name is not taken wins; the directory pass marks the taken ones.
class ShortTail {
public:
    explicit ShortTail(const std::string& n) {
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
        base_ = clean(dot == std::string::npos || dot == 0 ? n : n.substr(0, dot), 8);
        std::string ext;
        if (dot != std::string::npos && dot != 0) ext = clean(n.substr(dot + 1), 3);
        if (base_.empty()) base_ = "_";
        if (uint8_t(base_[0]) == hw::fat::kDirDeleted) base_[0] = char(hw::fat::kDirE5Escape);
        std::memset(ext_, ' ', 3);
        std::memcpy(ext_, ext.data(), ext.size());
    }
    // Marks the tail number `d` (a raw 11-byte name) takes, if it is one of ours.
    void see(const uint8_t* d, std::vector<uint8_t>& taken) const {
        if (std::memcmp(d + 8, ext_, 3) != 0) return;
        for (unsigned digits = 1; digits <= kMaxDigits; ++digits) {
            size_t p = std::min(base_.size(), size_t(8 - 1 - digits));
            if (std::memcmp(d, base_.data(), p) != 0 || d[p] != '~' || d[p + 1] == '0') continue;
            ULONG k = 0;
            size_t i = p + 1;
            for (; i < p + 1 + digits && std::isdigit(d[i]); ++i) k = k * 10 + (d[i] - '0');
            if (i < p + 1 + digits) continue;
            for (; i < 8 && d[i] == ' '; ++i) {
            }
            if (i < 8) continue;
            // A free number is at most one past the entries seen: larger ones never matter.
            if (k < kMaxSlots + 2) {
                if (taken.size() <= k) taken.resize(k + 1, 0);
                taken[k] = 1;
            }
            return;
        }
    }
    // The name with the smallest free tail; false when none is left.
    bool make(const std::vector<uint8_t>& taken, uint8_t out[11]) const {
        ULONG k = 1;
        while (k < taken.size() && taken[k]) ++k;
        return with_tail(k, out);
    }
    // The basis and extension, the key of a family of tails.
    std::string family() const { return base_ + std::string(reinterpret_cast<const char*>(ext_), 3); }
    bool with_tail(ULONG k, uint8_t out[11]) const {
        std::string tail = "~" + std::to_string(k);
        if (tail.size() > kMaxDigits + 1) return false;
        std::string b = base_.substr(0, 8 - tail.size()) + tail;
        std::memset(out, ' ', 11);
        std::memcpy(out, b.data(), b.size());
        std::memcpy(out + 8, ext_, 3);
        return true;
    }

private:
    static constexpr unsigned kMaxDigits = 6;
    std::string base_;
    uint8_t ext_[3];
};

}  // namespace

static UINT zero_cluster(FX_MEDIA* m, ULONG c) {
    for (UINT i = 0; i < m->fx_media_sectors_per_cluster; ++i) {
        UINT r = sector_zero(m, cluster_sector(m, c) + i);
        if (r) return r;
    }
    return FX_SUCCESS;
}

// Carries the search for a free run on from `slot` (the end marker or the
// end of the directory), growing a cluster directory if needed.
static UINT free_run_from(FX_MEDIA* m, ULONG dir, ULONG slot, FreeRun* run) {
    for (; !run->found; ++slot) {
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
            // The zeroed cluster and its link reach the card ahead of any
            // entry written into it.
            if ((r = cache_flush(m)) != 0) return r;
            --slot;
            continue;
        }
        if (r) return r;
        uint8_t* d;
        if ((r = sector_get(m, sector, &d)) != 0) return r;
        run->see(slot, d[off] == hw::fat::kDirEnd || d[off] == hw::fat::kDirDeleted);
    }
    return FX_SUCCESS;
}

ULONG entry_cluster(const FX_MEDIA* m, const uint8_t* entry) {
    return bo::get_le16(entry, hw::fat::kDirClusterLow) |
           (m->fx_media_32_bit_FAT ? ULONG(bo::get_le16(entry, hw::fat::kDirClusterHigh)) << 16 : 0);
}

void entry_set_cluster(const FX_MEDIA* m, uint8_t* entry, ULONG cluster) {
    bo::put_le16(entry, hw::fat::kDirClusterHigh, m->fx_media_32_bit_FAT ? uint16_t(cluster >> 16) : 0);
    bo::put_le16(entry, hw::fat::kDirClusterLow, uint16_t(cluster));
}

static std::string upper_text(const std::string& n) {
    std::string u(n);
    for (char& c : u) c = upper(c);
    return u;
}

static std::string raw_text(const uint8_t* s) { return std::string(reinterpret_cast<const char*>(s), 11); }

// Keeps the index true after an entry of `slots` slots went in at `start`:
// only when it went at the end and the end marker follows it.
static void learn(FX_MEDIA* m, ULONG dir, const std::string& key, const uint8_t s[11], ULONG start, ULONG slots) {
    DirIndex& ix = m->fx_media_impl->dir_index;
    if (!ix.valid || ix.dir != dir) return;
    ix.valid = false;
    // Slots passed over to keep a set within a sector stay unused.
    if (start < ix.end_slot) return;
    ULONG sector;
    unsigned off;
    UINT r = dir_slot(m, dir, start + slots, &sector, &off);
    if (r == FX_SUCCESS) {
        uint8_t* d;
        if (sector_get(m, sector, &d) != FX_SUCCESS || d[off] != hw::fat::kDirEnd) return;
    } else if (r != FX_NO_MORE_ENTRIES) {
        return;
    }
    uint8_t entry[kEntry] = {};  // short_text reads the case byte too: none here
    std::memcpy(entry, s, 11);
    ix.names.insert(key);
    ix.names.insert(upper_text(short_text(entry)));
    ix.shorts.insert(raw_text(s));
    ix.end_slot = start + slots;
    ix.valid = true;
}

UINT dir_add(FX_MEDIA* m, ULONG dir, const std::string& name, uint8_t attributes, ULONG first, ULONG size,
             DirEntry* e) {
    if (!valid_long_name(name)) return FX_INVALID_NAME;
    uint8_t s[11];
    bool need_lfn = !fits_short(name, s);
    ULONG lfn_count = need_lfn ? (name.size() + hw::fat::kLfnChars - 1) / hw::fat::kLfnChars : 0;
    ShortTail tail(name);
    FreeRun run{lfn_count + 1};
    DirIndex& ix = m->fx_media_impl->dir_index;
    const std::string key = upper_text(name);
    UINT r;
    ULONG end_slot;
    if (ix.valid && ix.dir == dir) {
        if (ix.names.count(key) || (!need_lfn && ix.shorts.count(raw_text(s)))) return FX_ALREADY_CREATED;
        if (need_lfn) {
            // Every tail below the family's mark is taken; none is ever freed while the index lives.
            ULONG& k = ix.next_tail.try_emplace(tail.family(), 1).first->second;
            for (;; ++k)
                if (!tail.with_tail(k, s))
                    return FX_NO_MORE_SPACE;
                else if (!ix.shorts.count(raw_text(s)))
                    break;
        }
        end_slot = ix.end_slot;
    } else {
        // One pass: a clash with the name, the short names taken and the free
        // run; it also learns the directory for the creates that follow.
        ix = DirIndex{};
        ix.dir = dir;
        auto& taken = m->fx_media_impl->tails_taken;
        taken.clear();
        Walk w(m, dir, 0);
        Found f;
        for (;;) {
            r = w.next(&f, &run);
            if (r == FX_NO_MORE_ENTRIES) break;
            if (r) return r;
            if (answers_to(f, w.lfn, name)) return FX_ALREADY_CREATED;
            if (need_lfn)
                tail.see(f.d, taken);
            else if (std::memcmp(f.d, s, 11) == 0)
                return FX_ALREADY_CREATED;
            if (w.lfn.names(f.d)) ix.names.insert(upper_text(w.lfn.text));
            ix.names.insert(upper_text(short_text(f.d)));
            ix.shorts.insert(raw_text(f.d));
        }
        if (need_lfn && !tail.make(taken, s)) return FX_NO_MORE_SPACE;
        end_slot = w.slot;
        // With free slots among the entries a new one may go there: no index.
        ix.valid = !run.any;
        ix.end_slot = end_slot;
    }
    if ((r = free_run_from(m, dir, end_slot, &run)) != 0) return r;
    ULONG start = run.first;
    // End markers passed over to start the set in a sector of its own would
    // hide it from every reader: they become free slots.
    for (ULONG k = end_slot; k < start; ++k) {
        ULONG sector;
        unsigned off;
        uint8_t* d;
        if ((r = dir_slot(m, dir, k, &sector, &off)) != 0 || (r = sector_get(m, sector, &d)) != 0) return r;
        if (d[off] != hw::fat::kDirEnd) continue;
        d[off] = hw::fat::kDirDeleted;
        sector_dirty(m, sector);
    }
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
    m->fx_media_impl->last_added = FindHint{true, dir, start, start + lfn_count, name};
    learn(m, dir, key, s, start, lfn_count + 1);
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

void dir_forget(FX_MEDIA* m) {
    auto* st = m->fx_media_impl;
    st->dir_cursor = DirCursor{};
    st->last_added = FindHint{};
    st->dir_index.valid = false;
}

UINT dir_remove_in(FX_MEDIA* m, ULONG dir, const DirEntry& e) {
    m->fx_media_impl->dir_index.valid = false;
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
