// The system manager: brings the subsystems up in order, keeps files in step
// between the SD card and flash, then runs the display heartbeat.
#pragma once

#include <cstdint>

#include "fx_api.h"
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

    // 1 card copy into flash, 2 flash copy onto the card, 3 unchanged or a
    // step failed, 4 no usable card.
    int Sync_SDCard_File(const char* name);
    // 1 written, 0 not.
    int Write_SDCard_File(const char* name);
    // 1 copied into flash, 0 not; the card file is open in m_file.
    int Read_SDCard_File(const char* name);

    int WriteSystemFiles();
    int InitDiagnosticsDatabase();

    // 1: the flash copy of each synchronised file overwrites the card's.
    void SetSyncMode(uint32_t mode) { m_sync = mode; }
    uint32_t GetSyncMode() const { return m_sync; }

    // The thread body after start-up (tests run the steps without the loop).
    int RunStartup();

private:
    FX_FILE m_file{};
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
extern TX_BYTE_POOL g_BytePool;

// Firmware part number; the firmware file is "<part>.EXE".
constexpr const char* kFirmwarePart = "QB20139";
