// The display driver's serial dialogue: it echoes every character it is
// sent, shows '>' when ready, and answers a data request with
// 'R' ... '{' payload '}' ... '|' checksum CR. This layer sends one command
// at a time and waits for each echo, the reply and the prompt; the reply's
// payload goes up to the application layer.
#pragma once

#include <cstdint>

#include "comms/protocol.h"
#include "tx_api.h"

// 0-15 for a hexadecimal digit of either case, 255 for anything else.
unsigned char Char2Hex(unsigned char c);
// Up to 8 hexadecimal digits from the start of text (0 for none).
uint32_t ahtoi(const char* text);

class CDDLinkLayer : public CProtocol {
public:
    static constexpr uint32_t kPayloadChars = 10000;
    static constexpr uint32_t kChecksumChars = 5;
    static constexpr uint32_t kClearedChars = 1000;  // of the payload, before a request
    enum State : uint8_t { kIdle = 0, kReplyStarted = 7, kInPayload = 2, kAfterPayload = 4, kInChecksum = 6 };
    static constexpr ULONG kEchoBit = 1, kPromptBit = 2, kReplyBit = 4;
    static constexpr ULONG kCharWait = 100, kReplyWait = 500;

    CDDLinkLayer() = default;
    // Stores the port and creates the layer's "DD_EVENT_FLAGS"; the kernel's
    // status. Once: the group is never deleted, so the layer must outlive
    // the kernel.
    UINT ConfigureDriver(unsigned char port);
    int Poll() override { return 0; }
    // Sends one command and waits for the answer: 1 when every echo, the
    // reply (a data request) and the prompt came in time and the reply's sum
    // held, else 0.
    int SendData(uint8_t* text, uint32_t length) override;
    // Received characters; always 0.
    int ProcessData(uint8_t* chars, uint32_t count) override;

    uint8_t ReplyState() const { return m_state; }
    uint8_t LastIdleChar() const { return m_lastIdle; }
    uint32_t PayloadLength() const { return m_payloadLength; }
    const char* Payload() const { return m_data; }
    // "DD_EVENT_FLAGS": the echo, prompt and reply bits the sender waits on.
    TX_EVENT_FLAGS_GROUP& EventFlags() { return m_events; }

private:
    bool SendChar(uint8_t c);
    bool Wait(ULONG bit, ULONG ticks);
    void EndReply();

    uint8_t m_port = 0;
    TX_EVENT_FLAGS_GROUP m_events{};
    char m_data[kPayloadChars] = {};
    char m_checksum[kChecksumChars + 1] = {};
    uint32_t m_payloadLength = 0;
    uint8_t m_lastIdle = 0;
    volatile uint8_t m_state = kIdle;
    uint32_t m_index = 0;  // into the payload or the checksum text
    uint16_t m_sum = 0;
    bool m_checksumOverflow = false;
    // A data request waits for its reply: only then does a payload go up,
    // and whether its sum held decides the request.
    volatile bool m_outstanding = false;
    volatile bool m_replyGood = false;
};
