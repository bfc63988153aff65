// The DNS and DHCP messages the stand-in's clients write and read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dhcp_wire.h"
#include "dns_wire.h"

using namespace sim::net;

// The expected query is 31 bytes: a 12-byte header, the labels as 1+5 and 1+7 bytes, the closing
// zero, then type and class at two bytes each. The ID 0x1234 goes out high byte first.
TEST(DnsWire, QueriesAreWrittenForValidNamesOnly) {
    uint8_t q[300];
    size_t n = dns::build_query(q, sizeof q, 0x1234, "1sign.example");
    const uint8_t want[] = {0x12, 0x34, 1, 0,   0,   1,   0,   0,   0,   0,   0, 0, 5, '1', 's', 'i',
                            'g',  'n',  7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 0, 1, 0,   1};
    ASSERT_EQ(n, sizeof want);
    EXPECT_EQ(std::memcmp(q, want, n), 0);
    // One more than the 63 bytes a DNS label may have.
    const std::string long_label(64, 'a');
    for (const char* bad : {"", ".", "a..b", "a b", long_label.c_str()})
        EXPECT_EQ(dns::build_query(q, sizeof q, 1, bad), 0u) << bad;
    // This name needs 30 bytes (12 + 8 + 5 + 1 + 4), so a 20-byte buffer must give 0 rather than a
    // cut query.
    EXPECT_EQ(dns::build_query(q, 20, 1, "example.test"), 0u);  // no room
}

// The reply is made from the query itself, so its ID and question match; each check then spoils
// one thing.
TEST(DnsWire, RepliesGiveTheFirstAddressOrSayWhyNot) {
    uint8_t q[300];
    size_t n = dns::build_query(q, sizeof q, 7, "a.test");
    std::vector<uint8_t> r(q, q + n);
    r[2] |= 0x80;  // a reply
    r[7] = 2;      // two answers: a CNAME-like record, then the A record
    // Both records name their owner by a pointer to offset 12, the question's name. This one has
    // type 5 and 2 data bytes, which the parser has to step over to reach the A record.
    const uint8_t other[] = {0xC0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 2, 0xC0, 12};
    const uint8_t a_rec[] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 1, 2, 3};
    r.insert(r.end(), other, other + sizeof other);
    r.insert(r.end(), a_rec, a_rec + sizeof a_rec);
    uint32_t addr = 0;
    EXPECT_EQ(dns::parse_reply(r.data(), r.size(), 7, &addr), dns::Reply::Address);
    EXPECT_EQ(addr, 0x0A010203u);
    EXPECT_EQ(dns::parse_reply(r.data(), r.size(), 8, &addr), dns::Reply::NotOurs);
    // One byte short: the A record announces 4 data bytes and only 3 are left.
    EXPECT_EQ(dns::parse_reply(r.data(), r.size() - 1, 7, &addr), dns::Reply::Malformed);
    std::vector<uint8_t> nx = r;
    // The answers are still in the message, but the error code has to win over them.
    nx[3] = 3;  // name error
    EXPECT_EQ(dns::parse_reply(nx.data(), nx.size(), 7, &addr), dns::Reply::NoAddress);
    EXPECT_EQ(dns::parse_reply(q, n, 7, &addr), dns::Reply::NotOurs);  // the query itself
}

TEST(DhcpWire, ARequestReadsBackAsTheServerWouldSeeIt) {
    dhcp::Request rq;
    rq.type = dhcp::kDiscover;
    rq.xid = 0xCAFEF00D;
    const uint8_t mac[6] = {0, 0x10, 0x20, 0x0a, 0x0b, 0x0c};
    std::memcpy(rq.mac, mac, 6);
    rq.host_name = "qnvt0a0b0c";
    uint8_t m[600];
    size_t n = dhcp::build(m, sizeof m, rq);
    // Options begin at byte 240, after 236 fixed bytes and the 4-byte magic cookie.
    ASSERT_GT(n, 240u);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[10], 0x80);  // answers broadcast
    const uint8_t* v;
    size_t len;
    ASSERT_TRUE(dhcp::find_option(m + 240, n - 240, 12, &v, &len));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v), len), "qnvt0a0b0c");
    // The same bytes as a server's ACK.
    m[0] = 2;
    // This relies on build writing option 53 first: code at 240, length at 241, value at 242.
    m[242] = dhcp::kAck;  // option 53's value
    m[16] = 10, m[17] = 77, m[18] = 0, m[19] = 60;
    dhcp::Reply r;
    ASSERT_TRUE(dhcp::parse(m, n, 0xCAFEF00D, mac, &r));
    EXPECT_EQ(r.type, dhcp::kAck);
    EXPECT_EQ(r.your_ip, 0x0A4D003Cu);
    EXPECT_FALSE(dhcp::parse(m, n, 0xCAFEF00E, mac, &r));
    EXPECT_FALSE(dhcp::parse(m, 239, 0xCAFEF00D, mac, &r));
    // Option 58 announces 4 bytes and only 2 follow.
    const uint8_t cut[] = {58, 4, 0, 0};  // an option that runs past the end
    EXPECT_FALSE(dhcp::find_option(cut, sizeof cut, 58, &v, &len));
}
