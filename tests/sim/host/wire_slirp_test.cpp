// The user-mode network wire on the wall clock: frames built here go in as
// the board's, and what libslirp answers is read from the sink. Every wait
// is on a condition with a bound; nothing leaves 127.0.0.0/8.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim_netstack.h"
#include "sim_wire.h"
#include "sim_wire_slirp.h"
#include "sim_wire_slirp_network.h"
#include "support/ethernet_frames.h"
#include "support/free_port.h"

using namespace frames;

namespace {

// Reached only when something fails: the waits end as soon as their condition holds.
constexpr auto kBound = std::chrono::seconds(10);
// The same bound in milliseconds, for poll().
constexpr int kBoundMs = 10000;

// A loopback socket of the test's, closed with it.
struct Socket {
    int fd = -1;
    uint16_t port = 0;
    // Any failure to get or bind a port leaves port at 0, which is what the tests check before
    // they use the socket.
    Socket(int type, bool listen_too = false) {
        port = testport::free_port(type);
        fd = ::socket(AF_INET, type, 0);
        sockaddr_in a = loopback(port);
        if (port == 0 || fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) port = 0;
        if (listen_too && port) ::listen(fd, 4);
    }
    ~Socket() {
        // A test that closes the descriptor itself sets fd to -1, or this would close the number
        // again, perhaps after another socket had taken it.
        if (fd >= 0) ::close(fd);
    }
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    bool readable() const {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, kBoundMs) == 1;
    }
};

class SlirpWireTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The sink writes to received_, m_ and cv_, which are destroyed before wire_ because they
        // are declared after it. Stopping here ends the calls while they still exist.
        if (wire_) wire_->stop();
        // The port map belongs to the process and not to the fixture, so one left here would carry
        // over into the next test.
        sim::net::set_port_map({});
    }

    void start(const sim::SlirpWireOptions& options) {
        options_ = options;
        // Works out the addressing from the same options as the wire gets, so the tests can name
        // the host, DNS and board addresses without fixing them.
        net_ = sim::slirp_network(options);
        wire_ = sim::make_slirp_wire(options);
        ASSERT_TRUE(wire_);
        ASSERT_TRUE(wire_->start([this](std::vector<uint8_t> f) {
            // The sink shares received_ with the test waiting in wait_for(), hence the lock and
            // the wake-up after each frame.
            std::lock_guard<std::mutex> g(m_);
            received_.push_back(std::move(f));
            cv_.notify_all();
        }));
        ASSERT_TRUE(wire_->up());
    }
    void start_dhcp() {
        sim::SlirpWireOptions o;
        o.dhcp = true;
        start(o);
    }
    void send(const Frame& f) { wire_->send(f.data(), f.size()); }

    // The first frame received (from `from` on) that `match` takes; waits
    // for it within the bound.
    bool wait_for(const std::function<bool(const Parsed&)>& match, Parsed* out = nullptr, size_t* from = nullptr) {
        std::unique_lock<std::mutex> g(m_);
        // Without `from` the search begins at the first frame ever received, so an older frame can
        // match too. The index lives outside the condition, so a wake-up looks only at frames that
        // came since the last one.
        size_t at = from ? *from : 0;
        bool found = cv_.wait_for(g, kBound, [&] {
            for (; at < received_.size(); at++) {
                Parsed p = parse(received_[at]);
                if (match(p)) {
                    if (out) *out = p;
                    return true;
                }
            }
            return false;
        });
        // Continues after the match: if frame 4 was taken, the next call begins at 5 and cannot
        // find the same one again.
        if (from) *from = at + 1;
        return found;
    }
    size_t received_count() {
        std::lock_guard<std::mutex> g(m_);
        return received_.size();
    }

    // The board says who it is, as its stack would before it talks: the
    // wire learns its hardware address from the request.
    void hello(uint32_t board) {
        send(arp_request(board, net_.host));
        // Operation 2 is an ARP reply. Once it is here the request has been handled, and traffic
        // from the host's side can be addressed to the board.
        ASSERT_TRUE(wait_for([&](const Parsed& p) { return p.type == kArp && p.arp_op == 2 && p.src == net_.host; }));
    }

    sim::SlirpWireOptions options_;
    sim::SlirpNetwork net_;
    std::unique_ptr<sim::Wire> wire_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Frame> received_;
};

