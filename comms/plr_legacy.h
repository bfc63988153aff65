// The sign command protocol's legacy commands (first byte 1..37), kept for
// hosts of the older sign generation: the older message, graphic and
// schedule files in flash (".OMS", ".OGR", ".OSC"), and the playlist,
// schedule, clock and sensors. Each answers its command number and a status
// (8 bytes unless longer) through the layer below.
//
// One transfer each way is open at a time, shared with the extended file
// transfer: opening one abandons whatever the other has open. A transfer
// holds shared work buffer 1 (receiving) or 2 (retrieving and lists) from
// its opening to its last block, and is abandoned, like the file
// transfer's, when idle past the time-out or when the host goes away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comms/legacy_outlets.h"
#include "comms/protocol.h"
#include "tx_api.h"

class CFileTransfer;

class CLegacyCommands {
public:
    static constexpr uint32_t kNameBytes = 17;  // 16 characters and a NUL
    static constexpr uint32_t kBlock = 247;     // retrieval block
    static constexpr uint32_t kMaxFile = 1'000'000;
    static constexpr uint32_t kRecord = 32;  // list record
    static constexpr uint32_t kRecordsPerBlock = 7;
    static constexpr uint32_t kStatusReply = 128;
    static constexpr uint32_t kRetrieveReply = 64;
    static constexpr uint32_t kListReply = 16;
    static constexpr uint32_t kBlockReply = 8 + kBlock;

    // Legacy statuses.
    enum Status : uint8_t { kDone = 0, kFailed = 2, kTooLarge = 3, kBusyRetrieve = 5, kBusy = 7, kRange = 8 };

    explicit CLegacyCommands(CFileTransfer* files = nullptr, CLegacyOutlets* outlets = nullptr);
    ~CLegacyCommands();
    CLegacyCommands(const CLegacyCommands&) = delete;
    CLegacyCommands& operator=(const CLegacyCommands&) = delete;

    void SetOutlets(CLegacyOutlets* outlets);
    // One legacy request (length: its bytes, the command number first); the
    // replies go to lower (none when null).
    void Handle(const uint8_t* cmd, uint32_t length, CProtocol* lower);

    // Abandons the open legacy transfer (its host went away, or another starts).
    void Abandon();
    // Abandons a transfer idle for longer than idleTicks.
    void CheckIdle(ULONG now, ULONG idleTicks);
    bool Receiving() const { return m_receiving; }
    bool Retrieving() const { return m_retrieving; }

private:
    using Sender = CProtocol*;

    void Send(Sender to, const uint8_t* reply, uint32_t n);
    void Short(Sender to, uint8_t cmd, uint8_t status);

    // ---- transfers and files (plr_legacy_transfer.cpp) ----
    void SendFile(const uint8_t* cmd, uint32_t length, Sender to, const char* extension);
    void SendBlock(const uint8_t* cmd, uint32_t length, Sender to);
    void RetrieveFile(const uint8_t* cmd, uint32_t length, Sender to, const char* extension);
    void ReceiveBlock(const uint8_t* cmd, uint32_t length, Sender to);
    void List(uint8_t cmd, Sender to);
    void RemoveMessage(const uint8_t* cmd, uint32_t length, Sender to);
    void RemoveGraphic(const uint8_t* cmd, uint32_t length, Sender to);
    uint8_t Commit();
    void AbandonReceive();
    void CloseRetrieval();
    // Abandons every open transfer, legacy and extended, before a new one.
    void AbandonAll();

    // ---- the rest (plr_legacy.cpp) ----
    void Status(Sender to);
    void RunMessage(const uint8_t* cmd, uint32_t length, Sender to);
    void StopMessage(const uint8_t* cmd, uint32_t length, Sender to);
    void RunSchedule(Sender to);
    void StopSchedule(Sender to);
    void SetDimming(const uint8_t* cmd, uint32_t length, Sender to);
    void BlankSign(Sender to);
    void SetTime(const uint8_t* cmd, uint32_t length, Sender to);
    void TestPattern(const uint8_t* cmd, uint32_t length, Sender to);
    void ResetSign(const uint8_t* cmd, uint32_t length, Sender to);
    void SetCounter(const uint8_t* cmd, uint32_t length, Sender to);
    void RealTimeData(const uint8_t* cmd, uint32_t length, Sender to);
    void SetAddress(const uint8_t* cmd, uint32_t length, Sender to);
    void SetTemperatureOffset(const uint8_t* cmd, uint32_t length, Sender to);
    void SetClockSource(const uint8_t* cmd, uint32_t length, Sender to);
    void StartStopCounters(const uint8_t* cmd, uint32_t length, Sender to, bool start);

    CFileTransfer* m_files;
    CLegacyOutlets* m_outlets;
    ULONG m_lastActivity = 0;

    // Receive.
    std::string m_rxName;
    uint32_t m_totalBlocks = 0, m_blockSize = 0, m_size = 0, m_missing = 0;
    std::vector<bool> m_got;  // by block, from block 1
    bool m_receiving = false;
    bool m_displayTold = false;     // the display holds m_rxName as the file being received
    uint8_t* m_rxBuffer = nullptr;  // shared work buffer 1

    // Retrieve.
    std::string m_retrieveName;
    uint32_t m_retrieveBlocks = 0, m_retrieveSize = 0;
    bool m_retrieving = false;
    bool m_fromFile = false;        // a flash file, not a generated list
    uint8_t* m_txBuffer = nullptr;  // shared work buffer 2
};

namespace legacy {
// A host's name field at offset, bounded by the request: at most max bytes
// (the 17-byte field), up to its first NUL.
std::string NameAt(const uint8_t* cmd, uint32_t length, uint32_t offset, uint32_t max = 17);
// Calls found(name) for every graphic an old message file names: a form
// feed whose third following byte is 'G' is followed, from its sixth
// following byte, by the graphic's name (at most 17 bytes, to its first NUL
// or the end of the file). Never reads past size.
template <typename Found>
void ForEachGraphic(const uint8_t* data, uint32_t size, Found found) {
    for (uint32_t i = 0; i < size; i++) {
        if (data[i] != 0x0C || size - i <= 6 || data[i + 3] != 'G') continue;
        std::string name;
        for (uint32_t k = i + 6; k < size && k < i + 6 + 17 && data[k]; k++) name += char(data[k]);
        if (!name.empty()) found(name);
    }
}
// The legacy get-status reply (kStatusReply bytes) from what it reports.
struct StatusFields {
    std::string signName, shownMessage, oldSchedule;
    uint8_t time[6] = {};  // second, minute, hour, day, month 0-11, years since 1900
    int16_t fahrenheit = 0, temperatureOffset = 0;
    bool automatic = false, scheduleRunning = false;
    uint8_t brightness = 0;  // percent
    uint16_t height = 0, width = 0;
};
void BuildStatus(const StatusFields& f, uint8_t* out);
// The percentage a legacy dimming level 0..63 stands for: 1..100.
uint8_t DimmingPercent(uint8_t level);
// Whether the six set-time fields form a valid date and time.
bool ValidTime(const uint8_t fields[6]);
}  // namespace legacy
