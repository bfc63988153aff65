// The sign command protocol's data link: frames assembled byte by byte,
// header and data checksums, unit, broadcast and group addresses, repeated
// frames answered from the last reply by their tag, and the link's own
// control frames. Frame layout: 0x55 0xAA, address, length, control (type
// in bits 0-3, tag in bits 4-7), header checksum, data, data checksum.
#pragma once

#include <cstdint>

#include "comms/protocol.h"

class CZ5SerialDriver;

class CPlrDataLinkLayer : public CProtocol {
public:
    static constexpr uint32_t kMaxData = 255u * 255u;  // a large frame's 255 blocks
    static constexpr uint8_t kResend = 16;             // SendPacket: the last frame again
    static constexpr int kGroups = 15;                 // addresses 241..255

    // Set whenever a frame header is accepted for this unit (any instance);
    // the schedule manager reads and clears it.
    static uint8_t m_bDataReceived;

    CPlrDataLinkLayer();

    int Poll() override { return 0; }
    // The application layer's reply: an acknowledge, or a large reply after
    // a large request.
    int SendData(uint8_t* data, uint32_t length) override;
    // Feeds each byte to the receive state machine; the length.
    int ProcessData(uint8_t* data, uint32_t length) override;
    // 0 when sent, -1 when not (no lower layer, or nothing to answer to).
    virtual int SendPacket(uint8_t* data, uint32_t length, uint8_t type);
    // A network peer left: the receive state, the last tags and the last
    // reply (a resend request must not get the previous peer's) are
    // forgotten, then the application layer ends its session.
    void EndSession() override;
    void ResetFraming() override { m_state = kHunt; }

    void Configure(uint8_t address, bool resetGroups, bool closeAuthorisation);
    bool MatchAddress(uint8_t a) const;
    // Whether a frame with this tag is new for address a.
    bool MatchTag(uint8_t tag, uint8_t a) const;
    void EnableBroadcast(uint8_t g);
    void DisableBroadcast(uint8_t g);
    uint16_t GetEnabledBroadcastAddresses() const;
    // The serial driver whose UART a baud-rate request changes; null on a
    // network stack, where such a request is refused.
    void SetSerialDriver(CZ5SerialDriver* driver) { m_pSerial = driver; }
    int SetBaudRate(uint32_t baud);

private:
    enum State : uint32_t { kHunt, kStart, kHeader, kData, kIgnored, kPassedUp };

    void Byte(uint8_t c);
    void HeaderDone();
    void DataDone();
    // A frame's tag becomes the last one of its address class.
    void Commit(uint8_t address);
    void Answer(uint8_t type, const uint8_t* data = nullptr, uint32_t n = 0);

    uint8_t m_ownAddress = 1;
    uint8_t m_replyAddress = 0;
    uint8_t m_replyTag = 0;
    uint8_t m_lastOwnTag = 0xFF;
    uint8_t m_checksum = 0;
    uint8_t m_header[4] = {};
    uint16_t m_index = 0;
    State m_state = kHunt;
    uint8_t m_groupFrameGood = 0;
    uint8_t m_groupEnabled[kGroups] = {};
    uint8_t m_groupLastTag[kGroups];
    uint8_t m_broadcastLastTag = 0xFF;
    uint8_t m_blockSize = 255;
    uint32_t m_expected = 0;
    uint8_t m_large = 0;
    CZ5SerialDriver* m_pSerial = nullptr;
    uint32_t m_txLength = 0;  // bytes of the last frame sent; 0 before the first
    uint8_t m_rx[kMaxData + 1];
    uint8_t m_tx[6 + kMaxData + 1];
};
