/*
 * Runs the SD card's file commands on FileX and carries files between the card and the on-board
 * flash; a name that starts with "/tfs/" means flash, any other the card. Init opens the media and
 * prepares a worker thread with its timer. RxIsr turns card-detect bits into event flags, which
 * EventHandler later picks up to close or open the media. cp and mv expand a destination name and
 * share one copy routine, which chooses among four directions by prefix. Copies, compare and cat
 * reuse the object's own file handles and buffers, so two of them must not overlap.
 */
#include "platform/sd/file_system_sd.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "hw/board.h"
#include "hw/monitor.h"
#include "hw/regs.h"
#include "hw/tfs_header.h"
#include "platform/monitor.h"
#include "platform/restart_reason.h"
#include "platform/sd/sd_card_format.h"

namespace {

constexpr char kFlashPrefix[] = "/tfs/";
// Must stay the length of kFlashPrefix: it bounds the comparison and is also the offset that
// strips the prefix, so "/tfs/app" becomes "app".
constexpr size_t kFlashPrefixLen = 5;
constexpr ULONG kStackBytes = 2048;
constexpr unsigned char kStackFill = 0xEF;  // shows how deep the stack went
constexpr UINT kWorkerPriority = 0;         // above every other thread while it runs
constexpr ULONG kWorkerTicks = 10;          // first and every later expiry
constexpr ULONG kCleanupWaitTicks = 10;     // lets the console line out first
constexpr int kRestartForCleanup = 0;       // the monitor then cleans flash up
constexpr int kWatchdogOff = 0;
constexpr int kWatchdogOn = 1;

bool is_flash(const char* name) { return std::strncmp(name, kFlashPrefix, kFlashPrefixLen) == 0; }

// Expands a destination format; a name that does not fit is refused rather
// than cut to some other name.
bool expand(char (&out)[CFileSystem_SD::kNameChars + 1], const char* format, va_list args) {
    // vsnprintf returns the length the whole text would need, not what it wrote, which is how a
    // cut name shows. A name of exactly kNameChars still fits, the extra byte holding the
    // terminator.
    int n = std::vsnprintf(out, sizeof out, format, args);
    return n >= 0 && size_t(n) <= CFileSystem_SD::kNameChars;
}

// SoakStart runs once, on the first resume; after that each resume gives one soak pass. The thread
// suspends itself after a pass, because at its priority it would otherwise keep the lower threads
// from running.
void worker_entry(ULONG) {
    g_FileSystem_SD.SoakStart();
    for (unsigned pass = 1;; ++pass) {
        g_FileSystem_SD.SoakPass(pass);
        tx_thread_suspend(g_FileSystem_SD.WorkerThread());
    }
}

// This resume gives the thread its first start too, as it is created with TX_DONT_START.
void worker_timer_expiry(ULONG) { tx_thread_resume(g_FileSystem_SD.WorkerThread()); }

}  // namespace

CFileSystem_SD::CFileSystem_SD() = default;
CFileSystem_SD::~CFileSystem_SD() = default;

