// The user-mode network wire's check of the board's frames, and the
// addressing its network takes from the board's.
#include <gtest/gtest.h>

#include <string>

#include "sim_wire_filter.h"
#include "sim_wire_slirp_network.h"
#include "support/ethernet_frames.h"

using namespace frames;
using sim::wire::FrameFilter;
using sim::wire::Verdict;

namespace {

// The three addresses share one /24 and differ only in the last byte, so a match on the network
// alone would not tell the host, the DNS address and the board apart.
const uint32_t kHost = ip(10, 0, 2, 2), kDns = ip(10, 0, 2, 3), kBoard = ip(10, 0, 2, 15);
// Differs from 53, so a lookup whose port was left alone cannot pass for one that was turned.
const uint16_t kDnsHostPort = 15353;

FrameFilter filter() { return FrameFilter({kHost, kDns, kDnsHostPort}); }

// A whole DNS question in 19 bytes: a 12-byte header with one question, the name "a" in 3 bytes,
// then type A and class IN in 4.
Frame query() { return Frame{0xAB, 0xCD, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 0, 0, 1, 0, 1}; }

// Just the 14-byte Ethernet header and a zeroed 40-byte IPv6 header, whose first byte 0x60 holds
// version 6 in its high half.
Frame ipv6_frame() {
    Frame f = ethernet(kIpv6);
    f.resize(14 + 40, 0);
    f[14] = 0x60;
    return f;
}

// Takes the frame by value, so the caller's stays as it was. The index is not checked: it must lie
// inside the frame.
Frame with(Frame f, size_t at, uint8_t value) {
    f[at] = value;
    return f;
}

}  // namespace

TEST(WireFilter, OnlyTheHostArpAndDhcpPassAndLookupsAreTurned) {
    struct Case {
        const char* what;
        Frame frame;
        Verdict verdict;
        // Compared only for dropped frames. It stays 0 where the frame has no IPv4 destination to
        // report: IPv6, VLAN tagged or too short.
        uint32_t logged_destination;
    };
    const Case cases[] = {
        {"ARP", arp_request(kBoard, kHost), Verdict::Pass, 0},
        {"UDP to the host", udp(kBoard, 5000, kHost, 123, {1, 2, 3}), Verdict::Pass, 0},
        {"TCP to the host", tcp(kBoard, 5000, kHost, 80, kSyn, 1), Verdict::Pass, 0},
        {"ICMP to the host", ipv4(kBoard, kHost, kIcmp, Frame(8, 0)), Verdict::Pass, 0},
        {"DHCP discover", udp(0, 68, 0xFFFFFFFF, 67, Frame(240, 0)), Verdict::Pass, 0},
        {"DNS over UDP", udp(kBoard, 5000, kDns, 53, query()), Verdict::Rewritten, 0},
        {"DNS over TCP", tcp(kBoard, 5001, kDns, 53, kSyn, 7), Verdict::Rewritten, 0},
        {"another host", udp(kBoard, 5000, ip(192, 0, 2, 1), 53, query()), Verdict::Dropped, ip(192, 0, 2, 1)},
        {"TCP out", tcp(kBoard, 5000, ip(192, 0, 2, 1), 80, kSyn, 1), Verdict::Dropped, ip(192, 0, 2, 1)},
        {"another broadcast", udp(kBoard, 137, 0xFFFFFFFF, 137, {1}), Verdict::Dropped, 0xFFFFFFFF},
        {"network broadcast", udp(kBoard, 68, ip(10, 0, 2, 255), 67, {1}), Verdict::Dropped, ip(10, 0, 2, 255)},
        {"multicast", udp(kBoard, 5353, ip(224, 0, 0, 251), 5353, {1}), Verdict::Dropped, ip(224, 0, 0, 251)},
        {"the DNS address, not port 53", udp(kBoard, 5000, kDns, 54, query()), Verdict::Dropped, kDns},
        {"ICMP to the DNS address", ipv4(kBoard, kDns, kIcmp, Frame(8, 0)), Verdict::Dropped, kDns},
        {"a fragment to the DNS address", ipv4(kBoard, kDns, kUdp, Frame(16, 0), 0x2000), Verdict::Dropped, kDns},
        {"IPv6", ipv6_frame(), Verdict::Dropped, 0},
        {"VLAN tagged", ethernet(0x8100), Verdict::Dropped, 0},
        {"shorter than a header", Frame(13, 0), Verdict::Dropped, 0},
    };
    for (const Case& c : cases) {
        FrameFilter f = filter();
        // The filter rewrites frames in place, so it gets a copy and the table's frame stays for
        // the comparison.
        Frame frame = c.frame;
        sim::wire::Outcome o = f.outgoing(frame.data(), frame.size());
        EXPECT_EQ(o.verdict, c.verdict) << c.what;
        if (c.verdict == Verdict::Pass) {
            EXPECT_EQ(frame, c.frame) << c.what << ": changed";
        }
        if (c.verdict == Verdict::Dropped) {
            EXPECT_EQ(o.destination, c.logged_destination) << c.what;
        }
        // Refusing a frame is not the same as finding it malformed: even the 13-byte one is
        // dropped without the flag.
        EXPECT_FALSE(o.malformed) << c.what;
    }
}

