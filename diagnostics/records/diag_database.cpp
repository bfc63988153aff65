// The DD records: creation from the layout block, geometry, positions,
// values and the communication status words.
#include "diagnostics/records/diag_database.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "diagnostics/records/diag_value_outlets.h"
#include "hw/byteorder.h"
#include "xml/config_layout.h"
#include "xml/log_manager.h"

namespace {

// Kernel, memory or start-up failures.
constexpr unsigned char kLogFailure = 11;

// One block kind's default image, as runs of (count, word).
struct Run {
    // A run covers at most 255 words, as the count is one byte; a longer stretch of one word needs
    // a second run.
    uint8_t n;
    uint16_t w;
};
constexpr uint16_t F = 0xFFFF, Z = 0x0000, S = 0x7F7F;  // no data, zero, no sensor
// The first word of each image equals the number of words after it: the runs of kDD0 add up to 65
// words and it begins with 0x0040, which is 64. Changing a run's count therefore means changing
// the first word, and the total must stay the block's size in kBlockBytes.
const Run kDD0[] = {{1, 0x0040}, {5, F}, {2, Z}, {2, S}, {7, F}, {4, Z}, {1, F}, {1, Z}, {42, F}};
const Run kDD1[] = {{1, 0x0035}, {2, Z}, {1, S}, {3, Z}, {2, F}, {1, Z}, {2, F}, {2, Z}, {6, F}, {1, Z}, {33, F}};
const Run kMLC0[] = {{1, 0x001D}, {20, F}, {2, S}, {5, Z}, {1, F}, {1, Z}};
const Run kMLC1[] = {{1, 0x0020}, {2, Z}, {1, S}, {3, Z}, {2, F}, {1, Z}, {10, F}, {1, Z}, {12, F}};
const Run kMLC2[] = {{1, 0x0006}, {1, Z}, {4, F}, {1, Z}};
const Run kMod0[] = {{1, 0x001F}, {5, F}, {1, Z}, {5, F}, {2, S}, {14, F}, {1, Z}, {3, F}};
const Run kMod1[] = {{1, 0x001E}, {3, Z}, {5, S}, {3, F}, {6, Z}, {13, F}};
const Run kMod2[] = {{1, 0x000B}, {1, Z}, {4, F}, {3, Z}, {1, 0x000B}, {2, F}};

struct Image {
    const Run* runs;
    std::size_t n;
};
// Indexed by block kind, so the order here must follow the kind numbers that also index
// kBlockBytes and DD::block.
const Image kDefaults[CDiagDatabase::kKinds] = {
    {kDD0, std::size(kDD0)},   {kDD1, std::size(kDD1)},   {kMLC0, std::size(kMLC0)}, {kMLC1, std::size(kMLC1)},
    {kMLC2, std::size(kMLC2)}, {kMod0, std::size(kMod0)}, {kMod1, std::size(kMod1)}, {kMod2, std::size(kMod2)},
};

// Expands the runs into big-endian words from p on. Nothing here checks the length: an image
// longer than its block would run into the block stored after it.
void WriteDefault(unsigned char* p, const Image& img) {
    for (std::size_t r = 0; r < img.n; r++)
        for (unsigned i = 0; i < img.runs[r].n; i++, p += 2) bo::put_be16(p, img.runs[r].w);
}

uint16_t Words(int kind) { return uint16_t(CDiagDatabase::kBlockBytes[kind] / 2); }

// How many blocks of a kind a DD has.
unsigned BlocksOf(const CDiagDatabase::DD& d, int kind) {
    // Relies on the kinds being numbered DD blocks first, then MLC blocks, then module blocks; a
    // kind inserted out of that order would get the wrong count.
    return kind <= CDiagDatabase::kDDBlock1 ? 1u : kind <= CDiagDatabase::kMLCBlock2 ? d.mlcCount : d.modCount;
}

// The sums of the default images above: 65 + 54 words are the 238 bytes of a DD, 30 + 33 + 7 words
// the 140 of an MLC, 32 + 31 + 12 words the 150 of a module. CreateDatabase lays the store out
// from kBlockBytes instead, so a resized block must change both.
uint64_t DataBytes(uint32_t mlcs, uint32_t mods) { return 238u + 140ull * mlcs + 150ull * mods; }

}  // namespace