bool has_line(const sim::Wire& w, const std::string& part) {
    for (const std::string& l : sim::slirp_wire_status(w).lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST_F(SlirpWireTest, ArpIsAnsweredForTheHostAndTheDnsAddressOnly) {
    sim::SlirpWireOptions o;
    o.board_address = ip(192, 168, 7, 20);
    o.board_mask = 0xFFFFFF00;
    o.board_gateway = ip(192, 168, 7, 1);
    start(o);
    // Nobody has .99: asked first, so its answer would come before the others.
    send(arp_request(o.board_address, ip(192, 168, 7, 99)));
    // The gateway .1 stands for the host. No option names .3: it is the DNS address the network
    // picks for itself.
    for (uint32_t asked : {ip(192, 168, 7, 1), ip(192, 168, 7, 3)}) {
        send(arp_request(o.board_address, asked));
        Parsed p;
        ASSERT_TRUE(wait_for([&](const Parsed& r) { return r.type == kArp && r.src == asked; }, &p)) << asked;
        EXPECT_EQ(p.arp_op, 2);
        EXPECT_EQ(p.dst, o.board_address);
        EXPECT_EQ(std::vector<uint8_t>(p.dst_mac, p.dst_mac + 6), std::vector<uint8_t>(kBoardMac, kBoardMac + 6));
    }
    // The wire still runs, so the list is read under the lock. Both later requests have been
    // answered by now, and an answer for .99 would have come before theirs.
    std::lock_guard<std::mutex> g(m_);
    for (const Frame& f : received_) EXPECT_NE(parse(f).src, ip(192, 168, 7, 99));
}

TEST_F(SlirpWireTest, DhcpDiscoverGetsAnOfferOfTheFirstAddress) {
    start_dhcp();
    // The fixed part of a DHCP message is 236 bytes. The first three set here are the operation,
    // the hardware type for Ethernet and its address length of 6.
    Frame d(236, 0);
    d[0] = 1;  // a request
    d[1] = 1;
    d[2] = 6;
    // The transaction id, which the reply has to repeat.
    bo::put_be32(d.data(), 4, 0x01020304);
    bo::put_be16(d.data(), 10, 0x8000);  // answer by broadcast
    std::memcpy(d.data() + 28, kBoardMac, 6);
    // The four bytes of the DHCP magic cookie, then option 53 of length 1 with value 1, a
    // discover, and 255 to end the options.
    const uint8_t options[] = {99, 130, 83, 99, 53, 1, 1, 255};
    d.insert(d.end(), options, options + sizeof options);
    d.resize(300, 0);
    send(udp(0, 68, 0xFFFFFFFF, 67, d));
    Parsed p;
    ASSERT_TRUE(wait_for([](const Parsed& r) { return r.protocol == kUdp && r.sport == 67 && r.dport == 68; }, &p));
    EXPECT_EQ(p.src, ip(10, 0, 2, 2));
    // The reads at fixed offsets below need this much: 236 bytes, the 4-byte cookie and the start
    // of the options.
    ASSERT_GE(p.data.size(), 244u);
    EXPECT_EQ(p.data[0], 2);  // a reply
    EXPECT_EQ(bo::get_be32(p.data.data(), 4), 0x01020304u);
    // Offset 16 is the address offered to the client.
    EXPECT_EQ(bo::get_be32(p.data.data(), 16), ip(10, 0, 2, 15));
    // Its options: an offer, with the DNS address the board is to use.
    bool offer = false;
    uint32_t dns = 0;
    // Options begin after the cookie at 240, each a code, a length and the value: 53, 1, 2 at 240
    // puts the next at 243. Code 0 is padding and has no length byte, so it moves on by one; 255
    // ends the list.
    for (size_t at = 240; at + 1 < p.data.size() && p.data[at] != 255;) {
        uint8_t code = p.data[at], len = p.data[at + 1];
        if (code == 0) {
            at++;
            continue;
        }
        // A length running past the data ends the walk before its value is read.
        if (at + 2 + len > p.data.size()) break;
        if (code == 53 && len == 1) offer = p.data[at + 2] == 2;
        if (code == 6 && len >= 4) dns = bo::get_be32(p.data.data(), unsigned(at + 2));
        at += 2 + len;
    }
    EXPECT_TRUE(offer);
    EXPECT_EQ(dns, ip(10, 0, 2, 3));
}

TEST_F(SlirpWireTest, UdpToTheHostAddressReachesLoopbackAndTheAnswerComesBack) {
    sim::SlirpWireOptions by_dhcp;
    by_dhcp.dhcp = true;
    sim::SlirpWireOptions fixed;
    fixed.board_address = ip(192, 168, 7, 20);
    fixed.board_mask = 0xFFFFFF00;
    fixed.board_gateway = ip(192, 168, 7, 1);  // stands for the host then
    for (const sim::SlirpWireOptions& o : {by_dhcp, fixed}) {
        SCOPED_TRACE(o.dhcp ? "DHCP" : "static");
        // The second round reuses the fixture. The old wire is stopped before it is replaced, and
        // its frames are cleared, because the first round's answer to port 4321 would match the
        // wait below.
        if (wire_) {
            wire_->stop();
            std::lock_guard<std::mutex> g(m_);
            received_.clear();
        }
        start(o);
        EXPECT_EQ(net_.host, o.dhcp ? ip(10, 0, 2, 2) : o.board_gateway);
        hello(net_.board);
        Socket server(SOCK_DGRAM);
        ASSERT_NE(server.port, 0);
        send(udp(net_.board, 4321, net_.host, server.port, {'p', 'i', 'n', 'g'}));
        ASSERT_TRUE(server.readable());
        char buf[16];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(server.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        ASSERT_EQ(n, 4);
        EXPECT_EQ(std::string(buf, 4), "ping");
        EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);
        ASSERT_EQ(::sendto(server.fd, "pong", 4, 0, reinterpret_cast<sockaddr*>(&from), fl), 4);
        Parsed p;
        ASSERT_TRUE(wait_for([](const Parsed& r) { return r.protocol == kUdp && r.dport == 4321; }, &p));
        // The board must see the address it wrote to, not the loopback address the answer really
        // came from.
        EXPECT_EQ(p.src, net_.host);
        EXPECT_EQ(p.sport, server.port);
        EXPECT_EQ(p.dst, net_.board);
        EXPECT_EQ(p.data, (Frame{'p', 'o', 'n', 'g'}));
        EXPECT_TRUE(p.ip_ok);
        EXPECT_TRUE(p.transport_ok);
    }
}

TEST_F(SlirpWireTest, LookupsGoToTheDnsPortOnLoopbackAndAnswersComeFromTheDnsAddress) {
    Socket dns(SOCK_DGRAM);
    ASSERT_NE(dns.port, 0);
    // Binding port 53 usually takes privileges, so the map sends lookups to this test's own socket
    // on a free port.
    sim::net::set_port_map({{53, dns.port}});
    start_dhcp();
    hello(net_.board);
    const Frame question{0x42, 0x42, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 0, 0, 1, 0, 1};
    send(udp(net_.board, 3333, net_.dns, 53, question));
    ASSERT_TRUE(dns.readable());
    uint8_t buf[64];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = ::recvfrom(dns.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    ASSERT_EQ(n, ssize_t(question.size()));
    EXPECT_EQ(Frame(buf, buf + n), question);
    // Sets the response bit in the DNS flags; the rest of the question goes back as it came, so
    // the sizes can be compared below.
    buf[2] |= 0x80;
    ASSERT_EQ(::sendto(dns.fd, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), fl), n);
    Parsed p;
    ASSERT_TRUE(wait_for([](const Parsed& r) { return r.protocol == kUdp && r.dport == 3333; }, &p));
    // The answer left a loopback socket on another port, but the board gets it from the DNS
    // address and port 53, where it had sent the question.
    EXPECT_EQ(p.src, net_.dns);
    EXPECT_EQ(p.sport, 53);
    EXPECT_EQ(p.dst, net_.board);
    EXPECT_TRUE(p.ip_ok);
    EXPECT_TRUE(p.transport_ok);
    EXPECT_EQ(p.data.size(), question.size());
    // One lookup and one answer went through and the count is 1: the turned answer is not counted.
    EXPECT_EQ(sim::slirp_wire_status(*wire_).rewritten, 1u);
}

TEST_F(SlirpWireTest, FramesBeyondTheLoopbackAreDroppedCountedAndLoggedOncePerDestination) {
    start_dhcp();
    const uint64_t before = sim::slirp_wire_status(*wire_).dropped;
    // Never sent anywhere: the filter stops them before libslirp.
    const Frame out[] = {udp(net_.board, 5000, ip(192, 0, 2, 1), 53, {1}),
                         tcp(net_.board, 5001, ip(192, 0, 2, 1), 80, kSyn, 1),
                         udp(net_.board, 5002, ip(198, 51, 100, 7), 123, {1})};
    for (const Frame& f : out) send(f);
    Frame v6 = ethernet(kIpv6);
    v6.resize(60, 0);
    send(v6);
    sim::SlirpWireStatus s = sim::slirp_wire_status(*wire_);
    // Three IPv4 frames and the IPv6 one. The test does not call hello(), whose ARP request would
    // be a frame that passes.
    EXPECT_EQ(s.dropped - before, 4u);
    EXPECT_EQ(s.passed, 0u);
    int lines_for_first = 0;
    for (const std::string& l : s.lines)
        if (l == "frame to 192.0.2.1 dropped: the board reaches only the host's loopback") lines_for_first++;
    EXPECT_EQ(lines_for_first, 1);
    EXPECT_TRUE(has_line(*wire_, "frame to 198.51.100.7 dropped"));
    EXPECT_TRUE(has_line(*wire_, "IPv6 frame dropped"));
}

TEST_F(SlirpWireTest, AListeningPortIsForwardedFromLoopbackWhileItIsOpen) {
    Socket probe(SOCK_STREAM);  // a free host port, let go for the forward
    const uint16_t host_port = probe.port;
    ASSERT_NE(host_port, 0);
    ::close(probe.fd);
    probe.fd = -1;
    sim::net::set_port_map({{3001, host_port}});
    start_dhcp();
    hello(net_.board);
    // Tells the wire that TCP port 3001 is now open on the board, as if something had begun to
    // listen there; the first argument picks TCP over UDP.
    sim::net::notify_port(true, 3001, true);

    // Nothing here answers the SYN for the board, so a non-blocking connect keeps the test from
    // hanging on the handshake.
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = Socket::loopback(host_port);
    int r = ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    EXPECT_TRUE(r == 0 || errno == EINPROGRESS);
    Parsed syn;
    ASSERT_TRUE(wait_for([](const Parsed& p) { return p.protocol == kTcp && (p.tcp_flags & kSyn); }, &syn));
    EXPECT_EQ(syn.dst, net_.board);
    EXPECT_EQ(syn.dport, 3001);
    // The client is on loopback, but to the board its connection comes from the host's address on
    // the wire.
    EXPECT_EQ(syn.src, net_.host);
    EXPECT_TRUE(syn.transport_ok);
    ::close(client);

    // Closed: nothing listens on the host port any more.
    sim::net::notify_port(true, 3001, false);
    int late = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(::connect(late, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Read right after the failed connect, before another call can change errno. Refused means
    // that the host port has no listener, not that the attempt timed out.
    EXPECT_EQ(errno, ECONNREFUSED);
    ::close(late);
}

// Two host peers on one forwarded UDP port, nearly at once: the board sees
// each sender's own port, and its answers, sent the other way round, reach
// each its own sender, as on a network.
TEST_F(SlirpWireTest, AnswersOnAForwardedUdpPortGoToEachDatagramsOwnSender) {
    Socket probe(SOCK_DGRAM);
    const uint16_t host_port = probe.port;
    ASSERT_NE(host_port, 0);
    ::close(probe.fd);
    probe.fd = -1;
    sim::net::set_port_map({{3002, host_port}});
    start_dhcp();
    hello(net_.board);
    sim::net::notify_port(false, 3002, true);

    Socket busy(SOCK_DGRAM), idle(SOCK_DGRAM);
    ASSERT_NE(busy.port, 0);
    ASSERT_NE(idle.port, 0);
    const sockaddr_in to = Socket::loopback(host_port);
    for (const char* text : {"busy 1", "busy 2"})
        ASSERT_EQ(::sendto(busy.fd, text, 6, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 6);
    ASSERT_EQ(::sendto(idle.fd, "idle", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 4);
    std::vector<Parsed> in;
    // All three datagrams fit the same condition, so the position is carried along; without it the
    // first would be found three times.
    size_t from = 0;
    for (int i = 0; i < 3; i++) {
        Parsed p;
        ASSERT_TRUE(wait_for([](const Parsed& r) { return r.protocol == kUdp && r.dport == 3002; }, &p, &from));
        in.push_back(p);
    }
    for (const Parsed& p : in) {
        const std::string text(p.data.begin(), p.data.end());
        EXPECT_EQ(p.src, net_.host);
        // The sender's own port has to reach the board unchanged, as it is all that tells the two
        // peers apart: both come from the host's address.
        EXPECT_EQ(p.sport, text == "idle" ? idle.port : busy.port) << text;
    }
    // The board answers the last first.
    for (auto it = in.rbegin(); it != in.rend(); ++it) {
        Frame answer{'r', 'e', ' '};
        answer.insert(answer.end(), it->data.begin(), it->data.end());
        send(udp(net_.board, 3002, net_.host, it->sport, answer));
    }
    // Each peer's answers, from the forwarded port; the busy peer's come
    // last, so by then any answer sent to the idle peer is there to read.
    auto read = [&](const Socket& s, bool wait) -> std::string {
        // With wait, the socket gets the full bound to become readable; without it the read
        // returns at once and an empty socket gives "(none)".
        if (wait && !s.readable()) return "(none)";
        char buf[32];
        sockaddr_in src{};
        socklen_t sl = sizeof src;
        ssize_t n = ::recvfrom(s.fd, buf, sizeof buf, wait ? 0 : MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&src), &sl);
        if (n < 0) return "(none)";
        EXPECT_EQ(ntohs(src.sin_port), host_port);
        return std::string(buf, size_t(n));
    };
    EXPECT_EQ(read(idle, true), "re idle");
    // The answers went out in reverse, so "busy 2" is read before "busy 1".
    EXPECT_EQ(read(busy, true), "re busy 2");
    EXPECT_EQ(read(busy, true), "re busy 1");
    // A second datagram here would be an answer meant for the busy peer.
    EXPECT_EQ(read(idle, false), "(none)");
}

TEST_F(SlirpWireTest, PortsBelow1024TakeAFreeHostPortAndATakenPortIsSaidSo) {
    // Bound and listening for the whole test, so the forward for port 3002 cannot have this host
    // port.
    Socket taken(SOCK_STREAM, true);
    ASSERT_NE(taken.port, 0);
    sim::net::set_port_map({{3002, taken.port}});
    start_dhcp();
    sim::net::notify_port(true, 3002, true);
    EXPECT_TRUE(has_line(*wire_, "tcp port 3002 is not forwarded: host port " + std::to_string(taken.port)));

    // Port 69 has no entry in the map, so the wire picks a host port itself and names it in a
    // status line.
    sim::net::notify_port(false, 69, true);
    std::string note;
    for (const std::string& l : sim::slirp_wire_status(*wire_).lines)
        if (l.rfind("udp port 69 is on host port ", 0) == 0) note = l;
    ASSERT_FALSE(note.empty());
    EXPECT_NE(note.find("(ports below 1024 only with --port-map)"), std::string::npos);
    // stoul() stops at the first character that is not a digit, so the remark after the number
    // does no harm.
    unsigned picked = unsigned(std::stoul(note.substr(std::string("udp port 69 is on host port ").size())));
    EXPECT_GE(picked, 1024u);
    // The forward holds that host port now.
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Socket::loopback(uint16_t(picked));
    EXPECT_NE(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(s);
}

TEST_F(SlirpWireTest, StopEndsTheLinkAndTheForwards) {
    start_dhcp();
    wire_->stop();
    EXPECT_FALSE(wire_->up());
    // Counted after stop(), so frames from before do not matter, only whether the next request
    // brings one.
    const size_t before = received_count();
    send(arp_request(net_.board, net_.host));  // ignored: nothing runs
    EXPECT_EQ(received_count(), before);
    sim::net::notify_port(true, 3003, true);  // the hook is gone: no forward, no crash
    EXPECT_FALSE(has_line(*wire_, "3003"));
}

// The loop trimming the heaps on every pass while libslirp makes and
// drops a socket for each of the board's source ports: every datagram of
// every size still goes out whole and its answer comes back whole.
TEST_F(SlirpWireTest, DatagramsPassWholeWhileTheHeapIsTrimmedOnEveryPass) {
    sim::SlirpWireOptions o;
    o.dhcp = true;
    // An interval of 0 makes a trim due on every pass of the loop.
    o.heap_trim_ms = 0;
    start(o);
    hello(net_.board);
    Socket server(SOCK_DGRAM);
    ASSERT_NE(server.port, 0);
    size_t from = 0;
    int round = 0;
    // 1472 is the most UDP data a 1500-byte packet holds after 20 bytes of IP and 8 of UDP header;
    // 1 and 99 are odd lengths, where the checksum has to pad the last byte.
    for (size_t size : {1u, 99u, 1024u, 1472u})
        for (int i = 0; i < 8; i++, round++) {
            SCOPED_TRACE("size " + std::to_string(size) + ", datagram " + std::to_string(i));
            Frame data(size);
            // The pattern shifts with each round, so data left from the datagram before would
            // show: byte 0 is 0 in round 0 and 1 in round 1.
            for (size_t k = 0; k < size; k++) data[k] = uint8_t(k * 7 + unsigned(round));
            // A new source port for each of the 32 datagrams, 20000 to 20031, makes libslirp open
            // a new socket each time.
            const uint16_t sport = uint16_t(20000 + round);
            send(udp(net_.board, sport, net_.host, server.port, data));
            ASSERT_TRUE(server.readable());
            // Larger than the largest datagram, so one that came too long would show in n instead
            // of being cut to fit.
            std::vector<uint8_t> got(2048);
            sockaddr_in peer{};
            socklen_t pl = sizeof peer;
            ssize_t n = ::recvfrom(server.fd, got.data(), got.size(), 0, reinterpret_cast<sockaddr*>(&peer), &pl);
            ASSERT_EQ(n, ssize_t(size));
            got.resize(size);
            EXPECT_EQ(got, data);
            // Sent back in reverse, so that for sizes above 1 the request's own bytes cannot pass
            // for the answer.
            std::vector<uint8_t> answer(got.rbegin(), got.rend());
            ASSERT_EQ(::sendto(server.fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&peer), pl),
                      ssize_t(size));
            Parsed p;
            ASSERT_TRUE(wait_for([&](const Parsed& r) { return r.protocol == kUdp && r.dport == sport; }, &p, &from));
            EXPECT_EQ(p.data, Frame(answer.begin(), answer.end()));
            EXPECT_TRUE(p.transport_ok);
        }
    // Without this the test could succeed with no trim having run at all.
    EXPECT_GT(sim::slirp_wire_status(*wire_).heap_trims, 0u);
}