TEST(WireFilter, MalformedIpv4IsDroppedWithoutReadingPastIt) {
    const Frame good = udp(kBoard, 5000, kHost, 123, {1, 2, 3});
    Frame cut(good.begin(), good.end() - 1);  // its total length runs past the frame
    // Byte 14 holds the IP version and the header length in 4-byte words. 0x44 gives a 16-byte
    // header, under the minimum of 20; 0x55 is version 5; 0x4F claims 60 bytes where the datagram
    // has 31. The last frame, 30 bytes long, ends inside the IP header.
    const Frame bad[] = {with(good, 14, 0x44), with(good, 14, 0x55), with(good, 14, 0x4F), cut,
                         Frame(good.begin(), good.begin() + 30)};
    for (const Frame& b : bad) {
        Frame frame = b;
        sim::wire::Outcome o = filter().outgoing(frame.data(), frame.size());
        EXPECT_EQ(o.verdict, Verdict::Dropped);
        // An Ethernet and an IPv4 header need 14 + 20 = 34 bytes. A frame too short for both may
        // be dropped without the flag; the others must have it.
        EXPECT_TRUE(o.malformed || frame.size() < 34);
    }
}

TEST(WireFilter, LookupsGoToTheHostsDnsPortAndAnswersComeBackFromTheDnsAddress) {
    for (uint8_t protocol : {kUdp, kTcp}) {
        SCOPED_TRACE(protocol == kUdp ? "udp" : "tcp");
        // One filter takes both the lookup and its answer, because it turns back only what goes to
        // a port that asked. A new one for each protocol keeps the UDP lookup from vouching for
        // the TCP answer.
        FrameFilter f = filter();
        // The UDP lookup is 14 + 20 + 8 + 19 = 61 bytes, already over the 60-byte minimum, so the
        // padding below is there for the TCP frame.
        Frame out = protocol == kUdp ? udp(kBoard, 5000, kDns, 53, query()) : tcp(kBoard, 5000, kDns, 53, kSyn, 9);
        // The board pads short frames to the minimum: the padding is not
        // part of the datagram.
        out.resize(std::max<size_t>(out.size(), 60), 0xEE);
        ASSERT_EQ(f.outgoing(out.data(), out.size()).verdict, Verdict::Rewritten);
        Parsed p = parse(out);
        EXPECT_EQ(p.src, kBoard);
        EXPECT_EQ(p.dst, kHost);
        EXPECT_EQ(p.sport, 5000);
        EXPECT_EQ(p.dport, kDnsHostPort);
        EXPECT_TRUE(p.ip_ok);
        EXPECT_TRUE(p.transport_ok);
        if (protocol == kUdp) {
            EXPECT_EQ(p.data, query());
        }

        // The same conversation seen from the host: it answers from the address and port the
        // lookup was turned to, and the board must not see either.
        Frame answer = protocol == kUdp ? udp(kHost, kDnsHostPort, kBoard, 5000, query())
                                        : tcp(kHost, kDnsHostPort, kBoard, 5000, kSyn | kAck, 100, 10);
        ASSERT_TRUE(f.incoming(answer.data(), answer.size()));
        p = parse(answer);
        EXPECT_EQ(p.src, kDns);
        EXPECT_EQ(p.sport, 53);
        EXPECT_EQ(p.dst, kBoard);
        EXPECT_EQ(p.dport, 5000);
        EXPECT_TRUE(p.ip_ok);
        EXPECT_TRUE(p.transport_ok);

        // The host's own service on that port, to a board socket that never
        // looked anything up, and other host ports are left alone.
        for (Frame other : {protocol == kUdp ? udp(kHost, kDnsHostPort, kBoard, 6000, {1})
                                             : tcp(kHost, kDnsHostPort, kBoard, 6000, kAck, 1, 1),
                            udp(kHost, 123, kBoard, 5000, {1})}) {
            // A false return must also mean an untouched frame. The first has the right host port
            // but a board port that never asked; the second has the asking port 5000 but comes
            // from host port 123. Either match alone is not enough.
            const Frame before = other;
            EXPECT_FALSE(f.incoming(other.data(), other.size()));
            EXPECT_EQ(other, before);
        }
    }
}

