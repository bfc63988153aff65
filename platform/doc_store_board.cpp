// The documents' files, buffers, card and clock on the board: flash through
// the boot monitor, the card through the SD file service's FAT media, the
// shared work buffers and the clock in g_Peripheral.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hw/monitor.h"
#include "hw/tfs_header.h"
#include "peripherals/peripheral.h"
#include "platform/buffers.h"
#include "platform/monitor.h"
#include "platform/sd/card_replace.h"
#include "platform/sd/file_system_sd.h"
#include "platform/system_manager.h"
#include "xml/doc_store.h"

namespace docstore {

constexpr int kFlashChangeClient = 2;

// CardReadWhole hands the file system's status codes out as plain ints, so the documents' success
// value has to equal FX_SUCCESS.
static_assert(kCardStatusOk == FX_SUCCESS);
// FlashStat and FlashNext pass the header's flag bits on untranslated, so both sets of constants
// must have the same values.
static_assert(kFlashFlagBrief == tfs::kFlagBrief && kFlashFlagExec == tfs::kFlagExec &&
              kFlashFlagVolatile == tfs::kFlagVolatile && kFlashFlagProtect == tfs::kFlagProtect);

// Parsing, writing and converting use shared buffers 1, 2 and 3; a buffer taken with one of these
// Gets goes back through the Put of the same name.
unsigned char* GetParseBuffer() { return GetBuffer1(); }
unsigned char* GetWriteBuffer() { return GetBuffer2(); }
void PutParseBuffer() { PutBuffer1(); }
void PutWriteBuffer() { PutBuffer2(); }
unsigned char* GetConvertBuffer() { return GetBuffer3(); }
void PutConvertBuffer() { PutBuffer3(); }
// Users of the convert buffer go by kConvertBufferSize, so it must match the real size of buffer
// 3.
static_assert(kConvertBufferSize == kBuffer3Size);

bool IsCardReady() { return g_SystemManager.IsCardReady(); }

// The size comes from the opened file, so a file that does not open has none. With a null size
// this is a plain test for existence.
bool CardSize(const char* name, std::size_t* size) {
    if (!IsCardReady()) return false;
    FX_FILE f{};
    if (fx_file_open(g_FileSystem_SD.Media(), &f, name, FX_OPEN_FOR_READ) != FX_SUCCESS) return false;
    if (size) *size = f.fx_file_size;
    fx_file_close(&f);
    return true;
}

long CardRead(const char* name, std::size_t offset, void* buf, std::size_t len) {
    if (!IsCardReady()) return -1;
    FX_FILE f{};
    if (fx_file_open(g_FileSystem_SD.Media(), &f, name, FX_OPEN_FOR_READ) != FX_SUCCESS) return -1;
    ULONG got = 0;
    // An offset at or past the end reads as 0 bytes, apart from the -1 for no card or no file.
    // Near the end the count is short: 20 bytes asked for at offset 90 of a 100-byte file return
    // 10.
    if (offset >= f.fx_file_size) {
        fx_file_close(&f);
        return 0;
    }
    if (fx_file_seek(&f, ULONG(offset)) == FX_SUCCESS) fx_file_read(&f, buf, ULONG(len), &got);
    fx_file_close(&f);
    return long(got);
}

// Overwrites in place and never shortens the file: bytes beyond offset + len stay as they were.
// CardReplace is the call for new content as a whole.
bool CardWrite(const char* name, std::size_t offset, const void* data, std::size_t len) {
    if (!IsCardReady()) return false;
    FX_MEDIA* media = g_FileSystem_SD.Media();
    UINT st = fx_file_create(media, name);
    // An existing file is the normal case for a write at an offset, so only other errors stop
    // here.
    if (st != FX_SUCCESS && st != FX_ALREADY_CREATED) return false;
    FX_FILE f{};
    if (fx_file_open(media, &f, name, FX_OPEN_FOR_WRITE) != FX_SUCCESS) return false;
    bool ok = true;
    if (offset > f.fx_file_size) {
        // Grow with zeros up to the offset.
        static const unsigned char zeros[512] = {};
        ok = fx_file_seek(&f, f.fx_file_size) == FX_SUCCESS;
        for (std::size_t at = f.fx_file_size; ok && at < offset;) {
            // Fills in blocks of at most 512 bytes: a gap of 1300 goes out as 512, 512 and 276.
            // The last block ends exactly at offset, so the data follows without another seek.
            std::size_t n = offset - at < sizeof zeros ? offset - at : sizeof zeros;
            ok = fx_file_write(&f, zeros, ULONG(n)) == FX_SUCCESS;
            at += n;
        }
    } else {
        ok = fx_file_seek(&f, ULONG(offset)) == FX_SUCCESS;
    }
    if (ok && len) ok = fx_file_write(&f, data, ULONG(len)) == FX_SUCCESS;
    // The call stands before "&& ok" so that the file is closed, and below the media flushed, even
    // after a failed write; one failure anywhere still makes the result false.
    ok = fx_file_close(&f) == FX_SUCCESS && ok;
    ok = fx_media_flush(media) == FX_SUCCESS && ok;
    return ok;
}

bool CardDelete(const char* name) {
    if (!IsCardReady()) return false;
    bool ok = fx_file_delete(g_FileSystem_SD.Media(), name) == FX_SUCCESS;
    // Flushes whether or not the delete worked; the result speaks for the delete alone.
    fx_media_flush(g_FileSystem_SD.Media());
    return ok;
}

bool CardReplace(const char* name, const void* data, std::size_t len) {
    if (!IsCardReady()) return false;
    return card_replace::Replace(g_FileSystem_SD.Media(), name, static_cast<const uint8_t*>(data), len) == FX_SUCCESS;
}

// Leaves the card-ready test to the caller, as do CardOpenCheck, CardReadWhole, CardUnlink and
// CardCreate. The name is compared with bare entry names of the current directory, so one with a
// path in it finds nothing.
bool CardStat(const char* name, CardEntry* out) {
    FX_MEDIA* media = g_FileSystem_SD.Media();
    CHAR found[FX_MAX_LONG_NAME_LEN];
    UINT attr, y, mo, d, h, mi, sec;
    ULONG size;
    UINT st = fx_directory_first_full_entry_find(media, found, &attr, &size, &y, &mo, &d, &h, &mi, &sec);
    while (st == FX_SUCCESS) {
        // FAT names ignore case, hence strcasecmp. Directories and volume labels are passed over
        // even when their name matches.
        if (!(attr & (FX_DIRECTORY | FX_VOLUME)) && strcasecmp(found, name) == 0) {
            *out = CardEntry{};
            std::snprintf(out->name, sizeof out->name, "%s", found);
            out->size = std::uint32_t(size);
            out->year = int(y), out->month = int(mo), out->day = int(d);
            out->hour = int(h), out->minute = int(mi), out->second = int(sec);
            return true;
        }
        st = fx_directory_next_full_entry_find(media, found, &attr, &size, &y, &mo, &d, &h, &mi, &sec);
    }
    return false;
}

// Opens and closes the file without reading data, to tell a damaged directory entry or cluster
// chain (kCorrupt) from other failures such as a missing file.
CardOpen CardOpenCheck(const char* name) {
    FX_FILE f{};
    UINT st = fx_file_open(g_FileSystem_SD.Media(), &f, name, FX_OPEN_FOR_READ);
    if (st == FX_SUCCESS) {
        fx_file_close(&f);
        return CardOpen::kOpens;
    }
    return st == FX_FILE_CORRUPT ? CardOpen::kCorrupt : CardOpen::kFails;
}

// Keeps the status of each step apart for the caller. When the open fails, the read and close
// fields keep their initial values; a file shorter than len shows in got.
CardReadStatus CardReadWhole(const char* name, void* buf, std::size_t len) {
    CardReadStatus out;
    FX_FILE f{};
    out.open = int(fx_file_open(g_FileSystem_SD.Media(), &f, name, FX_OPEN_FOR_READ));
    if (out.open != FX_SUCCESS) return out;
    ULONG got = 0;
    out.read = int(fx_file_read(&f, buf, ULONG(len), &got));
    out.got = got;
    out.close = int(fx_file_close(&f));
    return out;
}

// Unlike CardDelete this does not flush the media; CardFlush can do that afterwards.
bool CardUnlink(const char* name) { return fx_file_delete(g_FileSystem_SD.Media(), name) == FX_SUCCESS; }

bool CardCreate(const char* name, const void* data, std::size_t len, const CardTime& when) {
    FX_MEDIA* media = g_FileSystem_SD.Media();
    FX_FILE probe{};
    const UINT there = fx_file_open(media, &probe, name, FX_OPEN_FOR_READ);
    if (there == FX_SUCCESS) fx_file_close(&probe);
    // Only a definite "not found" goes on. A file that exists but fails to open, for example as
    // corrupt, also ends here and is not replaced.
    if (there != FX_NOT_FOUND) return false;
    // Written under a scratch name and renamed once whole: a cut in the
    // middle leaves no partial copy under the name, which would win over
    // flash's at the next start. A failure leaves no scratch behind.
    const card_replace::Stamp stamp{UINT(when.year), UINT(when.month),  UINT(when.day),
                                    UINT(when.hour), UINT(when.minute), UINT(when.second)};
    return card_replace::Replace(media, name, static_cast<const uint8_t*>(data), len, &stamp) == FX_SUCCESS;
}

void CardFlush() {
    if (g_SystemManager.CardReadyFlag()) fx_media_flush(g_FileSystem_SD.Media());
}

bool CardSpace(std::uint64_t* total, std::uint64_t* free) {
    if (!IsCardReady()) return false;
    FX_MEDIA* media = g_FileSystem_SD.Media();
    ULONG avail = 0;
    if (fx_media_space_available(media, &avail) != FX_SUCCESS) return false;
    // Widened before multiplying: 8388608 sectors of 512 bytes are already 4 GiB, one more than 32
    // bits can hold.
    if (total) *total = std::uint64_t(media->fx_media_total_sectors) * 512u;
    if (free) *free = avail;
    return true;
}

// Walks the directory from its start on each call, and index counts from 0 over files and
// subdirectories only. A caller listing by rising index must expect entries to shift if the
// directory changes between calls.
bool CardDirEntry(const char* directory, int index, CardEntry* out) {
    if (!IsCardReady() || index < 0) return false;
    FX_MEDIA* media = g_FileSystem_SD.Media();
    FX_LOCAL_PATH path{};
    std::string dir = std::string("/") + (directory ? directory : "");
    // The local path belongs to the calling thread, so the search does not disturb the directory
    // other threads work in. A null or empty directory name means the root.
    if (fx_directory_local_path_set(media, &path, dir.c_str()) != FX_SUCCESS) return false;
    CHAR name[FX_MAX_LONG_NAME_LEN];
    UINT attr, y, mo, d, h, mi, sec;
    ULONG size;
    bool found = false;
    UINT st = fx_directory_first_full_entry_find(media, name, &attr, &size, &y, &mo, &d, &h, &mi, &sec);
    for (int i = 0; st == FX_SUCCESS;) {
        bool dots = std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
        if (!dots && !(attr & FX_VOLUME)) {
            if (i == index) {
                *out = CardEntry{};
                std::snprintf(out->name, sizeof out->name, "%s", name);
                out->directory = (attr & FX_DIRECTORY) != 0;
                out->size = std::uint32_t(size);
                out->year = int(y), out->month = int(mo), out->day = int(d);
                out->hour = int(h), out->minute = int(mi), out->second = int(sec);
                found = true;
                // Leaves the loop and not the function, because the local path must be cleared
                // first: it refers to the path variable on this stack frame.
                break;
            }
            i++;
        }
        st = fx_directory_next_full_entry_find(media, name, &attr, &size, &y, &mo, &d, &h, &mi, &sec);
    }
    fx_directory_local_path_clear(media);
    return found;
}

bool FlashSpace(FlashSpaceInfo* info) {
    if (!info) return false;
    // The documents' figures are the monitor's change client 2.
    info->changed = mon_tfschange(kFlashChangeClient) != 0;
    info->free = std::uint64_t(mon_tfsctrl(mon::kCtrlFree, 0, 0));
    info->dead = std::uint64_t(mon_tfsctrl(mon::kCtrlDead, 0, 0));
    info->volatileFree = std::uint64_t(mon_tfsctrl(mon::kCtrlVolFree, 0, 0));
    return true;
}

bool FlashNext(int index, FlashEntry* out) {
    tfshdr* h = nullptr;
    // A null header starts the monitor's list, so index 0 takes one step and index 2 takes three.
    // Running out of files on the way returns false with out untouched.
    for (int i = 0; i <= index; i++) {
        h = mon_tfsnext(h);
        if (!h) return false;
    }
    *out = FlashEntry{};
    // Never past the header's name field, whatever it holds.
    std::snprintf(out->name, sizeof out->name, "%.*s", int(tfs::kNameBytes - 1), tfs::name(h));
    out->size = tfs::size(h);
    out->flags = tfs::flags(h);
    out->modified = tfs::mod_time(h);
    return true;
}

int BoardTemperature() {
    monLock();
    int t = mon_gettemp();
    monUnlock();
    return t;
}

const char* MonitorVersion() {
    monLock();
    const char* v = mon_qnvversion();
    monUnlock();
    return v;
}

bool FlashStat(const char* name, FlashInfo* info) {
    tfshdr* h = mon_tfsstat(name);
    if (!h) return false;
    if (info) {
        info->size = tfs::size(h);
        // content is the length after unpacking, the room FlashRead needs; size is the header's
        // own figure. stored points at the data in place, with no copy made.
        info->content = tfs::unpacked_size(h);
        info->modified = tfs::mod_time(h);
        info->flags = tfs::flags(h);
        info->stored = tfs::data(h);
    }
    return true;
}

long FlashRead(const char* name, void* buf, std::size_t cap) {
    tfshdr* h = mon_tfsstat(name);
    if (!h) return -1;
    // Checked first so that a buffer too small for the unpacked file gives -2 without starting a
    // read. The monitor's own "too big" maps to the same -2, and its other errors to -1.
    if (tfs::unpacked_size(h) > cap) return -2;
    int n = mon_tfsopen(name, long(cap), static_cast<unsigned char*>(buf));
    if (n == mon::kTfsTooBig) return -2;
    return n < 0 ? -1 : long(n);
}

int FlashAdd(const char* name, const char* flags, const void* data, std::size_t size) {
    return mon_tfsadd(name, nullptr, flags, static_cast<const unsigned char*>(data), int(size));
}

int FlashAddDated(const char* name, const char* flags, const void* data, std::size_t size, std::uint32_t modified) {
    // Held from setting the stamp until the add is done, so that no other holder of the lock can
    // add a file in between and take this date.
    monLock();
    g_ExternalTimeStamp = modified;  // the monitor's time source hands it out once
    int st = FlashAdd(name, flags, data, size);
    monUnlock();
    // A failed add may not have taken it: the next add must not.
    if (st != mon::kTfsOk) g_ExternalTimeStamp = 0;
    return st;
}

int FlashAppend(const char* name, const void* data, std::size_t size) {
    // Offset -1 asks the monitor to append to the file's present end.
    return mon_tfsipmod(name, static_cast<const unsigned char*>(data), -1, int(size));
}

int FlashDelete(const char* name) { return mon_tfsunlink(name) == 0 ? 0 : -1; }

const char* GetEnv(const char* name) {
    monLock();
    // The lock covers the lookup only. The pointer is handed on as the monitor gave it, not as a
    // copy.
    const char* v = mon_getenv(name);
    monUnlock();
    return v;
}

int SetEnv(const char* name, const char* value) {
    monLock();
    int st = mon_setenv(name, value);
    monUnlock();
    return st;
}

std::uint32_t LocalSeconds() {
    CClock& clock = g_Peripheral.Clock();
    // Adds back the offset GetGMTime took off, giving local standard seconds without a daylight
    // hour. The unsigned 32-bit result lasts until 2106.
    return std::uint32_t(clock.GetGMTime(false) + int64_t(clock.GetTimeZoneOffset()) * 60);
}

}  // namespace docstore
