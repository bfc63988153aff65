// The only way the XML documents and the event log reach files, the shared
// work buffers, the card state and the clock. Each function says what its
// implementation must do; the board build implements them over the flash
// file services, the card's FAT media, the shared buffers and the clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace docstore {

// ---- shared work buffers ----
constexpr std::size_t kParseBufferSize = 3145728;  // shared work buffer 1
constexpr std::size_t kWriteBufferSize = 3145728;  // shared work buffer 2
// Take buffer 1 (whole-file parsing) / buffer 2 (document writers), waiting
// forever; null when it cannot be taken. The owner may take it again.
unsigned char* GetParseBuffer();
unsigned char* GetWriteBuffer();
// Give it back; every take is matched by one put.
void PutParseBuffer();
void PutWriteBuffer();

// ---- card ----
// True when the SD card is mounted and usable.
bool IsCardReady();
// Size of a card file; false when it does not exist.
bool CardSize(const char* name, std::size_t* size);
// Reads up to len bytes from offset; returns the count read, -1 when the
// file cannot be opened.
long CardRead(const char* name, std::size_t offset, void* buf, std::size_t len);
// Writes len bytes at offset, creating the file when it is missing and
// growing it as needed; true when all bytes were written and flushed.
bool CardWrite(const char* name, std::size_t offset, const void* data, std::size_t len);
// Deletes a card file; true when it existed and is gone.
bool CardDelete(const char* name);

// ---- flash ----
struct FlashInfo {
    std::size_t size = 0;     // stored size (the reserved size of an in-place file)
    std::size_t content = 0;  // bytes a whole read gives (after decompression)
};
// Header of a flash file; false when there is none.
bool FlashStat(const char* name, FlashInfo* info);
// Reads the whole content (decompressed) into buf. Returns its length, -1
// when the file does not exist, -2 when it is larger than cap (nothing read).
long FlashRead(const char* name, void* buf, std::size_t cap);
// Stores a file, replacing one of that name. flags are the monitor's flag
// letters ("" none, "i" in-place: data may be null, the file then reads 0xFF).
// 0 on success.
int FlashAdd(const char* name, const char* flags, const void* data, std::size_t size);
// Appends to an in-place file after its last written byte. 0 done, -9 no
// room left (nothing written), other values other failures.
int FlashAppend(const char* name, const void* data, std::size_t size);
// Deletes a flash file; 0 on success, -1 on failure.
int FlashDelete(const char* name);

// ---- boot-monitor environment ----
// Value of a monitor variable, null when it is not set. The board's version
// calls mon_getenv under "MicromonitorMutex".
const char* GetEnv(const char* name);
// Sets a monitor variable (value null: clears it); 0 on success. The board's
// version calls mon_setenv under "MicromonitorMutex".
int SetEnv(const char* name, const char* value);

// ---- clock ----
// Local standard time (no daylight-saving adjustment) in seconds.
std::uint32_t LocalSeconds();

}  // namespace docstore
