// The SD card's FAT media and the maintenance console's file operations on
// it; names beginning "/tfs/" are files of the monitor's flash file system.
#pragma once

#include <cstdint>

#include "fx_api.h"
#include "platform/byte_pool.h"
#include "platform/sd/sd_card.h"
#include "tx_api.h"

struct FILESYSTEM_SD_FILE_INFO {
    char name[FX_MAX_LONG_NAME_LEN];
    uint32_t attributes;
    uint32_t size;
    uint32_t year, month, day, hour, minute, second;
};

// Results added to the FAT statuses.
constexpr UINT FS_SD_FAILED = 4;
constexpr UINT FS_SD_DIFFERENT = 224;
constexpr UINT FS_SD_NOT_SUPPORTED = 144;
// Init's result when the events or the media could not be set up (0: ready).
constexpr UINT FS_SD_INIT_FAILED = 1;

// "FS SD Events": open, close the media.
constexpr ULONG FS_SD_EVENT_OPEN = 1;
constexpr ULONG FS_SD_EVENT_CLOSE = 2;

class CFileSystem_SD {
public:
    static constexpr unsigned kCacheBytes = 51200;
    static constexpr unsigned kCopyBytes = 51200;
    static constexpr unsigned kPathChars = 600;
    static constexpr unsigned kNameChars = 50;  // expanded destination names

    CFileSystem_SD();
    virtual ~CFileSystem_SD();
    CFileSystem_SD(const CFileSystem_SD&) = delete;
    CFileSystem_SD& operator=(const CFileSystem_SD&) = delete;

    UINT Init();
    UINT media_open();
    UINT media_close();
    // Closes the media if it is open (tear-down and restart paths).
    void Close() { media_close(); }
    UINT media_flush();
    UINT media_free();
    UINT media_format();
    UINT media_defrag();
    UINT media_fsck();
    UINT EventHandler();

    UINT ls();
    UINT cd(const char* path);
    UINT pwd();
    UINT mkdir(const char* path);
    UINT rmdir(const char* path);
    UINT cat(const char* name);
    UINT rm(const char* format, ...) __attribute__((format(printf, 2, 3)));
    UINT rename(const char* old_name, const char* new_name);
    UINT cp(const char* source, const char* format, ...) __attribute__((format(printf, 3, 4)));
    UINT mv(const char* source, const char* format, ...) __attribute__((format(printf, 3, 4)));
    UINT cmp(const char* source, const char* format, ...) __attribute__((format(printf, 3, 4)));
    UINT find(FILESYSTEM_SD_FILE_INFO* info, const char* name);
    void RxIsr();

    // One pass of the soak test (the worker thread runs it once per resume).
    void SoakPass(unsigned pass);
    void SoakStart();

    FX_MEDIA* Media() { return &m_Media; }
    TX_THREAD* WorkerThread() { return &m_WorkerThread; }
    TX_TIMER* WorkerTimer() { return &m_WorkerTimer; }
    SD_CARD_CONTEXT* CardContext() { return &m_CardContext; }

    // The card-ready flag: set once the media opened at start-up, clear
    // while something else (a format, the soak test) has the card to itself.
    // The documents use the card only while it is set and a card is present.
    // The soak test deletes its numbered copies while set; the console sets
    // and clears it.
    void SetDeleteFlag(uint8_t value) { m_DeleteFlag = value; }
    void SetCardReady(bool on) { m_CardReady = on; }
    bool CardReadyFlag() const { return m_CardReady; }
    bool IsCardReady() const { return m_CardReady && sd_card_is_card_present(); }

private:
    UINT copy(const char* source, const char* destination);
    UINT copy_card_to_card(const char* source, const char* destination);
    UINT copy_flash_to_card(const char* source, const char* destination);
    UINT copy_card_to_flash(const char* source, const char* destination);
    UINT copy_flash_to_flash(const char* source, const char* destination);
    UINT flash_room(uint32_t size);
    UINT compare(const char* source, const char* destination);
    UINT remove(const char* pattern);
    UINT set_local_path(const char* path);

    TX_EVENT_FLAGS_GROUP m_Events{};
    TX_THREAD m_WorkerThread{};
    TX_TIMER m_WorkerTimer{};
    FX_MEDIA m_Media{};
    SD_CARD_CONTEXT m_CardContext{};
    FX_FILE m_SourceFile{};
    FX_FILE m_DestinationFile{};
    char m_LocalPath[kPathChars]{};
    FX_LOCAL_PATH m_FxLocalPath{};  // the file system's own record of it
    bool m_CardReady = false;
    uint8_t m_DeleteFlag = 0;
    uint32_t m_Boundary1 = 0;
    uint8_t m_Cache[kCacheBytes]{};
    uint32_t m_Boundary2 = 0;
    uint8_t m_BufferA[kCopyBytes]{};
    uint8_t m_BufferB[kCopyBytes]{};
    bool m_EventsCreated = false;
    bool m_WorkerCreated = false;
};

// Defined with the other singletons, first of them.
extern CFileSystem_SD g_FileSystem_SD;