unsigned CDiagDatabase::Faces(const unsigned char* config) {
    unsigned n = bo::get_be16(config, layout::kSignFaceCount);
    return n > unsigned(layout::kMaxFaces) ? unsigned(layout::kMaxFaces) : n;
}

// The cap keeps every position below it inside the layout's entry table, which PositionGeometry
// and Entry index without a check of their own.
unsigned CDiagDatabase::DDsPerFace(const unsigned char* config) {
    unsigned n = bo::get_be16(config, layout::kSignDdCount);
    return n > unsigned(layout::kMaxDds) ? unsigned(layout::kMaxDds) : n;
}

CDiagDatabase::Geometry CDiagDatabase::PositionGeometry(const unsigned char* config, unsigned position,
                                                        unsigned short moduleWidth, unsigned short moduleHeight) {
    const unsigned char* e = config + layout::kSignDdEntries + position * layout::kSignDdEntrySize;
    Geometry g;
    // Only columns and rows with a nonzero size count, so the MLC grid is the nonzero columns
    // times the nonzero rows.
    for (int c = 0; c < layout::kMaxMlcCols; c++)
        g.mlcsWide += bo::get_be16(e, unsigned(layout::kDdColWidths + 2 * c)) != 0;
    for (int r = 0; r < layout::kMaxMlcRows; r++) g.mlcsHigh += e[layout::kDdRowHeights + r] != 0;
    uint32_t h = bo::get_be16(e, layout::kDdHeight), w = bo::get_be16(e, layout::kDdWidth);
    // Rounded up, so a partly covered module still gets its records: a width of 100 with modules
    // 16 wide gives (100 + 15) / 16 = 7. A module size of zero gives no modules instead of a
    // division by zero.
    uint32_t wide = moduleWidth ? (w + moduleWidth - 1) / moduleWidth : 0;
    uint32_t high = moduleHeight ? (h + moduleHeight - 1) / moduleHeight : 0;
    g.mlcCount = uint16_t(g.mlcsWide * g.mlcsHigh);
    if (wide * high > 0xFFFF) {
        // Not addressable by a 16-bit module index: the DD gets no module blocks.
        wide = high = 0;
    }
    g.modsWide = uint16_t(wide);
    g.modsHigh = uint16_t(high);
    g.modCount = uint16_t(wide * high);
    return g;
}

// Sums the block bytes over one face's positions, then multiplies by the faces, because each face
// repeats the same positions with the same geometry.
uint64_t CDiagDatabase::StorageNeeded(const unsigned char* config, unsigned short moduleWidth,
                                      unsigned short moduleHeight) {
    if (!config) return 0;
    unsigned per = DDsPerFace(config);
    uint64_t total = 0;
    for (unsigned p = 0; p < per; p++) {
        Geometry g = PositionGeometry(config, p, moduleWidth, moduleHeight);
        total += DataBytes(g.mlcCount, g.modCount);
    }
    return total * Faces(config);
}

