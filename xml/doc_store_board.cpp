// The documents' files, buffers, card and clock on the board: flash through
// the boot monitor, the card through the system manager's FAT media, the
// shared work buffers and the clock in g_Peripheral.
#include <cstring>

#include "peripherals/peripheral.h"
#include "platform/buffers.h"
#include "platform/file_system_sd.h"
#include "platform/monitor.h"
#include "platform/monitor_codes.h"
#include "platform/system_manager.h"
#include "platform/tfs_header.h"
#include "xml/doc_store.h"

namespace docstore {

unsigned char* GetParseBuffer() { return GetBuffer1(); }
unsigned char* GetWriteBuffer() { return GetBuffer2(); }
void PutParseBuffer() { PutBuffer1(); }
void PutWriteBuffer() { PutBuffer2(); }

bool IsCardReady() { return g_SystemManager.IsCardReady(); }

// The size comes from opening the file, so a file that cannot be opened counts as missing. Callers
// that only want to know whether it exists pass a null size.
bool CardSize(const char* name, std::size_t* size) {
    if (!IsCardReady()) return false;
    FX_FILE f{};
    if (fx_file_open(g_FileSystem_SD.Media(), &f, name, FX_OPEN_FOR_READ) != FX_SUCCESS) return false;
    if (size) *size = f.fx_file_size;
    fx_file_close(&f);
    return true;
}

// Returns -1 when the card is not ready or the file does not open, and 0 for an offset at or past
// the end. got starts at 0, so a failed seek also gives 0.
long CardRead(const char* name, std::size_t offset, void* buf, std::size_t len) {
    if (!IsCardReady()) return -1;
    FX_FILE f{};
    if (fx_file_open(g_FileSystem_SD.Media(), &f, name, FX_OPEN_FOR_READ) != FX_SUCCESS) return -1;
    ULONG got = 0;
    if (offset >= f.fx_file_size) {
        fx_file_close(&f);
        return 0;
    }
    if (fx_file_seek(&f, ULONG(offset)) == FX_SUCCESS) fx_file_read(&f, buf, ULONG(len), &got);
    fx_file_close(&f);
    return long(got);
}

bool CardWrite(const char* name, std::size_t offset, const void* data, std::size_t len) {
    if (!IsCardReady()) return false;
    FX_MEDIA* media = g_FileSystem_SD.Media();
    // An existing file is the normal case for an update, so FX_ALREADY_CREATED is accepted and the
    // old content stays.
    UINT st = fx_file_create(media, name);
    if (st != FX_SUCCESS && st != FX_ALREADY_CREATED) return false;
    FX_FILE f{};
    if (fx_file_open(media, &f, name, FX_OPEN_FOR_WRITE) != FX_SUCCESS) return false;
    bool ok = true;
    if (offset > f.fx_file_size) {
        // Grow with zeros up to the offset.
        static const unsigned char zeros[512] = {};
        ok = fx_file_seek(&f, f.fx_file_size) == FX_SUCCESS;
        // A seek does not lengthen a file, so the gap is written out in blocks of at most 512
        // bytes. With size 100 and offset 1300, the writes are 512, 512 and 176 bytes, which
        // leaves the position at the offset for the data.
        for (std::size_t at = f.fx_file_size; ok && at < offset;) {
            std::size_t n = offset - at < sizeof zeros ? offset - at : sizeof zeros;
            ok = fx_file_write(&f, zeros, ULONG(n)) == FX_SUCCESS;
            at += n;
        }
    } else {
        ok = fx_file_seek(&f, ULONG(offset)) == FX_SUCCESS;
    }
    if (ok && len) ok = fx_file_write(&f, data, ULONG(len)) == FX_SUCCESS;
    // The call stands before "&& ok" so that it runs even after an earlier failure; the other way
    // round, short-circuiting would leave the file open. The flush below follows the same pattern.
    ok = fx_file_close(&f) == FX_SUCCESS && ok;
    ok = fx_media_flush(media) == FX_SUCCESS && ok;
    return ok;
}

// The flush runs whether or not the delete worked, and the result reports the delete alone.
bool CardDelete(const char* name) {
    if (!IsCardReady()) return false;
    bool ok = fx_file_delete(g_FileSystem_SD.Media(), name) == FX_SUCCESS;
    fx_media_flush(g_FileSystem_SD.Media());
    return ok;
}

bool FlashStat(const char* name, FlashInfo* info) {
    tfshdr* h = mon_tfsstat(name);
    if (!h) return false;
    if (info) {
        info->size = tfs::size(h);
        info->content = tfs::unpacked_size(h);
    }
    return true;
}

// The size check compares the decompressed length with cap before anything is read, so -2 leaves
// buf untouched. The monitor's own too-big result is mapped to the same -2, and its other errors
// to -1.
long FlashRead(const char* name, void* buf, std::size_t cap) {
    tfshdr* h = mon_tfsstat(name);
    if (!h) return -1;
    if (tfs::unpacked_size(h) > cap) return -2;
    int n = mon_tfsopen(name, long(cap), static_cast<unsigned char*>(buf));
    if (n == mon::kTfsTooBig) return -2;
    return n < 0 ? -1 : long(n);
}

int FlashAdd(const char* name, const char* flags, const void* data, std::size_t size) {
    return mon_tfsadd(name, nullptr, flags, static_cast<const unsigned char*>(data), int(size));
}

// The position -1 asks the monitor to append after the last written byte. Its status goes back
// unchanged, because callers tell -9 (no room) from other failures.
int FlashAppend(const char* name, const void* data, std::size_t size) {
    return mon_tfsipmod(name, static_cast<const unsigned char*>(data), -1, int(size));
}

int FlashDelete(const char* name) { return mon_tfsunlink(name) == 0 ? 0 : -1; }

// The monitor's environment calls here and in SetEnv run under its lock, so they do not overlap.
const char* GetEnv(const char* name) {
    monLock();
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

// The time zone offset is in minutes, so -300 shifts the time by -18000 seconds. The widening to
// 64 bits keeps the sum signed until the final cast.
std::uint32_t LocalSeconds() {
    CClock& clock = g_Peripheral.Clock();
    return std::uint32_t(clock.GetGMTime(false) + int64_t(clock.GetTimeZoneOffset()) * 60);
}

}  // namespace docstore
