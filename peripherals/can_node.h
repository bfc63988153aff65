// A device on the CAN bus: its identifier, the frame layout every node
// shares, acceptance of received frames and a connection state counted from
// the frames seen.
//
// Frame (8 data bytes): byte 0 = kind (bits 7..6) | command (bits 5..0);
// byte 1 = piece number from 1; byte 2 = piece count; bytes 3..7 = five
// payload bytes of the piece, zero-filled. Payload numbers are big-endian.
#pragma once

#include <cstdint>

class CCANNode {
public:
    static constexpr uint8_t kKindCommand = 0x00, kKindData = 0x40, kKindAck = 0xC0;
    static constexpr uint8_t kKindMask = 0xC0, kCommandMask = 0x3F;
    static constexpr uint32_t kAnswer = 0x80;  // a node answers under its id + this
    static constexpr int kFrameBytes = 8, kPieceBytes = 5;

    virtual ~CCANNode() = default;
    virtual void SetDefault() = 0;
    // A data frame's payload: frame bytes 3..7.
    virtual void Set(uint8_t* payload) = 0;

    void Init(uint32_t id) { nodeId = id; }
    int SendPacket(uint32_t id, bool remote, uint8_t length, uint8_t* data);
    // The payload in pieces of five bytes to this node's id (the id argument
    // is not used); an empty payload is one piece.
    int SendCmnd(uint8_t kind, uint8_t command, uint32_t id, uint8_t length, uint8_t* payload);
    // Asks for a reading unless one just arrived (commands 0-2 only).
    void Poll(uint32_t id, uint8_t command, uint8_t* payload, uint8_t length);
    // 1 when the frame belongs to this node (and was handled).
    int Process(uint32_t id, bool remote, uint8_t length, uint8_t* frame);
    void UpdateCANConnectionStatus();
    bool IsConnected() const { return connected != 0; }
    bool Accepts(uint32_t id) const;

    uint8_t connected = 1;
    uint32_t nodeId = 0;
    uint8_t constant = 75;
    uint8_t spare = 0;
    uint8_t readingReceived = 0;
    uint16_t version = 0;  // value 1 of the last command-2 data frame
    uint16_t type = 0;     // value 2
    uint32_t framesSeen = 3;
};
