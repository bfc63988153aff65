// The real-time-data protocol's framing layer. A frame is SYN, an address
// character ('0': no reply), seven header characters, the payload (SOH, a
// three-digit command code, the arguments), EOT, two upper-case hexadecimal
// checksum characters (the 8-bit sum from the address to EOT) and a trailer
// byte, on whose arrival the frame is acted on. A CR anywhere starts a
// streaming record instead: real-time data poured in without framing.
#pragma once

#include <cstdint>

#include "comms/ertd_outlets.h"
#include "comms/protocol.h"

class CERTDTransLayer : public CProtocol {
public:
    static constexpr uint8_t kSyn = 0x16;
    static constexpr uint8_t kCr = 0x0D;
    static constexpr uint8_t kSoh = 0x01;
    static constexpr uint8_t kEot = 0x04;
    static constexpr uint8_t kEtb = 0x17;
    static constexpr uint32_t kHeaderBytes = 7;
    static constexpr uint32_t kPayloadMax = 2100;
    static constexpr uint32_t kResponseBytes = 5;
    static constexpr uint32_t kReplyBytes = 19;

    // Receive states.
    enum RxState : uint8_t { kHunt, kAddress, kHeader, kPayload, kChecksum, kTrailer, kStreaming };

    CERTDTransLayer();
    int Poll() override { return 0; }
    // Frames the first five bytes of `response` as the reply to the last
    // request (nothing when it was addressed '0'); 0, or -1 when fewer than
    // five bytes are given.
    int SendData(uint8_t* response, uint32_t length) override;
    // Consumes bytes; -1.
    int ProcessData(uint8_t* data, uint32_t length) override;
    // A half-received frame or record is dropped.
    void ResetFraming() override { m_state = kHunt; }
    void EndSession() override;
    // Stored; nothing reads it.
    virtual void ConfigureDriver(unsigned char value) { m_driverByte = value; }

    void SetOutlets(CERTDOutlets* outlets) { m_outlets = ResolveERTDOutlets(outlets); }
    uint8_t State() const { return m_state; }

    // Two checksum characters to their value: '0'-'9' and 'A'-'F' only; any
    // other character makes the value 0.
    static uint8_t ASCIIToChckSum(const uint8_t* chars);
    // The value as two upper-case hexadecimal characters.
    static void ChckSumToASCII(uint8_t sum, uint8_t* chars);

private:
    void Byte(uint8_t b);
    void StreamByte(uint8_t b);
    void Trailer();

    uint8_t m_state = kHunt;
    uint8_t m_driverByte = 0;
    uint8_t m_payload[kPayloadMax] = {};
    uint8_t m_error[kResponseBytes] = {};
    uint8_t m_checksumChars[2] = {};
    uint8_t m_reply[kReplyBytes] = {};
    uint8_t m_lastModeDigit = 0;

    // Receive counters, this layer's own (one stack's frames never mix with
    // another's).
    uint32_t m_length = 0;
    bool m_overflow = false;  // the payload outgrew kPayloadMax: dropped
    uint8_t m_sum = 0;
    uint8_t m_errorCode = 0;  // 0 or '3'
    uint32_t m_count = 0;
    // Streaming.
    enum Stream : uint8_t { kWaitCr = 1, kMode, kFrame2, kFrame3, kFrame1 = 6, kSkipFrame = 7, kSkipTwo, kText };
    uint8_t m_stream = 0;
    uint8_t m_frameChanged = 0;
    uint8_t m_frameChars[4] = {};
    uint32_t m_lastFrame = 0;
    uint16_t m_position = 0;

    CERTDOutlets* m_outlets = ResolveERTDOutlets(nullptr);
};
