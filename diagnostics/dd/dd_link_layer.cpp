/*
 * Sends a command character by character, each waiting on an event flag that the receiving side
 * sets when the echo arrives. The receiving side is a state machine: idle characters become echo
 * or prompt flags, and an 'R' starts a reply whose payload is collected and checked against its
 * sum. A good payload goes up before the reply flag is set, so the data has been delivered when
 * SendData returns. Flags, buffers and state serve a single command, so sends must not overlap.
 */
#include "diagnostics/dd/dd_link_layer.h"

#include <cstdio>
#include <cstring>

#include "platform/hex_digit.h"

unsigned char Char2Hex(unsigned char c) {
    const int d = HexDigit(static_cast<char>(c));
    return d < 0 ? 255 : static_cast<unsigned char>(d);
}

// Stops at the first character that is not a digit and keeps what it has: "12G4" gives 0x12.
uint32_t ahtoi(const char* text) {
    uint32_t v = 0;
    for (int i = 0; i < 8 && text[i]; i++) {
        unsigned char d = Char2Hex(static_cast<unsigned char>(text[i]));
        if (d == 255) break;
        v = v << 4 | d;
    }
    return v;
}

UINT CDDLinkLayer::ConfigureDriver(unsigned char port) {
    m_port = port;
    return tx_event_flags_create(&m_events, const_cast<CHAR*>("DD_EVENT_FLAGS"));
}

// Takes the bit as it succeeds, so one echo releases one character; bits not waited for stay set.
bool CDDLinkLayer::Wait(ULONG bit, ULONG ticks) {
    ULONG got = 0;
    return tx_event_flags_get(&m_events, bit, TX_OR_CLEAR, &got, ticks) == TX_SUCCESS;
}

// The echo is not compared with what was sent: an idle character other than '>' counts. A command
// must therefore not contain '>', whose echo would set the prompt flag instead.
bool CDDLinkLayer::SendChar(uint8_t c) {
    if (m_pLower) m_pLower->SendData(&c, 1);
    return Wait(kEchoBit, kCharWait);
}

int CDDLinkLayer::SendData(uint8_t* text, uint32_t length) {
    // Abandons a half-received reply, so that the coming characters are read as echoes and not as
    // its payload.
    m_state = kIdle;
    if (length == 0) return 0;
    const uint8_t first = text[0];
    const bool request = first == 'S';
    // Only data requests and the select and disconnect commands pass; other text is refused before
    // anything is sent.
    if (!request && first != 'd' && first != 'D') return 0;
    uint16_t sum = 0;
    for (uint32_t i = 0; i < length; i++) {
        if (!SendChar(text[i])) return 0;
        sum = static_cast<uint16_t>(sum + text[i]);
    }
    // A request is followed by the 16-bit sum of its characters as four digits and a carriage
    // return. For "S|" that is 83 + 124 = 207, sent as "00CF".
    if (request) {
        std::memset(m_data, 0, kClearedChars);
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04X\r", unsigned(sum));
        m_replyGood = false;
        // Set before the carriage return goes out, because the reply may follow it at once and
        // would otherwise be dropped.
        m_outstanding = true;
        for (int i = 0; i < 5; i++) {
            if (!SendChar(static_cast<uint8_t>(digits[i]))) {
                m_outstanding = false;
                return 0;
            }
        }
        bool replied = Wait(kReplyBit, kReplyWait);
        // Cleared as soon as the wait ends, so that a late reply is not passed up.
        m_outstanding = false;
        if (!replied) return 0;
        // A reply whose sum failed is a failed request, after its prompt.
        bool prompt = Wait(kPromptBit, kCharWait);
        return prompt && m_replyGood ? 1 : 0;
    }
    // Select and disconnect carry no sum and get no reply; the prompt alone decides.
    return Wait(kPromptBit, kCharWait) ? 1 : 0;
}

void CDDLinkLayer::EndReply() {
    m_checksum[m_index < kChecksumChars ? m_index : kChecksumChars] = 0;
    // Needs at least one digit and no overflow. Only the low 16 bits count, so a five-digit
    // "100CF" matches a sum of 0x00CF.
    bool good = !m_checksumOverflow && m_index > 0 && (ahtoi(m_checksum) & 0xFFFF) == m_sum;
    // A reply after its request gave up is dropped: nobody waits for it.
    if (good && m_outstanding && m_pUpper) m_pUpper->ProcessData(reinterpret_cast<uint8_t*>(m_data), m_payloadLength);
    if (m_outstanding) m_replyGood = good;
    m_state = kIdle;
    // Comes last because it wakes the sender, which then reads m_replyGood.
    tx_event_flags_set(&m_events, kReplyBit, TX_OR);
}

int CDDLinkLayer::ProcessData(uint8_t* chars, uint32_t count) {
    for (uint32_t k = 0; k < count; k++) {
        const uint8_t c = chars[k];
        // An 'R' restarts the reply in whatever state it arrives, dropping a partial one. It then
        // falls into the switch and is summed itself: the sum runs from 'R' through the '|'.
        if (c == 'R') {
            m_state = kReplyStarted;
            m_sum = 0;
        }
        switch (m_state) {
            case kIdle:
                m_lastIdle = c;
                tx_event_flags_set(&m_events, c == '>' ? kPromptBit : kEchoBit, TX_OR);
                break;
            case kReplyStarted:
                m_sum = static_cast<uint16_t>(m_sum + c);
                // Held at zero until the brace, so that the payload starts at the front of the
                // buffer.
                m_index = 0;
                if (c == '{') m_state = kInPayload;
                break;
            case kInPayload:
                m_sum = static_cast<uint16_t>(m_sum + c);
                if (c == '}') {
                    // The index also counts dropped characters, so the length is limited to what
                    // was stored: 10003 received give 10000.
                    m_payloadLength = m_index < kPayloadChars ? m_index : kPayloadChars;
                    m_index = 0;
                    m_checksumOverflow = false;
                    m_state = kAfterPayload;
                } else {
                    // Beyond the buffer the excess is dropped; the sum goes on.
                    if (m_index < kPayloadChars) m_data[m_index] = static_cast<char>(c);
                    m_index++;
                }
                break;
            case kAfterPayload:
                m_sum = static_cast<uint16_t>(m_sum + c);
                if (c == '|') {
                    m_index = 0;
                    m_checksumOverflow = false;
                    m_state = kInChecksum;
                } else {
                    if (m_index < kChecksumChars) m_checksum[m_index] = static_cast<char>(c);
                    m_index++;
                }
                break;
            case kInChecksum:
                if (c == '\r') {
                    EndReply();
                } else if (m_index < kChecksumChars) {
                    m_checksum[m_index++] = static_cast<char>(c);
                } else {
                    // More than five digits: no sum can match.
                    m_checksumOverflow = true;
                }
                break;
            default: break;
        }
    }
    return 0;
}
