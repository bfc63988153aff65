#include "net/sntp_client.h"

#include <cstdlib>

#include "net/name_lookup.h"

namespace {

constexpr ULONG kSocketQueue = 1000;
// The schedule task must not hang on an empty pool or a slow name server.
constexpr ULONG kPoolWait = 100;
constexpr ULONG kLookUpWait = 10;
constexpr uint32_t kFractionBase = 437479356u;
constexpr uint8_t kRequestFlags = 0x1B;  // no leap warning, version 3, client
constexpr uint8_t kModeServer = 4, kModeBroadcastServer = 5;
constexpr uint8_t kLeapUnsynchronised = 3;

uint32_t NtpSeconds(int64_t gmt) { return uint32_t(uint64_t(gmt) + kNtpUnixOffset); }

}  // namespace

void CSNTP_Client::Init(NX_IP_STRUCT* ip, char**, NX_PACKET_POOL_STRUCT* pool) {
    udp_client_initialize(&m_udp, ip, "udp client socket", pool, kSocketQueue);
}

void CSNTP_Client::Configure(uint8_t mode, uint32_t server) {
    m_mode = mode;
    m_server = server;
    udp_client_configure(&m_udp, kPort, server, kPort);
}

void CSNTP_Client::Poll() {
    // In broadcast mode the server speaks unasked: the client only listens.
    if (m_mode == kModeBroadcast) {
        ProcessResponses();
        return;
    }
    if (m_mode != kModeUnicast) return;
    if (m_countdown > 0) {
        m_countdown--;
        ProcessResponses();
        return;
    }
    // A server that does not resolve is tried again at the next pass.
    uint32_t address = GetServerAddress();
    if (!address) return;
    Configure(kModeUnicast, address);
    m_lastGood = 0;
    RequestTime(sntp_system_clock().GetGMTime());
    m_countdown = m_reload;
    ProcessResponses();
}

uint32_t CSNTP_Client::Resolve(const char* name) {
    if (!name || !name[0]) return 0;
    uint8_t b[4];
    // A name that is no address is a host name, whatever it begins with.
    if (net_parse_address(name, b) == 0)
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    ULONG address = 0;
    if (net_look_up_name(name, &address, kLookUpWait) != NX_SUCCESS) return 0;
    return uint32_t(address);
}

uint32_t CSNTP_Client::GetServerAddress() {
    const char* names[2] = {sntp_system_clock().SntpPrimary(), sntp_system_clock().SntpSecondary()};
    bool two = names[1][0] != '\0';
    if (!m_lastGood && two) m_serverSelect ^= 1;
    if (!two) m_serverSelect = 0;
    if (uint32_t a = Resolve(names[m_serverSelect])) return a;
    if (!two) return 0;
    m_serverSelect ^= 1;
    if (uint32_t a = Resolve(names[m_serverSelect])) return a;
    m_serverSelect ^= 1;
    return 0;
}

void CSNTP_Client::RequestTime(int64_t gmt) {
    SntpPacket p;
    p.flags = kRequestFlags;
    p.transmit.seconds = NtpSeconds(gmt);
    p.transmit.fraction = uint32_t(std::rand()) + kFractionBase;
    p.originate = p.transmit;
    uint8_t wire[kSntpPacketSize];
    sntp_write(p, wire);
    udp_client_send_data(&m_udp, wire, sizeof wire, kPoolWait);
    m_lastRequest = p;
}

void CSNTP_Client::ProcessResponses() {
    uint32_t t4 = NtpSeconds(sntp_system_clock().GetGMTime());
    uint8_t wire[kSntpPacketSize];
    size_t n = udp_client_receive_data(&m_udp, wire, sizeof wire, NX_NO_WAIT);
    if (n == 0) return;
    SntpPacket a;
    if (!sntp_parse(wire, n, &a)) return;  // too short to be an answer

    if (m_mode == kModeUnicast) {
        // Only the server asked may answer.
        if (m_udp.senderAddress != m_server || m_udp.senderPort != kPort) return;
        if (a.Mode() != kModeServer) return;
        bool take = a.transmit != m_lastResponse.transmit && a.originate == m_lastRequest.transmit &&
                    !a.originate.IsZero() && !a.receive.IsZero() && !a.transmit.IsZero() &&
                    a.LeapIndicator() != kLeapUnsynchronised && a.stratum != 0;
        m_lastResponse = a;
        if (!take) return;
        m_lastGood = 1;
        uint32_t t1 = a.originate.seconds, t2 = a.receive.seconds, t3 = a.transmit.seconds;
        m_delay = sntp_seconds_diff(t4, t1) - sntp_seconds_diff(t3, t2);
        int64_t offset = (int64_t(sntp_seconds_diff(t2, t1)) + int64_t(sntp_seconds_diff(t3, t4))) / 2;
        sntp_system_clock().SetGMTime(sntp_system_clock().GetGMTime() + offset);
    } else if (m_mode == kModeBroadcast) {
        if (a.Mode() != kModeBroadcastServer) return;
        // A named server is the only one whose broadcasts set the clock.
        if (m_server != 0 && (m_udp.senderAddress != m_server || m_udp.senderPort != kPort)) return;
        bool take = a.transmit != m_lastResponse.transmit;
        m_lastResponse = a;
        if (!take) return;
        // Seconds relative to now, so the era of the count does not matter.
        int64_t now = sntp_system_clock().GetGMTime();
        sntp_system_clock().SetGMTime(now + sntp_seconds_diff(a.transmit.seconds, NtpSeconds(now)));
    }
}
