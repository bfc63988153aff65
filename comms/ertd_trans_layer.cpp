/*
 * Turns received bytes into commands or live text, one byte at a time. SYN opens a checksummed
 * frame whose payload goes up to the command layer; CR opens a streaming record that writes text
 * straight into the real-time data and may select a frame, with no reply. Answers come back
 * through SendData, which completes a prepared reply frame. The state is kept between calls, so a
 * frame may arrive in pieces.
 */
#include "comms/ertd_trans_layer.h"

#include <cstring>

#include "peripherals/peripheral.h"
#include "peripherals/rtd.h"

namespace {

int HexValue(uint8_t c) {
    // Hex digits count in upper case only, the form ChckSumToASCII writes.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr uint8_t kResponseAt = 10;  // the five response bytes in the reply
constexpr uint8_t kChecksumAt = 16;

}  // namespace

// Lays down the fixed parts of the reply once. Later only the address byte, the five response
// bytes and the two checksum characters change.
CERTDTransLayer::CERTDTransLayer() {
    m_reply[0] = kSyn;
    m_reply[1] = '0';
    for (int i = 2; i < 9; i++) m_reply[i] = '0';
    m_reply[9] = kSoh;
    for (uint32_t i = 0; i < kResponseBytes; i++) m_reply[kResponseAt + i] = '0';
    m_reply[15] = kEot;
    m_reply[kChecksumAt] = '0';
    m_reply[kChecksumAt + 1] = '0';
    m_reply[18] = kEtb;
}

uint8_t CERTDTransLayer::ASCIIToChckSum(const uint8_t* chars) {
    int hi = HexValue(chars[0]), lo = HexValue(chars[1]);
    if (hi < 0 || lo < 0) return 0;
    // The characters '4' and 'F' give 4 * 16 + 15 = 79.
    return uint8_t(hi << 4 | lo);
}

void CERTDTransLayer::ChckSumToASCII(uint8_t sum, uint8_t* chars) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    chars[0] = uint8_t(kDigits[sum >> 4]);
    chars[1] = uint8_t(kDigits[sum & 0x0F]);
}

void CERTDTransLayer::EndSession() {
    m_state = kHunt;
    if (m_pUpper) m_pUpper->EndSession();
}

int CERTDTransLayer::SendData(uint8_t* response, uint32_t length) {
    if (!response || length < kResponseBytes) return -1;
    // No reply goes out while the address byte is '0', which is also its value before the first
    // frame. The caller still gets 0, as after a sent reply.
    if (m_reply[1] == '0') return 0;
    std::memcpy(m_reply + kResponseAt, response, kResponseBytes);
    uint8_t sum = 0;
    // The sum modulo 256 runs from the address through EOT, the same span that is summed on
    // reception; SYN, the checksum and ETB stay outside.
    for (int i = 1; i <= 15; i++) sum = uint8_t(sum + m_reply[i]);
    ChckSumToASCII(sum, m_reply + kChecksumAt);
    if (m_pLower) m_pLower->SendData(m_reply, kReplyBytes);
    return 0;
}

int CERTDTransLayer::ProcessData(uint8_t* data, uint32_t length) {
    for (uint32_t i = 0; i < length; i++) Byte(data[i]);
    return -1;
}