// Can be called again: the flags keep the event group and the worker from being created twice,
// while the media is opened on each call. Only a failure of the events or the media fails Init.
// Without a worker it still returns FX_SUCCESS, and the next call tries the worker again.
UINT CFileSystem_SD::Init() {
    if (!m_EventsCreated) {
        if (tx_event_flags_create(&m_Events, const_cast<CHAR*>("FS SD Events")) != TX_SUCCESS) {
            mon_printf("CFS_SD::Init tx_event_flags_create failed\r\n");
            return FS_SD_INIT_FAILED;
        }
        m_EventsCreated = true;
    }
    if (media_open() != FX_SUCCESS) return FS_SD_INIT_FAILED;
    if (!m_WorkerCreated) {
        void* stack = nullptr;
        if (tx_byte_allocate(&g_BytePool, &stack, kStackBytes, TX_NO_WAIT) != TX_SUCCESS) {
            // The media is open: the card serves without the soak test.
            mon_printf("CFS_SD::Init tx_byte_allocate failed\r\n");
            return FX_SUCCESS;
        }
        std::memset(stack, kStackFill, kStackBytes);
        if (tx_thread_create(&m_WorkerThread, const_cast<CHAR*>("SD Worker Thread"), worker_entry, 0, stack,
                             kStackBytes, kWorkerPriority, kWorkerPriority, TX_NO_TIME_SLICE,
                             TX_DONT_START) != TX_SUCCESS) {
            mon_printf("CFS_SD::Init tx_thread_create failed\r\n");
            // No thread took the stack over, so it goes back to the pool; the next Init allocates
            // a new one.
            tx_byte_release(stack);
            return FX_SUCCESS;
        }
        // The timer is created stopped, so no soak pass runs until it is activated. Its failure is
        // only printed: the thread exists by now and owns its stack, so the flag below is set
        // either way.
        if (tx_timer_create(&m_WorkerTimer, const_cast<CHAR*>("SD Worker Timer"), worker_timer_expiry, 0, kWorkerTicks,
                            kWorkerTicks, TX_NO_ACTIVATE) != TX_SUCCESS)
            mon_printf("CFS_SD::Init tx_time_create failed\r\n");
        m_WorkerCreated = true;
    }
    return FX_SUCCESS;
}

// FileX goes on using the card context and the cache while the media is open, so this object must
// outlive it.
UINT CFileSystem_SD::media_open() {
    return fx_media_open(&m_Media, "SD CARD", _fx_sd_card_driver, &m_CardContext, m_Cache, kCacheBytes);
}
UINT CFileSystem_SD::media_close() { return fx_media_close(&m_Media); }
UINT CFileSystem_SD::media_flush() { return fx_media_flush(&m_Media); }

UINT CFileSystem_SD::media_free() {
    ULONG free_bytes = 0;
    UINT st = fx_media_space_available(&m_Media, &free_bytes);
    uint64_t total = uint64_t(m_Media.fx_media_total_sectors) * 512;
    mon_printf("\rbyte free:%d, used:%d\r\n", int(free_bytes), int(total - free_bytes));
    return st;
}

UINT CFileSystem_SD::media_format() { return sd_card_format(&m_CardContext, &m_CardReady); }
UINT CFileSystem_SD::media_defrag() { return FS_SD_NOT_SUPPORTED; }
UINT CFileSystem_SD::media_fsck() { return FX_SUCCESS; }

// Polls without waiting, and each get clears the flag it finds. Close comes before open, so when a
// card was swapped between two calls the old media is closed before the new one is opened. The
// result belongs to the open half: media_open's status, or the kernel's status for no such event,
// even when a close was just handled.
UINT CFileSystem_SD::EventHandler() {
    ULONG actual = 0;
    UINT st = tx_event_flags_get(&m_Events, FS_SD_EVENT_CLOSE, TX_OR_CLEAR, &actual, TX_NO_WAIT);
    if (st == TX_SUCCESS) {
        mon_printf("CFS_SD::EH closing media\r\n");
        media_close();
    }
    st = tx_event_flags_get(&m_Events, FS_SD_EVENT_OPEN, TX_OR_CLEAR, &actual, TX_NO_WAIT);
    if (st == TX_SUCCESS) {
        mon_printf("CFS_SD::EH opening media\r\n");
        return media_open();
    }
    return st;
}

// Lists the current directory. The status returned is the one that ended the walk, so a complete
// listing comes back as FileX's no-more-entries status and not as FX_SUCCESS.
UINT CFileSystem_SD::ls() {
    mon_printf("\r      Size  Date        Time      Attr   Name\r\n");
    char name[FX_MAX_LONG_NAME_LEN];
    UINT attr = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    ULONG size = 0;
    UINT st =
        fx_directory_first_full_entry_find(&m_Media, name, &attr, &size, &year, &month, &day, &hour, &minute, &second);
    while (st == FX_SUCCESS) {
        mon_printf("%10d  %02d/%02d/%04d  %02d/%02d/%02d  %s  %s\r\n", int(size), int(month), int(day), int(year),
                   int(hour), int(minute), int(second), (attr & FX_DIRECTORY) ? "<dir>" : "     ", name);
        st = fx_directory_next_full_entry_find(&m_Media, name, &attr, &size, &year, &month, &day, &hour, &minute,
                                               &second);
    }
    return st;
}

