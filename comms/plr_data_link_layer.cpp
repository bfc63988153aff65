/*
 * Turns a stream of bytes into checked frames and wraps replies in frames of their own.
 * ProcessData feeds Byte, a state machine that calls HeaderDone after a good header and DataDone
 * after the data; data frames then go to the upper layer, whose reply returns through SendData and
 * SendPacket. The address and tag taken from the last accepted header are used for the reply, so
 * an answer belongs to the frame received last. The last frame sent stays in m_tx, to be sent
 * again when a request is repeated.
 */
#include "comms/plr_data_link_layer.h"

#include <cstdio>
#include <cstring>

#include "comms/z5_serial_driver.h"
#include "hw/delay.h"
#include "hw/uart.h"
#include "platform/monitor.h"

// Shared by all links. It starts at 1, so the first read finds it set even before a frame has
// come.
uint8_t CPlrDataLinkLayer::m_bDataReceived = 1;

namespace {

// Frame types, held in the low four bits of the control byte; type 0 is ordinary data.
constexpr uint8_t kAck = 1, kNak = 2, kStatus = 3, kUnsupported = 4, kLarge = 5, kLargeReply = 6;
constexpr uint8_t kBlockSize = 7, kGroupOn = 8, kGroupOff = 9, kGroupGood = 10, kGroupMask = 11, kBaud = 12;
constexpr uint8_t kFirstGroup = 241;
constexpr uint32_t kIdleReads = 250000;

bool IsGroup(uint8_t a) { return a >= kFirstGroup; }

}  // namespace

// Received tags have their low four bits clear, so 0xFF equals none of them and the first frame to
// each address counts as new.
CPlrDataLinkLayer::CPlrDataLinkLayer() { std::memset(m_groupLastTag, 0xFF, sizeof m_groupLastTag); }

void CPlrDataLinkLayer::Configure(uint8_t address, bool resetGroups, bool closeAuthorisation) {
    m_ownAddress = address;
    if (resetGroups) {
        std::memset(m_groupEnabled, 0, sizeof m_groupEnabled);
        std::memset(m_groupLastTag, 0xFF, sizeof m_groupLastTag);
    }
    // Closing clears the flag here and in the layer above. HeaderDone then refuses everything but
    // data frames and status requests.
    if (closeAuthorisation) {
        m_bEnabled = 0;
        if (m_pUpper) m_pUpper->SetEnabled(0);
    }
}

void CPlrDataLinkLayer::EndSession() {
    m_state = kHunt;
    m_index = 0;
    m_lastOwnTag = 0xFF;
    m_broadcastLastTag = 0xFF;
    std::memset(m_groupLastTag, 0xFF, sizeof m_groupLastTag);
    // With no stored frame, a resend request sends nothing.
    m_txLength = 0;
    m_large = 0;
    if (m_pUpper) m_pUpper->EndSession();
}

// A unit whose own address is 0 or above 240 matches nothing, not even a broadcast to address 0.
bool CPlrDataLinkLayer::MatchAddress(uint8_t a) const {
    if (m_ownAddress == 0 || m_ownAddress > 240) return false;
    if (a == m_ownAddress || a == 0) return true;
    if (!IsGroup(a)) return false;
    return m_groupEnabled[a - kFirstGroup] != 0;
}

// False means a repeat, which HeaderDone answers with the stored reply instead of carrying it out
// again.
bool CPlrDataLinkLayer::MatchTag(uint8_t tag, uint8_t a) const {
    if (a == m_ownAddress) return tag != m_lastOwnTag;
    if (a == 0) return tag != m_broadcastLastTag;
    if (IsGroup(a) && m_groupEnabled[a - kFirstGroup]) return tag != m_groupLastTag[a - kFirstGroup];
    return false;
}

// Only a frame that arrived whole moves the tag on: one cut by a bad
// checksum must be taken when it is sent again with the same tag.
void CPlrDataLinkLayer::Commit(uint8_t a) {
    if (a == m_ownAddress)
        m_lastOwnTag = m_replyTag;
    else if (a == 0)
        m_broadcastLastTag = m_replyTag;
    else if (IsGroup(a))
        m_groupLastTag[a - kFirstGroup] = m_replyTag;
}

// Addresses below 241 are ignored, which also keeps the index within the table.
void CPlrDataLinkLayer::EnableBroadcast(uint8_t g) {
    if (IsGroup(g)) m_groupEnabled[g - kFirstGroup] = 1;
}

