// The user-mode network wire's filter over any frame from the board, and
// its rewrite of the frames coming back. The first byte picks the direction
// and whether the rest is the frame itself or is written over a well-formed
// lookup at an offset the second byte gives (so that the rewrite is reached
// without seeds). A frame is left as it was unless it is rewritten, and a
// rewrite keeps every checksum that held before it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim_wire_filter.h"
#include "support/check.h"

namespace {

constexpr uint32_t kHost = 0x0A000202u, kDns = 0x0A000203u, kBoard = 0x0A00020Fu;
constexpr uint16_t kDnsHostPort = 15353;

uint16_t get16(const std::vector<uint8_t>& f, size_t at) { return uint16_t(f[at] << 8 | f[at + 1]); }
uint32_t get32(const std::vector<uint8_t>& f, size_t at) { return uint32_t(get16(f, at)) << 16 | get16(f, at + 2); }

uint32_t sum(const uint8_t* p, size_t n, uint32_t s = 0) {
    for (size_t i = 0; i < n; i++) s += (i & 1) ? p[i] : uint32_t(p[i]) << 8;
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return s;
}

// Which of the frame's checksums hold: the IP header's, and the UDP or TCP
// segment's (a UDP segment without one counts as holding).
struct Sums {
    bool ip = false, transport = false;
    uint32_t src = 0, dst = 0;
};
Sums sums(const std::vector<uint8_t>& f) {
    Sums s;
    if (f.size() < 34 || get16(f, 12) != 0x0800 || (f[14] >> 4) != 4) return s;
    const size_t hl = size_t(f[14] & 15) * 4, total = get16(f, 16);
    if (hl < 20 || total < hl || total > f.size() - 14) return s;
    const uint8_t* h = f.data() + 14;
    s.ip = sum(h, hl) == 0xFFFF;
    s.src = get32(f, 26);
    s.dst = get32(f, 30);
    const uint8_t protocol = h[9];
    const size_t tl = total - hl;
    const uint8_t* t = h + hl;
    const uint32_t pseudo = (s.src >> 16) + (s.src & 0xFFFF) + (s.dst >> 16) + (s.dst & 0xFFFF) + protocol + tl;
    if (protocol == 17 && tl >= 8)
        s.transport = (t[6] == 0 && t[7] == 0) || sum(t, tl, pseudo) == 0xFFFF;
    else if (protocol == 6 && tl >= 20)
        s.transport = sum(t, tl, pseudo) == 0xFFFF;
    return s;
}

std::vector<uint8_t> lookup(uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport) {
    std::vector<uint8_t> f(14 + 20 + 8 + 12, 0);
    f[12] = 0x08;
    f[14] = 0x45;
    f[17] = uint8_t(f.size() - 14);
    f[22] = 64;
    f[23] = 17;
    for (int i = 0; i < 4; i++) {
        f[26 + size_t(i)] = uint8_t(src >> (24 - 8 * i));
        f[30 + size_t(i)] = uint8_t(dst >> (24 - 8 * i));
    }
    uint16_t ip = uint16_t(~sum(f.data() + 14, 20));
    f[24] = uint8_t(ip >> 8);
    f[25] = uint8_t(ip);
    f[34] = uint8_t(sport >> 8);
    f[35] = uint8_t(sport);
    f[36] = uint8_t(dport >> 8);
    f[37] = uint8_t(dport);
    f[39] = 20;
    f[42] = 0x12;
    const uint32_t pseudo = (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF) + 17 + 20;
    uint16_t u = uint16_t(~sum(f.data() + 34, 20, pseudo));
    f[40] = uint8_t(u >> 8);
    f[41] = uint8_t(u);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 2048) return 0;
    const bool outgoing = (data[0] & 1) == 0;
    std::vector<uint8_t> frame(data + 1, data + size);
    if ((data[0] & 2) && size >= 2) {
        frame = outgoing ? lookup(kBoard, 5000, kDns, 53) : lookup(kHost, kDnsHostPort, kBoard, 5000);
        size_t at = std::min<size_t>(data[1], frame.size());
        for (size_t i = 2; i < size; i++, at++) {
            if (at < frame.size())
                frame[at] = data[i];
            else
                frame.push_back(data[i]);
        }
    }
    sim::wire::FrameFilter filter({kHost, kDns, kDnsHostPort});
    // The board's port 5000 has looked something up: its answers are turned.
    std::vector<uint8_t> first = lookup(kBoard, 5000, kDns, 53);
    FUZZ_CHECK(filter.outgoing(first.data(), first.size()).verdict == sim::wire::Verdict::Rewritten, "own lookup");

    const std::vector<uint8_t> before = frame;
    const Sums was = sums(before);
    uint8_t* f = frame.empty() ? nullptr : frame.data();
    bool rewritten;
    if (outgoing) {
        sim::wire::Outcome o = filter.outgoing(f, frame.size());
        rewritten = o.verdict == sim::wire::Verdict::Rewritten;
        FUZZ_CHECK(!o.malformed || o.verdict == sim::wire::Verdict::Dropped, "a malformed frame never passes");
        if (o.verdict == sim::wire::Verdict::Pass)
            FUZZ_CHECK(was.dst == kHost || frame.size() < 34 || get16(frame, 12) != 0x0800 || was.dst == 0xFFFFFFFF,
                       "only the host or DHCP broadcasts pass");
    } else {
        rewritten = filter.incoming(f, frame.size());
    }
    if (!rewritten) {
        FUZZ_CHECK(frame == before, "left alone unless rewritten");
        return 0;
    }
    FUZZ_CHECK(frame.size() == before.size(), "the size stays");
    const Sums now = sums(frame);
    FUZZ_CHECK(outgoing ? now.dst == kHost : now.src == kDns, "rewritten address");
    FUZZ_CHECK(!was.ip || now.ip, "the IP checksum still holds");
    FUZZ_CHECK(!was.transport || now.transport, "the transport checksum still holds");
    return 0;
}