// Sets the file system's local path and keeps the path it resolved to, so a
// later ".." cuts an absolute path.
UINT CFileSystem_SD::set_local_path(const char* path) {
    UINT st = fx_directory_local_path_set(&m_Media, &m_FxLocalPath, path);
    // On failure m_LocalPath keeps the previous path.
    if (st != FX_SUCCESS) return st;
    // Runs of separators (the root joined to a relative name) count as one.
    size_t out = 0;
    // Copies the path while leaving room for the terminator. The first separator of a run is kept
    // and the rest are dropped, whichever of the two kinds they are.
    for (const char* p = m_FxLocalPath.fx_path_string; *p && out + 1 < sizeof m_LocalPath; ++p) {
        bool sep = *p == '\\' || *p == '/';
        if (sep && out > 0 && (m_LocalPath[out - 1] == '\\' || m_LocalPath[out - 1] == '/')) continue;
        m_LocalPath[out++] = *p;
    }
    m_LocalPath[out] = '\0';
    return st;
}

// Handles ".." itself by cutting the last part off the kept path and setting what is left; any
// other path goes to FileX as it is. With "\LOGS\MAY" kept, ".." sets "\LOGS"; a second ".."
// leaves nothing before the separator, which means the root.
UINT CFileSystem_SD::cd(const char* path) {
    if (!path || std::strlen(path) >= kPathChars) return FS_SD_FAILED;
    if (std::strcmp(path, "..") != 0) return set_local_path(path);
    // An empty kept path stands for the root, and ".." there is a success that changes nothing.
    if (m_LocalPath[0] == '\0') return FX_SUCCESS;
    char cut[kPathChars];
    std::snprintf(cut, sizeof cut, "%s", m_LocalPath);
    char* sep = nullptr;
    for (char* p = cut; *p; ++p)
        if (*p == '\\' || *p == '/') sep = p;
    if (!sep) return FX_SUCCESS;
    *sep = '\0';
    // FileX's local path is cleared along with the kept one, so the two agree on the root.
    if (cut[0] == '\0') {
        m_LocalPath[0] = '\0';
        return fx_directory_local_path_clear(&m_Media);
    }
    return set_local_path(cut);
}

UINT CFileSystem_SD::pwd() {
    if (m_LocalPath[0])
        mon_printf("\r%s\r\n", m_LocalPath);
    else
        mon_printf("\r\\\r\n");
    return FX_SUCCESS;
}

UINT CFileSystem_SD::mkdir(const char* path) { return fx_directory_create(&m_Media, path); }
UINT CFileSystem_SD::rmdir(const char* path) { return fx_directory_delete(&m_Media, path); }

UINT CFileSystem_SD::cat(const char* name) {
    UINT st = fx_file_open(&m_Media, &m_SourceFile, name, FX_OPEN_FOR_READ);
    if (st != FX_SUCCESS) return st;
    mon_printf("\r\n");
    unsigned char c = 0;
    ULONG got = 0;
    for (;;) {
        // Kicked for every byte, so that printing a long file does not let the watchdog run out.
        mon_watchdog2();
        st = fx_file_read(&m_SourceFile, &c, 1, &got);
        if (st != FX_SUCCESS || got != 1) break;
        mon_printf("%c", c);
    }
    mon_printf("\r\n");
    fx_file_close(&m_SourceFile);
    // End of file is the normal way out of the loop, also for an empty file, whose first read
    // already reports it.
    return st == FX_END_OF_FILE ? FX_SUCCESS : st;
}

// The argument is a printf format: a name that may hold a percent sign has to be passed through
// "%s". The same goes for the destinations of cp, mv and cmp.
UINT CFileSystem_SD::rm(const char* format, ...) {
    char pattern[kNameChars + 1];
    va_list args;
    va_start(args, format);
    bool ok = expand(pattern, format, args);
    va_end(args);
    if (!ok) return FS_SD_FAILED;
    return remove(pattern);
}

