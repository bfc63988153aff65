// The only way the XML documents, the event log and the start-up's card and
// flash synchronisation reach files, the shared work buffers, the card state
// and the clock. Each function says what its
// implementation must do; the board build implements them over the flash
// file services, the card's FAT media, the shared buffers and the clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace docstore {

// ---- shared work buffers ----
constexpr std::size_t kParseBufferSize = 3145728;    // shared work buffer 1
constexpr std::size_t kWriteBufferSize = 3145728;    // shared work buffer 2
constexpr std::size_t kConvertBufferSize = 1572864;  // shared work buffer 3
// Take buffer 1 (whole-file parsing) / buffer 2 (document writers), waiting
// forever; null when it cannot be taken. The owner may take it again.
unsigned char* GetParseBuffer();
unsigned char* GetWriteBuffer();
// Give it back; every take is matched by one put.
void PutParseBuffer();
void PutWriteBuffer();
// Buffer 3: the old binary schedule's conversion (shared with the network's
// diagnostics client). Same rules as the other two.
unsigned char* GetConvertBuffer();
void PutConvertBuffer();
// Holds buffer 2 for one scope; chars() is null when it could not be taken,
// and only a taken buffer is given back.
class WriteBufferHold {
public:
    WriteBufferHold() : m_buf(GetWriteBuffer()) {}
    ~WriteBufferHold() {
        if (m_buf) PutWriteBuffer();
    }
    WriteBufferHold(const WriteBufferHold&) = delete;
    WriteBufferHold& operator=(const WriteBufferHold&) = delete;
    char* chars() const { return reinterpret_cast<char*>(m_buf); }

private:
    unsigned char* m_buf;
};

// ---- card ----
// True when the SD card is mounted and usable.
bool IsCardReady();
// Size of a card file (size may be null); false when it does not exist.
bool CardSize(const char* name, std::size_t* size);
// Reads up to len bytes from offset; returns the count read, -1 when the
// file cannot be opened.
long CardRead(const char* name, std::size_t offset, void* buf, std::size_t len);
// Writes len bytes at offset, creating the file when it is missing and
// growing it as needed; true when all bytes were written and flushed.
bool CardWrite(const char* name, std::size_t offset, const void* data, std::size_t len);
// Deletes a card file; true when it existed and is gone.
bool CardDelete(const char* name);
// Replaces a card file as a whole: the board's version writes the text to a
// new file beside it, flushes, and renames it over the old one, so a power
// cut leaves either the old or the new file. True when stored.
bool CardReplace(const char* name, const void* data, std::size_t len);
// The card's size (media sectors x 512) and free bytes; false when the card
// cannot report its free space.
bool CardSpace(std::uint64_t* total, std::uint64_t* free);
// One entry of a card directory ("" is the root; sub-directories by name).
struct CardEntry {
    char name[256] = {};
    bool directory = false;
    std::uint32_t size = 0;
    int year = 1980, month = 1, day = 1;  // the entry's date and time as stored
    int hour = 0, minute = 0, second = 0;
};
// The index-th entry of a directory, "." and ".." excluded; false past the
// last. The board's version walks the directory with the FAT kit's first/next
// services under a local path of its own and leaves the caller's path as it was.
bool CardDirEntry(const char* directory, int index, CardEntry* out);