// Rebuilds all records from a layout block, or empties the database when config is null. A layout
// that is too large is refused before anything is cleared. The result is 0 on each path, so a
// caller learns nothing from it about a refusal or a lack of memory.
int CDiagDatabase::CreateDatabase(const unsigned char* config, unsigned short moduleWidth,
                                  unsigned short moduleHeight) {
    if (config && !LayoutFits(config, moduleWidth, moduleHeight)) {
        // The layout the records were built from stays, and so do they.
        char line[kLogTextMax + 1];
        std::snprintf(line, sizeof line, "Diagnostics database refused: layout needs %llu bytes (at most %lu)",
                      (unsigned long long)FileBytesNeeded(config, moduleWidth, moduleHeight),
                      (unsigned long)kMaxFileBytes);
        LogEntry(kLogFailure, line);
        CreateMutex();
        return 0;
    }
    m_moduleWidth = moduleWidth;
    m_moduleHeight = moduleHeight;
    m_ddCount = 0;
    m_dds.clear();
    m_store.clear();
    if (config) {
        unsigned per = DDsPerFace(config), faces = Faces(config);
        // Built in locals and swapped in only when each allocation has succeeded, so a failure
        // part-way never leaves half-filled records in the members.
        std::vector<DD> dds;
        std::vector<unsigned char> store;
        try {
            // The block is copied because Entry reads row heights and column widths from it long
            // after this call; config must have kSignBlockSize readable bytes.
            m_config.assign(config, config + layout::kSignBlockSize);
            dds.resize(std::size_t(per) * faces);
            uint64_t at = 0;
            for (unsigned f = 0; f < faces; f++) {
                for (unsigned p = 0; p < per; p++) {
                    // Records run face by face: with 4 DDs per face, record 6 is position 2 of
                    // face 1. Entry undoes this with dd % per.
                    DD& d = dds[f * per + p];
                    d.address[0] = uint8_t(p);
                    d.address[1] = uint8_t(f);
                    Geometry g = PositionGeometry(config, p, moduleWidth, moduleHeight);
                    d.mlcsHigh = g.mlcsHigh, d.mlcsWide = g.mlcsWide, d.modsHigh = g.modsHigh;
                    d.modsWide = g.modsWide, d.mlcCount = g.mlcCount, d.modCount = g.modCount;
                    // Within a DD, all blocks of one kind lie together, then those of the next
                    // kind. For a first DD with 2 MLCs and 4 modules, the two DD blocks start at 0
                    // and 130, the MLC kinds at 238, 358 and 490, the module kinds at 518, 774 and
                    // 1022, and the next DD at 1118.
                    for (int k = 0; k < kKinds; k++) {
                        d.block[k] = uint32_t(at);
                        at += uint64_t(kBlockBytes[k]) * BlocksOf(d, k);
                    }
                }
            }
            store.resize(std::size_t(at));
            m_dds.swap(dds);
            m_store.swap(store);
            m_ddCount = uint16_t(m_dds.size());
        } catch (const std::bad_alloc&) {
            // The database stays empty: no reader walks missing records.
            m_dds.clear();
            m_store.clear();
            m_ddCount = 0;
        }
    }
    // Needed after each rebuild, since resize leaves the store all zero; with no records it does
    // nothing.
    LoadDefaults();
    CreateMutex();
    return 0;
}

// Without a board outlet the entry is dropped.
void CDiagDatabase::LogEntry(uint8_t type, const char* text) {
    if (CDiagValueOutlets* board = BoardDiagValueOutlets()) board->Log(type, text);
}

// Creates the mutex once, however often the database is rebuilt. If the kernel refuses, created
// stays false and the next CreateDatabase tries again.
void CDiagDatabase::CreateMutex() {
    if (!m_mutex.created)
        m_mutex.created = tx_mutex_create(&m_mutex.cb, const_cast<CHAR*>("DIAG_MUTEX"), TX_NO_INHERIT) == TX_SUCCESS;
}

// The size of the database as a file: 2 bytes, one directory entry per DD, then the block data.
// Without a layout only the 2 bytes remain.
uint64_t CDiagDatabase::FileBytesNeeded(const unsigned char* config, unsigned short moduleWidth,
                                        unsigned short moduleHeight) {
    if (!config) return 2;
    uint64_t dds = uint64_t(DDsPerFace(config)) * Faces(config);
    return 2 + kDirectoryEntry * dds + StorageNeeded(config, moduleWidth, moduleHeight);
}

bool CDiagDatabase::LayoutFits(const unsigned char* config, unsigned short moduleWidth, unsigned short moduleHeight) {
    return FileBytesNeeded(config, moduleWidth, moduleHeight) <= kMaxFileBytes;
}