void CPlrDataLinkLayer::DisableBroadcast(uint8_t g) {
    if (IsGroup(g)) m_groupEnabled[g - kFirstGroup] = 0;
}

// Bit k stands for address 241 + k: with groups 241 and 243 on, the mask is 0x0005.
uint16_t CPlrDataLinkLayer::GetEnabledBroadcastAddresses() const {
    uint16_t mask = 0;
    for (int k = 0; k < kGroups; k++)
        if (m_groupEnabled[k]) mask = uint16_t(mask | (1u << k));
    return mask;
}

int CPlrDataLinkLayer::ProcessData(uint8_t* data, uint32_t length) {
    for (uint32_t i = 0; i < length; i++) Byte(data[i]);
    return int(length);
}

// The checksum is kept by subtracting each byte from zero, so the checksum byte must equal what is
// left. For 55 AA 01 00 10 the sum is 0x110, and the byte expected next is 0xF0.
void CPlrDataLinkLayer::Byte(uint8_t c) {
    switch (m_state) {
        case kHunt:
        case kIgnored:
        case kPassedUp:
            if (c == 0x55) {
                m_state = kStart;
                m_checksum = uint8_t(-0x55);
            } else {
                m_state = kHunt;
            }
            return;
        // A further 0x55 keeps the state, so 55 55 AA still starts a frame. The checksum counts
        // just one 0x55.
        case kStart:
            if (c == 0xAA) {
                m_state = kHeader;
                m_checksum = uint8_t(m_checksum - 0xAA);
                m_index = 0;
            } else if (c != 0x55) {
                m_state = kHunt;
            }
            return;
        case kHeader:
            m_header[m_index++] = c;
            if (m_index < 4) {
                m_checksum = uint8_t(m_checksum - c);
                return;
            }
            // A damaged header gets no answer, because the address in it may be wrong too.
            if (c != m_checksum) {
                m_state = kHunt;
                return;
            }
            HeaderDone();
            return;
        // One byte more than m_expected is collected, the last being the checksum. A frame without
        // data therefore still carries a checksum byte, which must be 0. The largest count, 65025
        // + 1, fits both m_rx and the 16-bit index.
        case kData:
            m_rx[m_index++] = c;
            if (m_index <= m_expected) {
                m_checksum = uint8_t(m_checksum - c);
                return;
            }
            DataDone();
            return;
    }
}

void CPlrDataLinkLayer::HeaderDone() {
    uint8_t a = m_header[0], len = m_header[1], type = uint8_t(m_header[2] & 0x0F);
    // Set first, so that each early return below skips the frame; only the data helper changes it
    // to collect more bytes.
    m_state = kIgnored;
    if (!MatchAddress(a)) return;
    m_bDataReceived = 1;
    m_replyAddress = a;
    m_replyTag = uint8_t(m_header[2] & 0xF0);
    if (!m_bEnabled && type != 0 && type != kStatus) {
        Answer(kNak);
        return;
    }
    // Status requests are answered even when their tag repeats.
    if (!MatchTag(m_replyTag, a) && type != kStatus) {
        SendPacket(nullptr, 0, kResend);
        return;
    }
    // Starts a new checksum, as the data is summed apart from the header.
    auto data = [this](uint32_t expected) {
        m_expected = expected;
        m_index = 0;
        m_checksum = 0;
        m_state = kData;
    };
    switch (type) {
        case 0:
            m_large = 0;
            data(len);
            return;
        case kLarge:
            m_large = 1;
            // The length counts blocks here: 3 blocks of 255 are 765 bytes.
            data(uint32_t(len) * m_blockSize);
            return;
        case kGroupOn:
        case kGroupOff:
        case kBaud: data(len); return;
        case kStatus: {
            Commit(a);
            const uint8_t answer[] = {2, 0xFF};
            Answer(kStatus, answer, sizeof answer);
            return;
        }
        case kBlockSize: {
            Commit(a);
            const uint8_t answer[] = {2, 1, m_blockSize};
            Answer(kStatus, answer, sizeof answer);
            return;
        }
        // Tells whether the last group frame's data arrived whole. Group frames get no answer
        // themselves, so a host can ask for the result at the unit's own address. The tag is not
        // committed.
        case kGroupGood: Answer(m_groupFrameGood ? kAck : kNak); return;
        case kGroupMask: {
            Commit(a);
            uint16_t mask = GetEnabledBroadcastAddresses();
            const uint8_t answer[] = {uint8_t(mask & 0xFF), uint8_t(mask >> 8)};
            Answer(kGroupMask, answer, sizeof answer);
            return;
        }
        default: Answer(kUnsupported); return;
    }
}

