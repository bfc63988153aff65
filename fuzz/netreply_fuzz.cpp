// The network stack's readers of other hosts' answers: a DNS reply and a
// DHCP reply, from any bytes. The first byte picks the reader, and whether
// the rest is the message itself or is written over a well-formed reply at
// an offset the second byte gives (so that the deep paths are reached
// without seeds); the message sits in a buffer of exactly its size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dhcp_wire.h"
#include "dns_wire.h"
#include "support/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 2048) return 0;
    std::vector<uint8_t> msg(data + 1, data + size);
    if ((data[0] & 2) && size >= 2) {
        std::vector<uint8_t> base;
        if (data[0] & 1) {
            uint8_t q[300];
            size_t n = sim::net::dns::build_query(q, sizeof q, 0x0101, "sign.example");
            base.assign(q, q + n);
            base[2] |= 0x80;
            base[7] = 1;
            const uint8_t a[] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 1, 2, 3};
            base.insert(base.end(), a, a + sizeof a);
        } else {
            sim::net::dhcp::Request r;
            r.xid = 0x01020304;
            r.host_name = "qnvt0a0b0c";
            r.requested_ip = 0x0A000001;
            uint8_t m[600];
            size_t n = sim::net::dhcp::build(m, sizeof m, r);
            base.assign(m, m + n);
            base[0] = 2;
        }
        size_t at = std::min<size_t>(data[1], base.size());
        for (size_t i = 2; i < size; i++) {
            if (at < base.size())
                base[at] = data[i];
            else
                base.push_back(data[i]);
            at++;
        }
        msg = base;
    }
    const uint8_t* m = msg.empty() ? nullptr : msg.data();
    if (data[0] & 1) {
        uint32_t address = 0xDEADBEEF;
        uint16_t id = m && msg.size() >= 2 ? uint16_t(m[0] << 8 | m[1]) : 0;
        auto r = sim::net::dns::parse_reply(m, msg.size(), id, &address);
        FUZZ_CHECK(r == sim::net::dns::Reply::Address || address == 0xDEADBEEF, "address only with an answer");
        // A query the client writes reads back as not a reply.
        uint8_t q[300];
        size_t n = sim::net::dns::build_query(q, sizeof q, 7, "sign.example");
        FUZZ_CHECK(n > 0 && sim::net::dns::parse_reply(q, n, 7, &address) == sim::net::dns::Reply::NotOurs,
                   "own query");
    } else {
        uint8_t mac[6] = {};
        uint32_t xid = 0;
        if (msg.size() >= 34) {
            xid = uint32_t(m[4]) << 24 | uint32_t(m[5]) << 16 | uint32_t(m[6]) << 8 | m[7];
            std::memcpy(mac, m + 28, 6);
        }
        sim::net::dhcp::Reply r;
        if (sim::net::dhcp::parse(m, msg.size(), xid, mac, &r)) {
            FUZZ_CHECK(r.options_size <= sim::net::dhcp::kOptionsMax, "options fit");
            const uint8_t* v = nullptr;
            size_t len = 0;
            for (unsigned code = 1; code < 255; code++)
                if (sim::net::dhcp::find_option(r.options, r.options_size, uint8_t(code), &v, &len))
                    FUZZ_CHECK(v >= r.options && v + len <= r.options + r.options_size, "option inside");
        }
        const uint8_t* v = nullptr;
        size_t len = 0;
        if (m && sim::net::dhcp::find_option(m, msg.size(), 53, &v, &len))
            FUZZ_CHECK(v >= m && v + len <= m + msg.size(), "raw option inside");
    }
    return 0;
}
