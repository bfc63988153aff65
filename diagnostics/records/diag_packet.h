// The display link's diagnostic packets: a request as the application hands
// it to the packet layer, a reply as the layer hands it up, and the per-port
// transfer counters.
#pragma once

#include "diagnostics/records/diag_status_counters.h"

#include <cstdint>

// Request control words of the link (bit 16 set: a control word).
namespace diag_word {
constexpr uint32_t kStartOfFrame = 0x1FB01;
constexpr uint32_t kEndOfFrame = 0x1FD02;
constexpr uint32_t kReadPrimary = 0x1BC07;
constexpr uint32_t kReadSecondary = 0x1BC0C;
constexpr uint32_t kWritePrimary = 0x1BC0A;
constexpr uint32_t kWriteSecondary = 0x1BC0E;
constexpr uint32_t kFill = 0x1BC05;
constexpr uint32_t kTail = 0x1BC06;  // precedes the two zero words at a frame's end
constexpr uint32_t kIdle = 0x1BC80;
// Fixed words of the second frame.
constexpr uint32_t kSecond13 = 0x1BC13;
constexpr uint32_t kSecond10 = 0x1BC10;
constexpr uint32_t kSecond08 = 0x1BC08;

constexpr bool IsRead(uint32_t command) { return command == kReadPrimary || command == kReadSecondary; }
constexpr bool IsWrite(uint32_t command) { return command == kWritePrimary || command == kWriteSecondary; }
}  // namespace diag_word

// Device types on an output port.
namespace diag_node {
constexpr uint16_t kLogicCard = 0, kPanelController = 1, kMLC = 2, kPixelDriver = 3, kRepeater = 4, kModule = 5;
constexpr int kTypes = 6;
}  // namespace diag_node

struct Diagnostic_Packet_Tx {
    uint32_t verbosity;  // console detail of this transfer
    uint32_t port;
    uint32_t reserved0;
    uint32_t command;  // one of the four request control words
    uint32_t deviceType;
    uint32_t address;
    uint32_t reserved1;     // sent on the link
    uint32_t payloadCount;  // 1 to 4
    uint32_t payload[4];    // payload[0]: the sub-command
};

// Reply word positions.
namespace diag_reply {
constexpr int kWords = 305;
constexpr int kCode = 0, kPacketId = 1, kAddress = 2, kFlags = 3, kSize = 4, kCommand = 5, kData = 6;
constexpr uint16_t kReadLocked = 0x10, kWriteLocked = 0x20;
}  // namespace diag_reply

struct Diagnostic_Packet_Rx {
    uint16_t verbosity;
    uint16_t timeout;  // 1: the request failed after all retries
    uint16_t wordCount;
    uint16_t port;
    uint16_t words[diag_reply::kWords];
};