void CPlrDataLinkLayer::DataDone() {
    uint8_t a = m_replyAddress, type = uint8_t(m_header[2] & 0x0F);
    m_state = kIgnored;
    if (m_rx[m_expected] != m_checksum) {
        if (IsGroup(a)) m_groupFrameGood = 0;
        Answer(kNak);
        return;
    }
    // Committed before the command runs, so a repeat is answered from the stored reply and not
    // carried out twice.
    Commit(a);
    if (IsGroup(a)) m_groupFrameGood = 1;
    switch (type) {
        case kGroupOn:
            // In a frame without data this byte is the checksum, 0, which is no group address and
            // changes nothing.
            EnableBroadcast(m_rx[0]);
            Answer(kAck);
            return;
        case kGroupOff:
            DisableBroadcast(m_rx[0]);
            Answer(kAck);
            return;
        // The rate comes low byte first: 00 C2 01 00 is 0x0001C200, or 115200. The acknowledge
        // must be sent before the rate changes, or the host would not be able to read it.
        case kBaud: {
            // Four data bytes, and a port whose rate can change.
            uint32_t baud = m_expected >= 4 ? uint32_t(m_rx[0]) | uint32_t(m_rx[1]) << 8 | uint32_t(m_rx[2]) << 16 |
                                                  uint32_t(m_rx[3]) << 24
                                            : 0;
            bool ok = m_pSerial && (baud == 2400 || baud == 4800 || baud == 19200 || baud == 28800 || baud == 38400 ||
                                    baud == 57600 || baud == 115200);
            Answer(ok ? kAck : kNak);
            if (ok) SetBaudRate(baud);
            return;
        }
        default:
            m_state = kPassedUp;
            // The length includes the checksum byte, so the upper layer gets one byte more than
            // the data.
            if (m_pUpper) m_pUpper->ProcessData(m_rx, m_expected + 1);
            return;
    }
}

void CPlrDataLinkLayer::Answer(uint8_t type, const uint8_t* data, uint32_t n) {
    SendPacket(const_cast<uint8_t*>(data), n, type);
}

int CPlrDataLinkLayer::SendData(uint8_t* data, uint32_t length) {
    return SendPacket(data, length, m_large ? kLargeReply : kAck);
}

// Nothing is sent for a broadcast or group frame, so units sharing an address do not answer
// together. Data beyond the limit is cut off and the result is still 0.
int CPlrDataLinkLayer::SendPacket(uint8_t* data, uint32_t n, uint8_t type) {
    if (!m_pLower || m_replyAddress == 0 || m_replyAddress > 240) return -1;
    if (type > 15) {
        if (!m_txLength) return -1;
        m_pLower->SendData(m_tx, m_txLength);
        return 0;
    }
    if (!data) n = 0;
    uint32_t max = type == kLargeReply ? kMaxData : 255;
    if (n > max) n = max;
    m_tx[0] = 0x55;
    m_tx[1] = 0xAA;
    m_tx[2] = m_ownAddress;
    // A large reply gives its length in blocks, rounded up: 300 bytes give 554 / 255 = 2.
    m_tx[3] = uint8_t(type == kLargeReply ? (n + 254) / 255 : n);
    m_tx[4] = uint8_t(type | m_replyTag);
    // Makes the six header bytes add up to 0 modulo 256, which is what the receiving side checks.
    m_tx[5] = uint8_t(-(0x55 + 0xAA + m_tx[2] + m_tx[3] + m_tx[4]));
    if (n == 0) {
        // A reply without data ends after the header, with no data checksum.
        m_txLength = 6;
    } else {
        std::memcpy(m_tx + 6, data, n);
        uint8_t sum = 0;
        for (uint32_t i = 0; i < n; i++) sum = uint8_t(sum + data[i]);
        m_tx[6 + n] = uint8_t(-sum);
        m_txLength = n + 7;
    }
    m_pLower->SendData(m_tx, m_txLength);
    return 0;
}

int CPlrDataLinkLayer::SetBaudRate(uint32_t baud) {
    if (!m_pSerial) return 0;
    // The acknowledge leaves at the old rate.
    for (uint32_t i = 0; i < kIdleReads && !m_pSerial->Idle(); i++) spin_delay(1);
    char cmd[40];
    std::snprintf(cmd, sizeof cmd, "idev -d%d baud %u", m_pSerial->Base() == hw::uart::kUart0Base ? 0 : 1,
                  unsigned(baud));
    mon_docommand(cmd, 0);
    return 0;
}