TEST(WireFilter, ALookupWithoutAChecksumStaysWithoutOne) {
    FrameFilter f = filter();
    Frame out = udp(kBoard, 5000, kDns, 53, query(), false);
    ASSERT_EQ(f.outgoing(out.data(), out.size()).verdict, Verdict::Rewritten);
    // Offset 40 is the UDP checksum, 6 bytes into the UDP header. Over IPv4, zero there means that
    // none was computed; updating it like a real sum would leave a wrong value that the receiver
    // then checks.
    EXPECT_EQ(bo::get_be16(out.data(), 14 + 20 + 6), 0);
    EXPECT_TRUE(parse(out).ip_ok);
}

TEST(WireFilter, ChecksumsHoldForEveryBoardPort) {
    // The incremental update must fold its carries right whatever the words.
    FrameFilter f = filter();
    // Steps of 251 from 1 to 65512 give 262 ports in which both bytes vary. The payload repeats
    // the port, so the sums move further from one round to the next.
    for (unsigned port = 1; port < 65536; port += 251) {
        Frame out = udp(kBoard, uint16_t(port), kDns, 53, {uint8_t(port), uint8_t(port >> 8)});
        ASSERT_EQ(f.outgoing(out.data(), out.size()).verdict, Verdict::Rewritten);
        Parsed p = parse(out);
        ASSERT_TRUE(p.ip_ok && p.transport_ok) << port;
    }
}

