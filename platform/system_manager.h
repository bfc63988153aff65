// The system manager: brings the subsystems up in order, keeps files in step
// between the SD card and flash, then runs the display heartbeat.
#pragma once

#include <cstdint>

#include "platform/byte_pool.h"
#include "tx_api.h"

class CSystemManager {
public:
    CSystemManager() = default;

    // Creates "System Management Task".
    void Initialize();
    static void SystemManagementThreadProc(ULONG input);

    // The SD file service's card-ready flag is set and a card is present now.
    bool IsCardReady();
    // The flag itself, kept by the SD file service.
    void SetCardReady(bool on);
    bool CardReadyFlag() const;

    // What a synchronisation did.
    enum SyncResult : int {
        kSyncCardToFlash = 1,  // the card's copy replaced the flash file
        kSyncFlashToCard = 2,  // the flash file was written to the card
        kSyncUnchanged = 3,    // the same file both sides, or a step failed
        kSyncNoCard = 4,       // no usable card
    };
    SyncResult Sync_SDCard_File(const char* name);
    // True when the flash file was written to the card.
    bool Write_SDCard_File(const char* name);
    // True when the card's copy (which opens) was stored in flash.
    bool Read_SDCard_File(const char* name);
    // The start-up's synchronisation of CONFIG.XML, the firmware image and
    // SYSTEM.XML, and the copy of TRANSLATIONTABLE.HEX onto the card; true
    // when the card replaced CONFIG.XML or the firmware, so the board must
    // restart once start-up is done.
    bool SyncFiles();

    int WriteSystemFiles();
    int InitDiagnosticsDatabase();

    // kSyncFlashWins: the flash copy of each synchronised file overwrites the
    // card's whenever they differ.
    static constexpr uint32_t kSyncFlashWins = 1;
    void SetSyncMode(uint32_t mode) { m_sync = mode; }
    uint32_t GetSyncMode() const { return m_sync; }

    // The thread body before the heartbeat (tests run the steps without the
    // loop); true when the board must restart.
    bool RunStartup();

private:
    TX_THREAD m_thread{};
    unsigned char* m_transfer = nullptr;
    void* m_stack = nullptr;  // the task's stack, taken once from the heap
    uint32_t m_sync = 0;
};

extern CSystemManager g_SystemManager;
// Boot text: "Executing " and the firmware part number.
extern char g_sBootString[32];
// Modification time the next flash add takes (0 = the clock's time).
extern uint32_t g_ExternalTimeStamp;