// ---- card files as the start-up synchronisation moves them ----
// A directory entry's date and time as the card stores them.
struct CardTime {
    int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
// The entry of a file (not a directory or the volume label) of the card's
// current directory whose name matches without regard to case; false when
// there is none. The board's version walks the directory with the FAT kit's
// full first/next services.
bool CardStat(const char* name, CardEntry* out);
// Whether a card file opens for reading (it is closed again at once).
enum class CardOpen { kOpens, kCorrupt, kFails };
CardOpen CardOpenCheck(const char* name);
// Reads up to len bytes from the start of a card file: opens it, reads once
// and closes it. The statuses are the FAT kit's own (kCardStatusOk), for the
// caller to report as they are; read and close are meaningful only when the
// open succeeded.
constexpr int kCardStatusOk = 0;
struct CardReadStatus {
    int open = kCardStatusOk, read = kCardStatusOk, close = kCardStatusOk;
    std::size_t got = 0;
};
CardReadStatus CardReadWhole(const char* name, void* buf, std::size_t len);
// Deletes a card file, leaving the change to the next flush; true when it
// existed and is gone.
bool CardUnlink(const char* name);
// Creates a card file dated `when` holding len bytes, and flushes. False when
// the name is taken (a file of that name stays as it is) or the write fails;
// a failure or a power cut leaves nothing under the name, since a partial
// copy would win at the next start. True when stored whole.
bool CardCreate(const char* name, const void* data, std::size_t len, const CardTime& when);
// Flushes the card's media when the card was mounted (its ready flag is set),
// whether or not a card is present now.
void CardFlush();

// ---- flash ----
// What an erased flash byte reads: the unwritten rest of an in-place file.
constexpr unsigned char kFlashErased = 0xFF;
struct FlashInfo {
    std::size_t size = 0;          // stored size (the reserved size of an in-place file)
    std::size_t content = 0;       // bytes a whole read gives (after decompression)
    std::uint32_t modified = 0;    // modification time, seconds
    std::uint32_t flags = 0;       // header flag word
    const void* stored = nullptr;  // the size stored bytes, in place
};
// Header of a flash file; false when there is none.
bool FlashStat(const char* name, FlashInfo* info);
// Reads the whole content (decompressed) into buf. Returns its length, -1
// when the file does not exist, -2 when it is larger than cap (nothing read).
long FlashRead(const char* name, void* buf, std::size_t cap);
// Stores a file, replacing one of that name. flags are the monitor's flag
// letters ("" none, "i" in-place: data may be null, the file then reads erased).
// 0 on success.
int FlashAdd(const char* name, const char* flags, const void* data, std::size_t size);
// FlashAdd with the modification time `modified` (not 0) instead of the
// clock's; the board's version holds "MicromonitorMutex" across the add.
int FlashAddDated(const char* name, const char* flags, const void* data, std::size_t size, std::uint32_t modified);
// Appends to an in-place file after its last written byte. 0 done, -9 no
// room left (nothing written), other values other failures.
int FlashAppend(const char* name, const void* data, std::size_t size);
// Deletes a flash file; 0 on success, -1 on failure.
int FlashDelete(const char* name);
// Space of the flash file system: changed says whether files were added or
// removed since the last call (the monitor's change query, as its client 2); free (control
// code 10), dead (code 3) and volatile free (code 21) bytes.
struct FlashSpaceInfo {
    bool changed = false;
    std::uint64_t free = 0, dead = 0, volatileFree = 0;
};
bool FlashSpace(FlashSpaceInfo* info);
// The index-th flash file in the monitor's next-file order; false past the last.
struct FlashEntry {
    char name[256] = {};
    std::uint32_t size = 0;
    std::uint32_t flags = 0;     // header flag word
    std::uint32_t modified = 0;  // modification time, seconds
};
bool FlashNext(int index, FlashEntry* out);
// Header flag bits and the letters that give them.
constexpr std::uint32_t kFlashFlagBrief = 0x2;          // "b"
constexpr std::uint32_t kFlashFlagExec = 0x10;          // "E"
constexpr std::uint32_t kFlashFlagVolatile = 0x200000;  // "v": a RAM file
constexpr std::uint32_t kFlashFlagProtect = 0x400000;   // "p"

// ---- boot-monitor environment ----
// Value of a monitor variable, null when it is not set. The board's version
// calls mon_getenv under "MicromonitorMutex".
const char* GetEnv(const char* name);
// Sets a monitor variable (value null: clears it); 0 on success. The board's
// version calls mon_setenv under "MicromonitorMutex".
int SetEnv(const char* name, const char* value);

// ---- boot-monitor services ----
// Board temperature in degrees Celsius (mon_gettemp).
int BoardTemperature();
// The boot monitor's version text (mon_qnvversion).
const char* MonitorVersion();

// ---- clock ----
// Local standard time (no daylight-saving adjustment) in seconds.
std::uint32_t LocalSeconds();

}  // namespace docstore