// Without a star this deletes the one named file. With one, "LOG*" matches by beginning and
// "*.TXT" by ending, with case counting; "A*B" is refused. A lone "*" is taken as an ending of no
// characters and matches every name.
UINT CFileSystem_SD::remove(const char* pattern) {
    const char* star = std::strchr(pattern, '*');
    if (!star) return fx_file_delete(&m_Media, pattern);
    size_t len = std::strlen(pattern);
    bool prefix_form = pattern[len - 1] == '*' && pattern[0] != '*';
    bool suffix_form = pattern[0] == '*';
    if (!prefix_form && !suffix_form) return FS_SD_FAILED;
    std::string_view prefix(pattern, size_t(star - pattern));
    std::string_view suffix(pattern + 1);
    // Collect the names first: deleting while walking would skip entries.
    char name[FX_MAX_LONG_NAME_LEN];
    std::vector<std::string> doomed;
    UINT st = fx_directory_first_entry_find(&m_Media, name);
    while (st == FX_SUCCESS) {
        std::string_view n(name);
        // Comparing with len, which includes the star, asks for at least one character before the
        // ending: ".TXT" has 4 characters against 5 for "*.TXT" and stays. The test also keeps the
        // substr start from going below zero.
        bool match = prefix_form ? n.substr(0, prefix.size()) == prefix
                                 : n.size() >= len && n.substr(n.size() - suffix.size()) == suffix;
        if (match && n != "." && n != "..") doomed.emplace_back(n);
        st = fx_directory_next_entry_find(&m_Media, name);
    }
    unsigned deleted = 0;
    for (const std::string& n : doomed)
        if (fx_file_delete(&m_Media, n.c_str()) == FX_SUCCESS) ++deleted;
    // One deleted file is enough for success; matches that could not be deleted are passed over.
    // No match at all is a failure.
    return deleted ? FX_SUCCESS : FS_SD_FAILED;
}

// Both names go straight to FileX, so this works within the card only; mv is the one that crosses
// to and from flash.
UINT CFileSystem_SD::rename(const char* old_name, const char* new_name) {
    return fx_file_rename(&m_Media, old_name, new_name);
}

// Walks the current directory and compares whole names, case included, so a name with a path in
// front is not found. The caller's info is written only on a hit.
UINT CFileSystem_SD::find(FILESYSTEM_SD_FILE_INFO* info, const char* name) {
    FILESYSTEM_SD_FILE_INFO e{};
    UINT attr = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    ULONG size = 0;
    UINT st = fx_directory_first_full_entry_find(&m_Media, e.name, &attr, &size, &year, &month, &day, &hour, &minute,
                                                 &second);
    while (st == FX_SUCCESS) {
        if (std::strcmp(e.name, name) == 0) {
            e.attributes = attr;
            e.size = uint32_t(size);
            e.year = year;
            e.month = month;
            e.day = day;
            e.hour = hour;
            e.minute = minute;
            e.second = second;
            *info = e;
            return FX_SUCCESS;
        }
        st = fx_directory_next_full_entry_find(&m_Media, e.name, &attr, &size, &year, &month, &day, &hour, &minute,
                                               &second);
    }
    return FS_SD_FAILED;
}

UINT CFileSystem_SD::cp(const char* source, const char* format, ...) {
    char destination[kNameChars + 1];
    va_list args;
    va_start(args, format);
    bool ok = expand(destination, format, args);
    va_end(args);
    if (!ok) return FS_SD_FAILED;
    return copy(source, destination);
}

// Copies first and deletes the source only once the copy succeeded. When that delete fails the
// result is a failure, though the destination is complete and both files exist.
UINT CFileSystem_SD::mv(const char* source, const char* format, ...) {
    char destination[kNameChars + 1];
    va_list args;
    va_start(args, format);
    bool ok = expand(destination, format, args);
    va_end(args);
    if (!ok) return FS_SD_FAILED;
    if (copy(source, destination) != FX_SUCCESS) return FS_SD_FAILED;
    bool removed = is_flash(source) ? mon_tfsunlink(source + kFlashPrefixLen) == mon::kTfsOk
                                    : fx_file_delete(&m_Media, source) == FX_SUCCESS;
    return removed ? FX_SUCCESS : FS_SD_FAILED;
}

