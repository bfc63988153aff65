// The dynamic-DNS update and the router check: the public address from the
// check service, whether the update service needs telling, the update and
// its record in "IP_LOG.dat", and the ping of the remembered address.
#include <cstdio>
#include <cstring>

#include "hw/monitor.h"
#include "net/dyn_dns_settings.h"
#include "net/dyn_dns_text.h"
#include "net/http_get_start.h"
#include "net/net_log.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "platform/monitor.h"

namespace {

// These waits are in timer ticks, about 100 to the second, so a look-up may take two seconds and a
// ping 0.8.
constexpr ULONG kLookUpWait = 200;
constexpr ULONG kRequestWait = 400;
constexpr ULONG kPacketWait = 200;
constexpr ULONG kDisconnectWait = 100;
constexpr ULONG kPingWait = 80;
// The pool is only looked at: a start waits for it about a second at most.
constexpr ULONG kPoolWait = 100;
// TCP receive window in bytes that the HTTP client is created with.
constexpr ULONG kWindow = 570;
constexpr size_t kResourceSize = 256;

void Dotted(const uint8_t a[4], char out[16]) { std::snprintf(out, 16, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]); }

int64_t LocalNow() { return g_Peripheral.Clock().GetLocalTime(false); }

// A file of that name with any other size counts as missing, since readers scan exactly kLogSize
// bytes.
bool LogIsUsable() {
    tfshdr* h = mon_tfsstat(dyndns::kLogFile);
    return h && tfs::size(h) == uint32_t(dyndns::kLogSize);
}

// Reserves the full kLogSize as an in-place file without content, so that records can be written
// into it later.
bool CreateLog() {
    if (mon_tfsadd(dyndns::kLogFile, nullptr, "i", nullptr, dyndns::kLogSize) != mon::kTfsOk) {
        netlog::Log(18, "TFS ADD ERROR");
        return false;
    }
    return true;
}

// Appends the record of an update; a full file is started again.
void AppendRecord(const char* address) {
    if (!LogIsUsable() && !CreateLog()) return;
    char record[48];
    // LastLogRecord depends on this layout: address, '&', decimal seconds, then "\n\r" in that
    // order.
    int n = std::snprintf(record, sizeof record, "%s&%d\n\r", address, int(LocalNow()));
    const auto* bytes = reinterpret_cast<const unsigned char*>(record);
    // Only a full file leads to a new one and a second try; other write errors drop the record.
    if (mon_tfsipmod(dyndns::kLogFile, bytes, -1, n) == mon::kTfsNoRoom && CreateLog())
        mon_tfsipmod(dyndns::kLogFile, bytes, -1, n);
}

}  // namespace

// Prepares what the later jobs rely on, the server's address and the HTTP client, then runs the
// first check. Returns 0 only when this preparation fails; a failed router check or update still
// gives 1.
int CZ5Enet::DYN_DNS_Server_Request() {
    ULONG address = 0;
    UINT s = dns_host_by_name_get(dyndns::kUpdateHost, &address, kLookUpWait);
    if (s != NX_SUCCESS) {
        netlog::Log(14, "DNS GET ERROR-%d", int(s));
        return 0;
    }
    // Kept because DYN_DNS_Update connects to this address and does no look-up itself, also when
    // RouterJob calls it.
    updateServer = uint32_t(address);
    NX_PACKET* p = nullptr;
    s = nx_packet_allocate(&mainPool, &p, NX_TCP_PACKET, kPoolWait);
    if (s != NX_SUCCESS) {
        netlog::Log(17, "PACK ALLOCATE ERROR-%d", int(s));
        return 0;
    }
    nx_packet_release(p);
    // Made once and kept: every later start and the router job reuse it.
    if (updateClient.nx_http_client_id != NX_HTTP_CLIENT_ID) {
        s = nx_http_client_create(&updateClient, "Z5 DNS Update Client", &ip, &mainPool, kWindow);
        if (s != NX_SUCCESS) {
            netlog::Log(15, "CLIENT CREATE ERROR-%d", int(s));
            return 0;
        }
    }
    // Start from the unit's own address. Without the router check, or when that check fails, this
    // is the address compared with the log and reported.
    netlog::Split(uint32_t(ip.nx_ip_address), lastLeasedAddress);
    if (routerCheck) GetRouterAddress();
    if (IsDynDnsUpdateNeeded() == 1) DYN_DNS_Update();
    return 1;
}