// Resets the block data alone; addresses, geometry and communication status in the DD records keep
// their values.
void CDiagDatabase::LoadDefaults() {
    for (const DD& d : m_dds)
        for (int k = 0; k < kKinds; k++)
            for (unsigned i = 0; i < BlocksOf(d, k); i++)
                WriteDefault(&m_store[d.block[k] + i * kBlockBytes[k]], kDefaults[k]);
}

bool CDiagDatabase::Lock(ULONG wait) {
    // Before the kernel runs, or in a copy, there is no one to exclude.
    if (!m_mutex.created) return true;
    // A ThreadX mutex may be taken again by the thread that owns it, but each successful Lock
    // needs its own Unlock. False means the mutex was not obtained within wait, and Unlock must
    // then not be called.
    return tx_mutex_get(&m_mutex.cb, wait) == TX_SUCCESS;
}

void CDiagDatabase::Unlock() {
    if (m_mutex.created) tx_mutex_put(&m_mutex.cb);
}

// The layout entry behind a record, shared by the same position on every face. The divisor cannot
// be zero: m_ddCount is per times faces, so a dd that passes the first test implies a nonzero per.
const unsigned char* CDiagDatabase::Entry(unsigned short dd) const {
    if (dd >= m_ddCount || m_config.empty()) return nullptr;
    unsigned per = DDsPerFace(m_config.data());
    return m_config.data() + layout::kSignDdEntries + (dd % per) * layout::kSignDdEntrySize;
}

// Any of the outputs may be null; for a dd out of range they are left untouched.
int CDiagDatabase::GetDDAddress(unsigned short dd, unsigned char* a, unsigned char* b, unsigned char* c) const {
    if (dd >= m_ddCount) return 0;
    const DD& d = m_dds[dd];
    if (a) *a = d.address[0];
    if (b) *b = d.address[1];
    if (c) *c = d.address[2];
    return 1;
}

unsigned short CDiagDatabase::GetNumMLCs(unsigned short dd) const { return dd < m_ddCount ? m_dds[dd].mlcCount : 0; }
unsigned short CDiagDatabase::GetNumMods(unsigned short dd) const { return dd < m_ddCount ? m_dds[dd].modCount : 0; }
unsigned short CDiagDatabase::GetMLCsWide(unsigned short dd) const { return dd < m_ddCount ? m_dds[dd].mlcsWide : 0; }
unsigned short CDiagDatabase::GetMLCsHigh(unsigned short dd) const { return dd < m_ddCount ? m_dds[dd].mlcsHigh : 0; }
unsigned short CDiagDatabase::GetModsWide(unsigned short dd) const { return dd < m_ddCount ? m_dds[dd].modsWide : 0; }
unsigned short CDiagDatabase::GetModsHigh(unsigned short dd) const { return dd < m_ddCount ? m_dds[dd].modsHigh : 0; }

// The MLC's top edge: the heights of the MLC rows above it, added up. With 3 MLCs per row, MLC 7
// is in row 2, so rows of height 64 give 128. The loop's cap matters because GetDataBaseMemory
// passes its index on before checking it.
unsigned short CDiagDatabase::GetMLCRow(unsigned short dd, unsigned short mlc) const {
    const unsigned char* e = Entry(dd);
    unsigned wide = GetMLCsWide(dd);
    if (!e || !wide) return 0;
    unsigned rows = mlc / wide, sum = 0;
    for (unsigned r = 0; r < rows && r < unsigned(layout::kMaxMlcRows); r++) sum += e[layout::kDdRowHeights + r];
    return uint16_t(sum);
}

unsigned short CDiagDatabase::GetMLCCol(unsigned short dd, unsigned short mlc) const {
    const unsigned char* e = Entry(dd);
    unsigned wide = GetMLCsWide(dd);
    if (!e || !wide) return 0;
    unsigned cols = mlc % wide, sum = 0;
    // Needs no cap, unlike the rows: cols is a remainder of wide, and wide never exceeds
    // kMaxMlcCols.
    for (unsigned c = 0; c < cols; c++) sum += bo::get_be16(e, unsigned(layout::kDdColWidths + 2 * c));
    return uint16_t(sum);
}