void CERTDTransLayer::Byte(uint8_t b) {
    // SYN starts a new frame from any state, so a broken frame cannot hold up the next one. It
    // therefore cannot occur inside a payload.
    if (b == kSyn) m_state = kHunt;
    // CR likewise breaks into any state. The same byte then falls through to StreamByte, where
    // kWaitCr consumes it and moves on to the mode digit.
    if (b == kCr) {
        m_state = kStreaming;
        m_stream = kWaitCr;
    }
    switch (m_state) {
        case kHunt:
            if (b != kSyn) return;
            m_sum = 0;
            m_count = 0;
            m_errorCode = 0;
            m_length = 0;
            m_overflow = false;
            m_state = kAddress;
            return;
        case kAddress:
            // Kept in the reply so that the answer carries the address the host used.
            m_reply[1] = b;
            m_sum = uint8_t(m_sum + b);
            m_state = kHeader;
            return;
        case kHeader:
            m_sum = uint8_t(m_sum + b);
            if (++m_count >= kHeaderBytes) m_state = kPayload;
            return;
        case kPayload:
            m_sum = uint8_t(m_sum + b);
            // EOT is already in the sum at this point but is not stored in the payload.
            if (b == kEot) {
                m_count = 0;
                m_state = kChecksum;
            } else if (m_length < kPayloadMax) {
                m_payload[m_length++] = b;
            } else {
                // The excess bytes are still summed and consumed, so that the parser stays in step
                // up to the trailer.
                m_overflow = true;
            }
            return;
        case kChecksum:
            m_checksumChars[m_count++] = b;
            if (m_count < 2) return;
            // The error is only noted here; the reply waits for the trailer byte. The character
            // '3' becomes the last digit of "90003".
            if (ASCIIToChckSum(m_checksumChars) != m_sum) m_errorCode = '3';
            m_state = kTrailer;
            return;
        case kTrailer:
            // The trailer's arrival is what counts; its value is not compared.
            Trailer();
            m_state = kHunt;
            return;
        case kStreaming: StreamByte(b); return;
        default: m_state = kHunt; return;
    }
}

void CERTDTransLayer::Trailer() {
    // Longer than the buffer: the host's frame cannot be what it meant.
    if (m_overflow) return;
    if (m_errorCode) {
        std::memcpy(m_error, "9000", 4);
        m_error[4] = m_errorCode;
        // The error reply is sent from here, without involving the command layer.
        SendData(m_error, kResponseBytes);
        return;
    }
    // The command's answer returns through SendData during this call, while the address byte still
    // belongs to this frame.
    if (m_pUpper) m_pUpper->ProcessData(m_payload, m_length);
}

// After CR a record holds the mode digit, the frame's second and third digits, one skipped byte,
// the frame's first digit, two skipped bytes and then the text. Frame 123 thus arrives as '2',
// '3', a skipped byte and '1'.
void CERTDTransLayer::StreamByte(uint8_t b) {
    switch (m_stream) {
        case kWaitCr:
            if (b == kCr) {
                m_count = 0;
                m_stream = kMode;
            }
            return;
        case kMode:
            if (b < '0' || b > '9') {
                m_stream = kWaitCr;
                return;
            }
            // The flag is set when the mode digit differs from the previous record's. It decides
            // both whether a frame may be selected and whether the text is written live.
            m_frameChanged = b != m_lastModeDigit ? 1 : 0;
            m_lastModeDigit = b;
            m_stream = kFrame2;
            return;
        case kFrame2:
            m_frameChars[1] = b;
            m_stream = kFrame3;
            return;
        case kFrame3:
            m_frameChars[2] = b;
            m_stream = kSkipFrame;
            return;
        case kSkipFrame: m_stream = kFrame1; return;
        case kFrame1: {
            m_frameChars[0] = b;
            m_frameChars[3] = 0;
            m_stream = kSkipTwo;
            uint32_t number = 0;
            for (int i = 0; i < 3 && m_frameChars[i] >= '0' && m_frameChars[i] <= '9'; i++)
                number = number * 10 + uint32_t(m_frameChars[i] - '0');
            // Number 0 selects nothing, and a frame already selected from the stream is not
            // selected again.
            if (m_frameChanged && number > 0 && number != m_lastFrame) {
                m_lastFrame = number;
                m_outlets->SelectFrame(uint16_t(number), 1, nullptr);
            }
            // The counter is shared with the header and checksum states, so it must be zero before
            // the two skipped bytes are counted.
            m_count = 0;
            return;
        }
        case kSkipTwo:
            if (++m_count < 2) return;
            // Each record writes its text from the start of the area.
            m_position = 0;
            m_stream = kText;
            return;
        case kText: {
            char c = char(b);
            // Text has no length or end mark: characters are written singly until a SYN or CR is
            // caught in Byte.
            g_Peripheral.RTD().Write(m_position, &c, 1, m_frameChanged != 0);
            m_position = uint16_t(m_position + 1);
            return;
        }
        default: m_stream = kWaitCr; return;
    }
}