// Asks the check service for the public address and replaces lastLeasedAddress only once a page
// has been parsed, so each failure returns 0 with the old value intact.
int CZ5Enet::GetRouterAddress() {
    ULONG address = 0;
    UINT s = dns_host_by_name_get(dyndns::kCheckHost, &address, kLookUpWait);
    if (s != NX_SUCCESS) {
        netlog::Log(14, "DNS GET ERROR-%d", int(s));
        return 0;
    }
    CHAR answer[6];
    s = _nxe_http_client_get_start_DNS(&updateClient, address, dyndns::kCheckUrl, nullptr, 0, dyndns::kCheckUser,
                                       dyndns::kCheckPassword, kRequestWait, answer);
    if (s != NX_SUCCESS) {
        netlog::Log(15, "CheckIp_Get Error-%d", int(s));
        return 0;
    }
    NX_PACKET* page = nullptr;
    s = nx_http_client_get_packet(&updateClient, &page, kPacketWait);
    // Finish before looking at the status, so the shared client is released for the next request
    // whether or not a packet came.
    http_client_finish(&updateClient, kDisconnectWait);
    if (s != NX_SUCCESS || !page) {
        netlog::Log(14, "CheckIp_Get_Packet Error-%d", int(s));
        return 0;
    }
    uint8_t found[4];
    // Only this first packet is searched, so the address has to lie within it.
    int bad = dyndns::FindPublicAddress(page->nx_packet_prepend_ptr,
                                        size_t(page->nx_packet_append_ptr - page->nx_packet_prepend_ptr), found);
    nx_packet_release(page);
    if (bad) {
        // The address known so far stays.
        mon_printf("Router Address Error!\n\r");
        netlog::Log(14, "Router Address Error");
        return 0;
    }
    std::memcpy(lastLeasedAddress, found, 4);
    return 1;
}

// Returns 1 when an update is due: no usable log, no readable last record, a different address, or
// a record that is too old.
int CZ5Enet::IsDynDnsUpdateNeeded() {
    char address[16];
    Dotted(lastLeasedAddress, address);
    tfshdr* h = mon_tfsstat(dyndns::kLogFile);
    if (!h || tfs::size(h) != uint32_t(dyndns::kLogSize)) return 1;
    char logged[16];
    int64_t at = 0;
    switch (dyndns::LastLogRecord(tfs::data(h), size_t(dyndns::kLogSize), logged, &at)) {
        case dyndns::LogRecord::None: return 1;
        case dyndns::LogRecord::Malformed: netlog::Log(11, "Error, IP_Log-Please Delete file"); return 1;
        case dyndns::LogRecord::Found: break;
    }
    if (std::strcmp(logged, address) != 0) return 1;
    // The limit itself is not yet due: a record made at 1,000,000 holds until 3,419,000 and is
    // repeated from 3,419,001.
    return at + dyndns::kRefreshSeconds < LocalNow() ? 1 : 0;
}

// Sends lastLeasedAddress to the update service and acts on the first word of its answer. Returns
// 1 only for an answer with nothing to log ("good"); "nochg" is recorded too but gives 0.
int CZ5Enet::DYN_DNS_Update() {
    char address[16];
    Dotted(lastLeasedAddress, address);
    char resource[kResourceSize];
    std::snprintf(resource, sizeof resource, "%s?system=", dyndns::kUpdatePath);
    // A host name or system that would change the request is not sent.
    bool ok = dyndns::AppendQueryValue(resource, sizeof resource, dyndns::kSystem);
    std::strncat(resource, "&hostname=", sizeof resource - std::strlen(resource) - 1);
    // Once ok is false the remaining steps are skipped, so a refused value can't be followed by a
    // request.
    ok = ok && dyndns::AppendQueryValue(resource, sizeof resource, updateHost);
    size_t used = std::strlen(resource);
    // snprintf returns the length it wanted to write; a result equal to the space left already
    // means the text was cut, and a cut request is refused.
    ok = ok && std::snprintf(resource + used, sizeof resource - used, "&myip=%s&wildcard=NOCHG", address) <
                   int(sizeof resource - used);
    if (!ok) {
        netlog::Log(16, "badhostname");
        return 0;
    }
    CHAR answer[6];
    UINT s = _nxe_http_client_get_start_DNS(&updateClient, updateServer, resource, nullptr, 0, updateUser,
                                            updatePassword, kRequestWait, answer);
    http_client_finish(&updateClient, kDisconnectWait);
    // The answer's word decides, not the status; s only goes into the log line.
    if (!answer[0]) {
        netlog::Log(15, "GET_START ERROR-%d", int(s));
        return 0;
    }
    const dyndns::AnswerWord* w = dyndns::FindAnswerWord(answer);
    if (!w) {
        netlog::Log(15, "GET ERROR-%d", int(s));
        return 0;
    }
    if (w->logType) netlog::Log(w->logType, "%s", w->logText);
    // Recording "nochg" as well keeps the next job from sending the same address again before the
    // refresh time.
    if (w->record) AppendRecord(address);
    return w->logType == 0 ? 1 : 0;
}

// Pings lastLeasedAddress, which is the public address after a successful router check, and
// returns 1 if it answers in time. The reply packet belongs to the caller and must go back to the
// pool.
int CZ5Enet::PingRouter() {
    NX_PACKET* reply = nullptr;
    UINT s = nx_icmp_ping(&ip, netlog::Join(lastLeasedAddress), "TORVAK", 6, &reply, kPingWait);
    if (reply) nx_packet_release(reply);
    return s == NX_SUCCESS ? 1 : 0;
}

// Needs DYN_DNS_Server_Request to have run, for the client and updateServer. The check service is
// asked only when the remembered address stops answering; the log is compared each time, so an
// update that failed earlier is tried again here.
void CZ5Enet::RouterJob() {
    if (routerCheck && !PingRouter()) GetRouterAddress();
    if (IsDynDnsUpdateNeeded() == 1) DYN_DNS_Update();
}