unsigned short CDiagDatabase::GetNumSCOutputs(unsigned short dd, unsigned short mlcRow) const {
    const unsigned char* e = Entry(dd);
    if (!e || !m_moduleHeight || mlcRow >= layout::kMaxMlcRows) return 0;
    // Counts whole modules only: a row 40 high with modules 16 high gives 2.
    return uint16_t(e[layout::kDdRowHeights + mlcRow] / m_moduleHeight);
}

unsigned short CDiagDatabase::GetNumSCMods(unsigned short dd, unsigned short mlcColumn) const {
    const unsigned char* e = Entry(dd);
    if (!e || !m_moduleWidth || mlcColumn >= layout::kMaxMlcCols) return 0;
    return uint16_t(bo::get_be16(e, unsigned(layout::kDdColWidths + 2 * mlcColumn)) / m_moduleWidth);
}

// Turns a module's place within one MLC into its index in the DD, counted row by row across the
// full width. With MLCs 4 modules high and 3 wide in a DD 6 modules wide, module row 2, column 0
// of MLC row 1, column 1 is row 6, column 3, so index 6 x 6 + 3 = 39. The result is not checked
// against the module count; GetDataBaseMemory does that.
unsigned short CDiagDatabase::GetModDevAddrFromArvnk(unsigned short dd, unsigned short mlcRow, unsigned short mlcColumn,
                                                     unsigned short moduleRow, unsigned short moduleColumn) const {
    uint32_t rows = moduleRow, cols = moduleColumn;
    for (unsigned r = 0; r < mlcRow && r < unsigned(layout::kMaxMlcRows); r++) rows += GetNumSCOutputs(dd, uint16_t(r));
    for (unsigned c = 0; c < mlcColumn && c < unsigned(layout::kMaxMlcCols); c++) cols += GetNumSCMods(dd, uint16_t(c));
    return uint16_t(rows * GetModsWide(dd) + cols);
}

// Finds a word in the store. The pointer goes straight into m_store and is good only until the
// next CreateDatabase, so hold Lock while using it, as GetDataBaseValue does. Any output may be
// null. Row, column and count are filled even when the block or index is bad and null is returned.
unsigned char* CDiagDatabase::GetDataBaseMemory(unsigned short dd, unsigned short index, unsigned char level,
                                                unsigned char block, unsigned short offset, unsigned short* row,
                                                unsigned short* column, unsigned short* count, unsigned short* size) {
    if (dd >= m_ddCount || level > kLevelModule) return nullptr;
    const DD& d = m_dds[dd];
    int kind = -1;
    unsigned n = 1, i = 0;
    uint16_t r = 0, c = 0, cnt = 1;
    if (level == kLevelDD) {
        if (block <= 1) kind = kDDBlock0 + block;
    } else if (level == kLevelMLC) {
        n = d.mlcCount;
        // The MLCs from this one to the end of the DD: 6 MLCs and index 4 give 2.
        cnt = n ? uint16_t(n - index % n) : 0;
        r = GetMLCRow(dd, index);
        c = GetMLCCol(dd, index);
        if (block <= 2 && index < n) kind = kMLCBlock0 + block;
        i = index;
    } else {
        n = d.modCount;
        unsigned wide = d.modsWide;
        // For modules the count stops at the end of the row: with 10 per row, index 13 gives 7,
        // and it lies in the second row, fourth column.
        cnt = wide ? uint16_t(wide - index % wide) : 0;
        r = wide ? uint16_t(index / wide * m_moduleHeight) : 0;
        c = wide ? uint16_t(index % wide * m_moduleWidth) : 0;
        if (block <= 2 && index < n) kind = kModBlock0 + block;
        i = index;
    }
    if (row) *row = r;
    if (column) *column = c;
    if (count) *count = cnt;
    if (kind < 0) return nullptr;
    // Set before the offset is checked, so a caller can learn a block's length even with an offset
    // past its end.
    if (size) *size = Words(kind);
    if (offset >= Words(kind)) return nullptr;
    return &m_store[d.block[kind] + i * kBlockBytes[kind] + 2u * offset];
}

