// The sign command protocol's file transfer: send file (1, 20 compressed),
// its blocks (5), retrieve file (2) and its blocks (6), rename (3) and
// delete (4). One transfer of each direction is open at a time; a transfer
// is all-or-nothing: what it replaces stays until its last block is in, and
// an abandoned transfer removes only what it created. Each request is a
// byte buffer (0x80, the sub-command, ...), each reply is written to a
// caller's buffer of kMaxReply bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "comms/file_transfer_outlets.h"
#include "tx_api.h"
#include "zlib.h"

class CFileTransfer {
public:
    static constexpr uint32_t kMaxReply = 254;
    static constexpr uint32_t kNameBytes = 110;
    static constexpr uint32_t kRetrieveBlock = 246;
    static constexpr uint32_t kStagingBytes = 300'000;
    static constexpr uint32_t kCardBatch = 1'310'720;
    static constexpr uint32_t kRealTimeDataBytes = 20'000;
    static constexpr uint32_t kMaxVolatileFiles = 1000;
    static constexpr ULONG kSerialIdleTicks = 90 * 100;

    explicit CFileTransfer(CFileTransferOutlets* outlets = nullptr);
    ~CFileTransfer();
    CFileTransfer(const CFileTransfer&) = delete;
    CFileTransfer& operator=(const CFileTransfer&) = delete;

    void SetOutlets(CFileTransferOutlets* outlets);
    // Idle ticks after which an open transfer is abandoned.
    void SetIdleTicks(ULONG ticks) { m_idleTicks = ticks; }
    ULONG IdleTicks() const { return m_idleTicks; }

    // One request of sub-command 1-6 or 20 (length: its bytes). The reply's
    // length; restart is set when the board must restart once it has gone.
    uint32_t Handle(const uint8_t* cmd, uint32_t length, uint8_t* reply, bool* restart);

    // Abandons any open transfer (its host went away, or a new one starts).
    void FileRxTimeoutHandler();
    // Abandons a transfer idle for longer than the idle time-out.
    void CheckIdle(ULONG now);
    // After a committed firmware image's reply has gone.
    void Restart() { m_outlets->Restart(); }
    // An event log entry through the outlets.
    void Log(uint8_t type, const char* text) { m_outlets->Log(type, text); }
    bool Receiving() const { return m_receiving; }
    bool Retrieving() const { return m_retrieving; }

private:
    enum Route : uint8_t { kMemory, kCard };

    uint32_t Z5CmndSendFile(const uint8_t* cmd, uint32_t length, uint8_t* reply);
    uint32_t Z5CmndSendFileBlock(const uint8_t* cmd, uint32_t length, uint8_t* reply, bool* restart);
    uint32_t Z5CmndRetrieveFile(const uint8_t* cmd, uint32_t length, uint8_t* reply);
    uint32_t Z5CmndRetrieveFileBlock(const uint8_t* cmd, uint32_t length, uint8_t* reply);
    uint32_t Z5CmndRenameFile(const uint8_t* cmd, uint32_t length, uint8_t* reply);
    uint32_t DeleteFile(const uint8_t* cmd, uint32_t length, uint8_t* reply);

    uint8_t Append(const uint8_t* data, uint32_t n);
    uint8_t Commit(bool* restart);
    uint8_t CommitFirmware();
    uint8_t CommitConfig();
    uint8_t ServeFlash(const char* name, uint32_t* size, uint32_t* time);
    void CloseRetrieval();
    void AbandonReceive();

    CFileTransferOutlets* m_outlets;
    ULONG m_idleTicks = kSerialIdleTicks;
    ULONG m_lastActivity = 0;

    // Receive.
    char m_rxName[kNameBytes + 1] = {};
    uint32_t m_totalBlocks = 0, m_blockSize = 0, m_transferSize = 0, m_storedSize = 0;
    uint32_t m_timeStamp = 0, m_lastBlock = 0, m_received = 0, m_taken = 0;
    bool m_receiving = false, m_compressed = false, m_inflating = false;
    bool m_displayTold = false;  // the display holds m_rxName as the file being received
    Route m_route = kMemory;
    uint8_t* m_rxBuffer = nullptr;  // shared work buffer 1
    z_stream m_inflate{};

    // Retrieve.
    char m_retrieveName[kNameBytes + 1] = {};
    uint32_t m_retrieveBlocks = 0, m_retrieveSize = 0;
    bool m_retrieving = false, m_playlistLocked = false;
    const uint8_t* m_retrieveData = nullptr;
    uint8_t* m_txBuffer = nullptr;  // shared work buffer 2
};

// Whether a host's name may create, rename or delete a file: no "..", no ':',
// no leading '\' or '/', and not the signing key KEY.XML.
bool FileNameAllowed(const char* name);
// The monitor's variables by name (null when unset).
using MonrcEnv = const char* (*)(const char* name);
// The monitor's start-up script from CONFIG.XML text: the ETHERADD line,
// then each valid address and the modem's init string of the ADDR and PORT
// elements; an empty address carries the variable's present value on (none
// when it has no valid one). False (out untouched) when a value is malformed
// or out is short; refusal then says which value and why.
bool BuildMonrc(const char* xml, std::size_t length, MonrcEnv env, char* out, std::size_t outSize,
                std::string* refusal = nullptr);
