// The SNTP message (RFC 4330): 48 bytes, big-endian, read from and written
// to byte buffers so the answer reader can be fed anything.
#pragma once

#include <cstddef>
#include <cstdint>

// Seconds from 1 January 1900 to 1 January 1970.
constexpr uint32_t kNtpUnixOffset = 2208988800u;
constexpr size_t kSntpPacketSize = 48;

struct sntp_timestamp {
    uint32_t seconds = 0;
    uint32_t fraction = 0;
    bool operator==(const sntp_timestamp& o) const { return seconds == o.seconds && fraction == o.fraction; }
    bool operator!=(const sntp_timestamp& o) const { return !(*this == o); }
    bool IsZero() const { return seconds == 0 && fraction == 0; }
};

struct SntpPacket {
    uint8_t flags = 0;  // leap indicator (2 bits), version (3), mode (3)
    uint8_t stratum = 0;
    uint8_t poll = 0;
    uint8_t precision = 0;
    uint32_t rootDelay = 0;
    uint32_t rootDispersion = 0;
    uint32_t referenceId = 0;
    sntp_timestamp reference, originate, receive, transmit;

    uint8_t LeapIndicator() const { return uint8_t(flags >> 6); }
    uint8_t Mode() const { return uint8_t(flags & 7); }
};

// false when fewer than 48 bytes are given (the packet is left alone);
// bytes beyond 48 (extension fields) are not read.
bool sntp_parse(const uint8_t* data, size_t size, SntpPacket* out);
void sntp_write(const SntpPacket& p, uint8_t out[kSntpPacketSize]);

// Signed difference a - b of two NTP second counts, correct across the
// 2036 wrap as long as they are within 68 years of each other.
inline int32_t sntp_seconds_diff(uint32_t a, uint32_t b) { return int32_t(a - b); }