// Zero marks a type that cannot be read; GetDataBaseValue and CopyValue both refuse on it.
std::size_t CDiagDatabase::ValueBytes(unsigned char type) {
    switch (type) {
        case 8: return 8;
        case 9: return 1;
        case 10: return 2;
        case 12: return 4;
        default: return 0;
    }
}

// Copies the bytes in the store's big-endian order, without converting them to the processor's.
// `words` is what is left of the block from p on, so a value that would run into the next block is
// refused. Type 9 takes the first byte of its word, the high one.
bool CDiagDatabase::CopyValue(const unsigned char* p, unsigned words, unsigned char type, unsigned char* out) {
    std::size_t bytes = ValueBytes(type);
    // The words the value spans: the six bytes of type 8 are three.
    unsigned span = type == 8 ? 3 : type == 12 ? 2 : 1;
    if (!p || !bytes || span > words) return false;
    if (type == 8) {
        // The six stored bytes become eight with two leading zeros, which keeps the big-endian
        // value unchanged.
        out[0] = out[1] = 0;
        std::memcpy(out + 2, p, 6);
    } else {
        std::memcpy(out, p, bytes);
    }
    return true;
}

int CDiagDatabase::GetDataBaseValue(unsigned short dd, unsigned short index, unsigned char level, unsigned char block,
                                    unsigned short offset, unsigned char type, unsigned char* status,
                                    unsigned char* out) {
    if (!out || level > kLevelModule || !ValueBytes(type)) return 0;
    if (!Lock()) return 0;
    unsigned short blockWords = 0;
    unsigned char* p = GetDataBaseMemory(dd, index, level, block, offset, nullptr, nullptr, nullptr, &blockWords);
    // The subtraction cannot wrap: a non-null p means offset is below blockWords. At offset 63 of
    // a 65-word block two words remain, enough for type 12 but not for type 8.
    bool copied = p && CopyValue(p, unsigned(blockWords) - offset, type, out);
    // Cleared only on success; after a failure the caller's status byte still holds what it held
    // before.
    if (copied && status) *status = 0;
    Unlock();
    return copied ? 1 : 0;
}

int CDiagDatabase::GetCommErr(unsigned short dd, unsigned long* count, unsigned char* answered,
                              unsigned char* allRead) const {
    if (dd >= m_ddCount) return 0;
    uint32_t s = m_dds[dd].status;
    if (count) *count = s & kFailMask;
    if (answered) *answered = (s & kAnswered) ? 1 : 0;
    if (allRead) *allRead = (s & kAllRead) ? 1 : 0;
    return 1;
}

// Counts the DDs whose answered flag is clear, whatever their failure counts say.
int CDiagDatabase::GetCommErr() const {
    int n = 0;
    for (const DD& d : m_dds) n += (d.status & kAnswered) == 0;
    return n;
}

void CDiagDatabase::SetCommErr(unsigned short dd, bool answered, bool allRead) {
    if (dd >= m_ddCount) return;
    uint32_t& s = m_dds[dd].status;
    // A full success sets both flags and keeps the failure count, so the count is a running total
    // and not a run of consecutive failures.
    if (answered && allRead) {
        s |= kAnswered | kAllRead;
        return;
    }
    // A count that has reached kFailMask goes back to 0, so it never spills into the flag bits.
    uint32_t count = ((s & kFailMask) + 1) & kFailMask;
    // Assigned, not or-ed, so flags from an earlier success do not outlive a failed or partial
    // poll.
    s = count | (answered ? kAnswered : 0) | (allRead ? kAllRead : 0);
}
