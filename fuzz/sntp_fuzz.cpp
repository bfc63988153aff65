// The SNTP answer reader: any bytes are read without overrun (exactly the
// size given, so a read past it is a heap overflow), nothing shorter than a
// whole message is taken, and what is read writes back to the same 48 bytes.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/sntp_packet.h"
#include "support/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    SntpPacket p;
    bool ok = sntp_parse(copy.data(), copy.size(), &p);
    FUZZ_CHECK(ok == (size >= kSntpPacketSize), "only whole messages are read");
    if (!ok) return 0;
    uint8_t back[kSntpPacketSize];
    sntp_write(p, back);
    FUZZ_CHECK(std::memcmp(back, data, kSntpPacketSize) == 0, "round trip");
    FUZZ_CHECK(p.Mode() == (data[0] & 7) && p.LeapIndicator() == (data[0] >> 6), "flag fields");
    int64_t d = sntp_seconds_diff(p.transmit.seconds, p.receive.seconds);
    FUZZ_CHECK(uint32_t(p.receive.seconds + uint32_t(d)) == p.transmit.seconds && d >= INT32_MIN && d <= INT32_MAX,
               "signed differences");
    return 0;
}