TEST(WireNetwork, FollowsTheBoardsAddressing) {
    struct Case {
        const char* what;
        sim::SlirpWireOptions options;
        uint32_t network, mask, host, dns, board;
        bool dhcp;
    };
    // Leaves the dhcp flag at its default, so the addresses given here decide the network unless a
    // case sets the flag afterwards.
    auto statically = [](uint32_t address, uint32_t mask, uint32_t gateway) {
        sim::SlirpWireOptions o;
        o.board_address = address;
        o.board_mask = mask;
        o.board_gateway = gateway;
        return o;
    };
    sim::SlirpWireOptions dhcp;
    dhcp.dhcp = true;
    sim::SlirpWireOptions dhcp_hint = statically(ip(192, 168, 1, 9), 0xFFFFFF00, ip(192, 168, 1, 1));
    dhcp_hint.dhcp = true;
    const uint32_t c24 = 0xFFFFFF00;
    const Case cases[] = {
        {"DHCP", dhcp, ip(10, 0, 2, 0), c24, ip(10, 0, 2, 2), ip(10, 0, 2, 3), ip(10, 0, 2, 15), true},
        {"DHCP, a static address only a hint", dhcp_hint, ip(10, 0, 2, 0), c24, ip(10, 0, 2, 2), ip(10, 0, 2, 3),
         ip(10, 0, 2, 15), true},
        {"no address at all", sim::SlirpWireOptions{}, ip(10, 0, 2, 0), c24, ip(10, 0, 2, 2), ip(10, 0, 2, 3),
         ip(10, 0, 2, 15), true},
        {"static with a gateway", statically(ip(192, 168, 7, 20), c24, ip(192, 168, 7, 1)), ip(192, 168, 7, 0), c24,
         ip(192, 168, 7, 1), ip(192, 168, 7, 3), ip(192, 168, 7, 20), false},
        {"static, a wider network", statically(ip(172, 16, 5, 9), 0xFFFF0000, ip(172, 16, 0, 254)), ip(172, 16, 0, 0),
         0xFFFF0000, ip(172, 16, 0, 254), ip(172, 16, 0, 3), ip(172, 16, 5, 9), false},
        {"static without a gateway", statically(ip(192, 168, 7, 20), c24, 0), ip(192, 168, 7, 0), c24,
         ip(192, 168, 7, 2), ip(192, 168, 7, 3), ip(192, 168, 7, 20), false},
        {"a gateway outside the network", statically(ip(192, 168, 7, 20), c24, ip(192, 168, 8, 1)), ip(192, 168, 7, 0),
         c24, ip(192, 168, 7, 2), ip(192, 168, 7, 3), ip(192, 168, 7, 20), false},
        {"the board on .2", statically(ip(192, 168, 7, 2), c24, 0), ip(192, 168, 7, 0), c24, ip(192, 168, 7, 3),
         ip(192, 168, 7, 4), ip(192, 168, 7, 2), false},
        {"the board on .3", statically(ip(192, 168, 7, 3), c24, ip(192, 168, 7, 1)), ip(192, 168, 7, 0), c24,
         ip(192, 168, 7, 1), ip(192, 168, 7, 4), ip(192, 168, 7, 3), false},
        {"the gateway on .3", statically(ip(192, 168, 7, 20), c24, ip(192, 168, 7, 3)), ip(192, 168, 7, 0), c24,
         ip(192, 168, 7, 3), ip(192, 168, 7, 4), ip(192, 168, 7, 20), false},
        {"the board as its own gateway", statically(ip(192, 168, 7, 20), c24, ip(192, 168, 7, 20)), ip(192, 168, 7, 0),
         c24, ip(192, 168, 7, 2), ip(192, 168, 7, 3), ip(192, 168, 7, 20), false},
        {"no mask", statically(ip(192, 168, 7, 20), 0, 0), ip(192, 168, 7, 0), c24, ip(192, 168, 7, 2),
         ip(192, 168, 7, 3), ip(192, 168, 7, 20), false},
        {"a mask with holes", statically(ip(192, 168, 7, 20), 0xFF00FF00, 0), ip(192, 168, 7, 0), c24,
         ip(192, 168, 7, 2), ip(192, 168, 7, 3), ip(192, 168, 7, 20), false},
        {"too narrow a network", statically(ip(192, 168, 7, 21), 0xFFFFFFFC, ip(192, 168, 7, 22)), ip(192, 168, 7, 0),
         c24, ip(192, 168, 7, 22), ip(192, 168, 7, 3), ip(192, 168, 7, 21), false},
    };
    for (const Case& c : cases) {
        sim::SlirpNetwork n = sim::slirp_network(c.options);
        EXPECT_EQ(n.network, c.network) << c.what;
        EXPECT_EQ(n.mask, c.mask) << c.what;
        EXPECT_EQ(n.host, c.host) << c.what;
        EXPECT_EQ(n.dns, c.dns) << c.what;
        EXPECT_EQ(n.board, c.board) << c.what;
        EXPECT_EQ(n.dhcp, c.dhcp) << c.what;
        // The first address to lease must lie in the network and clash with neither the host nor
        // the DNS address. A static board must be clear of it too; with DHCP the board may be the
        // one that gets it.
        EXPECT_EQ(n.dhcp_start & n.mask, n.network) << c.what;
        EXPECT_NE(n.dhcp_start, n.host) << c.what;
        EXPECT_NE(n.dhcp_start, n.dns) << c.what;
        if (!c.dhcp) {
            EXPECT_NE(n.dhcp_start, n.board) << c.what;
        }
    }
}