UINT CFileSystem_SD::copy(const char* source, const char* destination) {
    // A copy onto itself would delete its own source before reading it.
    if (std::strcmp(source, destination) == 0) return FS_SD_FAILED;
    // The prefix is stripped for the flash side only, since the monitor's file calls take the bare
    // name.
    bool from_flash = is_flash(source), to_flash = is_flash(destination);
    if (!from_flash && !to_flash) return copy_card_to_card(source, destination);
    if (from_flash && !to_flash) return copy_flash_to_card(source + kFlashPrefixLen, destination);
    if (!from_flash) return copy_card_to_flash(source, destination + kFlashPrefixLen);
    return copy_flash_to_flash(source + kFlashPrefixLen, destination + kFlashPrefixLen);
}

UINT CFileSystem_SD::copy_card_to_card(const char* source, const char* destination) {
    UINT st = fx_file_open(&m_Media, &m_SourceFile, source, FX_OPEN_FOR_READ);
    if (st != FX_SUCCESS) return FS_SD_FAILED;  // leave the destination alone
    bool failed = fx_file_seek(&m_SourceFile, 0) != FX_SUCCESS;
    fx_media_flush(&m_Media);
    fx_file_delete(&m_Media, destination);  // absent is fine
    fx_media_flush(&m_Media);
    if (fx_file_create(&m_Media, destination) != FX_SUCCESS) failed = true;
    fx_media_flush(&m_Media);
    bool open = fx_file_open(&m_Media, &m_DestinationFile, destination, FX_OPEN_FOR_WRITE) == FX_SUCCESS;
    if (!open) failed = true;
    if (open && fx_file_seek(&m_DestinationFile, 0) != FX_SUCCESS) failed = true;
    fx_media_flush(&m_Media);
    for (;;) {
        ULONG got = 0;
        st = fx_file_read(&m_SourceFile, m_BufferA, kCopyBytes, &got);
        if (st != FX_SUCCESS && st != FX_END_OF_FILE) {
            mon_printf("fx_file_read failed:0x%02X\r\n", st);
            failed = true;
            break;
        }
        if (got > 0 && open) {
            st = fx_file_write(&m_DestinationFile, m_BufferA, got);
            if (st != FX_SUCCESS) {
                mon_printf("fx_file_write failed:0x%02X\r\n", st);
                failed = true;
                break;
            }
        }
        // A short read marks the end. A file of exactly kCopyBytes takes a second read, which gets
        // 0 bytes and ends the loop.
        if (got < kCopyBytes) break;
    }
    fx_file_close(&m_SourceFile);
    // The close counts towards the result, because it can still fail after every write succeeded.
    if (open && fx_file_close(&m_DestinationFile) != FX_SUCCESS) failed = true;
    fx_media_flush(&m_Media);
    return failed ? FS_SD_FAILED : FX_SUCCESS;
}

UINT CFileSystem_SD::copy_flash_to_card(const char* source, const char* destination) {
    // Looked up before the destination is touched, so a missing flash file leaves the card's file
    // in place.
    tfshdr* h = mon_tfsstat(source);
    if (!h) return FS_SD_FAILED;
    bool failed = false;
    fx_file_delete(&m_Media, destination);
    if (fx_file_create(&m_Media, destination) != FX_SUCCESS) failed = true;
    bool open = fx_file_open(&m_Media, &m_DestinationFile, destination, FX_OPEN_FOR_WRITE) == FX_SUCCESS;
    if (!open) failed = true;
    if (open) {
        if (fx_file_seek(&m_DestinationFile, 0) != FX_SUCCESS) failed = true;
        // The content goes out in one write from where it lies, without the copy buffers. An empty
        // file skips the write and stays as created.
        if (tfs::size(h) && fx_file_write(&m_DestinationFile, tfs::data(h), tfs::size(h)) != FX_SUCCESS) failed = true;
        if (fx_file_close(&m_DestinationFile) != FX_SUCCESS) failed = true;
    }
    fx_media_flush(&m_Media);
    return failed ? FS_SD_FAILED : FX_SUCCESS;
}

// Whether `size` bytes fit the flash now: FX_SUCCESS when they do; otherwise
// a restart for the monitor's clean-up when reclaiming dead space would make
// room, else FS_SD_FAILED.
UINT CFileSystem_SD::flash_room(uint32_t size) {
    long free_bytes = mon_tfsctrl(mon::kCtrlFree, 0, 0);
    // A negative value is an error status, so the sign is checked before the value is widened to
    // unsigned.
    if (free_bytes >= 0 && uint64_t(size) <= uint64_t(free_bytes)) return FX_SUCCESS;
    long dead = mon_tfsctrl(mon::kCtrlDead, 0, 0);
    // With 200 bytes free and 150 dead, a size of 300 passes here and leads to the clean-up
    // restart, while 400 is refused because even a clean flash could not hold it. The sum is made
    // in 64 bits so it cannot wrap.
    if (free_bytes < 0 || dead < 0 || uint64_t(size) > uint64_t(free_bytes) + uint64_t(dead)) return FS_SD_FAILED;
    // The request must be stored before the restart, as the monitor reads it at the next start.
    // The copy is not taken up again afterwards; it has to be asked for anew.
    request_flash_cleanup();
    tx_thread_sleep(kCleanupWaitTicks);
    mon_restart(kRestartForCleanup);
    return FS_SD_FAILED;
}

// Reserves an in-place flash file of the full size, then fills it piece by piece at rising
// offsets. The size comes from find, so the source has to be a bare name in the current directory,
// written in the same case.
UINT CFileSystem_SD::copy_card_to_flash(const char* source, const char* destination) {
    if (fx_file_open(&m_Media, &m_SourceFile, source, FX_OPEN_FOR_READ) != FX_SUCCESS) return FS_SD_FAILED;
    FILESYSTEM_SD_FILE_INFO info{};
    UINT result = FS_SD_FAILED;
    // The order matters: flash_room may restart the board, so it is asked last, once the source is
    // known to be readable and its size is known.
    if (fx_file_seek(&m_SourceFile, 0) == FX_SUCCESS && find(&info, source) == FX_SUCCESS &&
        flash_room(info.size) == FX_SUCCESS) {
        mon_printf("name:%s\r\n", destination);
        mon_printf("size:%d\r\n", int(info.size));
        bool ok = mon_tfsadd(destination, nullptr, "i", nullptr, int(info.size)) == mon::kTfsOk;
        uint64_t total = 0;
        while (ok) {
            ULONG got = 0;
            UINT st = fx_file_read(&m_SourceFile, m_BufferA, kCopyBytes, &got);
            if (st != FX_SUCCESS && st != FX_END_OF_FILE) ok = false;
            if (ok && got > 0) {
                // A piece that would run past the reserved size stops the copy before it is
                // written.
                if (total + got > info.size ||
                    mon_tfsipmod(destination, m_BufferA, int(total), int(got)) != mon::kTfsOk)
                    ok = false;
                total += got;
            }
            if (got < kCopyBytes) break;
        }
        // Only an exact fill counts. With 500 bytes reserved and 480 read, the destination is
        // unlinked, so no file with an unwritten tail is left as if complete.
        if (ok && total == info.size)
            result = FX_SUCCESS;
        else
            mon_tfsunlink(destination);
    }
    fx_file_close(&m_SourceFile);
    return result;
}

UINT CFileSystem_SD::copy_flash_to_flash(const char* source, const char* destination) {
    tfshdr* h = mon_tfsstat(source);
    if (!h) return FS_SD_FAILED;
    uint32_t size = tfs::size(h);
    if (flash_room(size) != FX_SUCCESS) return FS_SD_FAILED;
    // The add is a single monitor call during which this code cannot kick the watchdog, so it is
    // switched off around it. It goes back on before the status is looked at, so both outcomes
    // leave it running.
    mon_enawatchdog(kWatchdogOff);
    int st = mon_tfsadd(destination, nullptr, "", tfs::data(h), int(size));
    mon_enawatchdog(kWatchdogOn);
    if (st != mon::kTfsOk) {
        mon_tfsunlink(destination);
        return FS_SD_FAILED;
    }
    return FX_SUCCESS;
}

UINT CFileSystem_SD::cmp(const char* source, const char* format, ...) {
    char destination[kNameChars + 1];
    va_list args;
    va_start(args, format);
    bool ok = expand(destination, format, args);
    va_end(args);
    if (!ok) return FS_SD_FAILED;
    return compare(source, destination);
}

// Compares piece by piece and returns FX_SUCCESS for equal content, FS_SD_DIFFERENT for a
// mismatch, or the status of the step that failed. Sizes are not compared up front: for files of
// kCopyBytes and kCopyBytes + 1 bytes the first pieces match, then a = 0 and b = 1 show the
// difference.
UINT CFileSystem_SD::compare(const char* source, const char* destination) {
    const uint8_t* flash = nullptr;
    uint32_t flash_size = 0, flash_at = 0;
    bool from_flash = is_flash(source);
    if (from_flash) {
        // A missing flash file is not an empty one.
        tfshdr* h = mon_tfsstat(source + kFlashPrefixLen);
        if (!h) return FS_SD_FAILED;
        flash = tfs::data(h);
        flash_size = tfs::size(h);
    } else {
        UINT st = fx_file_open(&m_Media, &m_SourceFile, source, FX_OPEN_FOR_READ);
        if (st != FX_SUCCESS) return st;
        st = fx_file_seek(&m_SourceFile, 0);
        if (st != FX_SUCCESS) {
            fx_file_close(&m_SourceFile);
            return st;
        }
    }
    // A flash source is read through a pointer and has no handle to close.
    auto close_source = [&] {
        if (!from_flash) fx_file_close(&m_SourceFile);
    };
    // Only the source may lie in flash; the destination name is opened on the card as it stands.
    UINT st = fx_file_open(&m_Media, &m_DestinationFile, destination, FX_OPEN_FOR_READ);
    if (st == FX_SUCCESS) st = fx_file_seek(&m_DestinationFile, 0);
    if (st != FX_SUCCESS) {
        if (m_DestinationFile.fx_file_id) fx_file_close(&m_DestinationFile);
        close_source();
        return st;
    }
    UINT result = FX_SUCCESS;
    for (;;) {
        mon_watchdog2();
        ULONG a = 0, b = 0;
        if (from_flash) {
            // The last piece is whatever remains, down to 0 when the size is a multiple of
            // kCopyBytes, which ends the loop just as a card read does.
            a = std::min<ULONG>(kCopyBytes, flash_size - flash_at);
            std::memcpy(m_BufferA, flash + flash_at, a);
            flash_at += a;
        } else {
            st = fx_file_read(&m_SourceFile, m_BufferA, kCopyBytes, &a);
            if (st != FX_SUCCESS && st != FX_END_OF_FILE) {
                result = st;
                break;
            }
        }
        st = fx_file_read(&m_DestinationFile, m_BufferB, kCopyBytes, &b);
        if (st != FX_SUCCESS && st != FX_END_OF_FILE) {
            result = st;
            break;
        }
        // The counts are compared first, so memcmp runs only when both buffers hold a bytes.
        if (a != b || std::memcmp(m_BufferA, m_BufferB, a) != 0) {
            result = FS_SD_DIFFERENT;
            break;
        }
        if (a < kCopyBytes || b < kCopyBytes) break;
    }
    fx_file_close(&m_DestinationFile);
    close_source();
    return result;
}

// Both bits are tested on one reading of the register, so a single call can report a removal and
// an insertion. The flags stay set until EventHandler takes them; several removals before that
// merge into one close.
void CFileSystem_SD::RxIsr() {
    uint16_t status = reg_read16(hw::board::kCardDetect);
    if (status & hw::board::kCardRemoved) {
        mon_printf("card removed\r\n");
        tx_event_flags_set(&m_Events, FS_SD_EVENT_CLOSE, TX_OR);
        reg_write16(hw::board::kCardDetectAck, 0);
    }
    if (status & hw::board::kCardInserted) {
        mon_printf("card inserted\r\n");
        tx_event_flags_set(&m_Events, FS_SD_EVENT_OPEN, TX_OR);
        reg_write16(hw::board::kCardDetectAck, 0);
    }
}
