// InitNX and what it brings up: addresses from the monitor's variables, the
// memory plan, the IP instance, its protocols, the DNS client, and the
// threads that start DHCP or the dynamic-DNS update.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diagnostics/http/http_diag_app_layer.h"
#include "hw/processor.h"
#include "net/enet_link.h"
#include "net/net_log.h"
#include "net/transport_init.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "platform/byte_pool.h"
#include "platform/isr_hooks.h"
#include "platform/logic_revision.h"
#include "platform/monitor.h"
#include "platform/processor.h"

namespace {

// The 1 MB of board memory the network owns (0x03F00000 on the board).
constexpr size_t kNetAreaSize = 1048576;
alignas(32) uint8_t s_netArea[kNetAreaSize];
constexpr size_t kDriverAreaSize = 0x16910;  // the Ethernet driver's packets (92,432 bytes) from the start
constexpr size_t kDhcpArea = 0x16910;        // 764 bytes
constexpr size_t kDnsArea = 0x16C0C;         // 764 bytes, 556 used
constexpr size_t kMainPoolArea = 0x16F08;    // 40,000 bytes
constexpr ULONG kMainPoolSize = 40000;
// 40,000 bytes hold at most 25 payloads of this size (38,500 bytes), and the packet headers come
// out of the same memory.
constexpr ULONG kMainPayload = 1540;
// The areas must follow each other without overlap: 92,432 + 764 = 93,196 (0x16C0C), + 764 =
// 93,960 (0x16F08), and the main pool ends at 133,960, well inside the area. A changed size means
// moving the offsets after it.
static_assert(kDhcpArea == kDriverAreaSize && kDnsArea == kDhcpArea + 764 && kMainPoolArea == kDnsArea + 764);

// One block of byte pool 0, cut into the stacks and the ARP cache.
constexpr ULONG kThreadStack = 4096, kIpStack = 2048, kArpCache = 1024;
constexpr ULONG kServerStacks = 200480, kUdpStack = 2048;
// 8,192 + 2,048 + 1,024 + 200,480 + 2,048 = 213,792. InitNX cuts the block in this order, so a new
// part needs both a term here and a pointer there.
constexpr ULONG kBlock = 2 * kThreadStack + kIpStack + kArpCache + kServerStacks + kUdpStack;
static_assert(kBlock == 213792);

}  // namespace

// Until the transports are linked.
__attribute__((weak)) UINT server_thread_initialize(NX_IP*, void*, NX_PACKET_POOL*) { return TX_SUCCESS; }
// A weak definition gives way to a strong one at link time, so InitNX can call both entries
// unconditionally.
__attribute__((weak)) UINT udp_thread_initialize(NX_IP*, void*, NX_PACKET_POOL*) { return TX_SUCCESS; }

int CZ5Enet::SetAddresses(const char* ether, const char* ipText, const char* mask, const char* gatewayText) {
    uint8_t mac[6];
    if (netlog::ParseMac(ether, mac))
        nx_set_mac_address(mac);
    else
        console_write_string("Warning: Misformed MAC addr - Using Default\n\r");
    uint8_t b[4];
    if (ipText && Address_to_long(ipText, b) == 0)
        ipAddress = netlog::Join(b);
    else
        console_write_string("Warning: Misformed IP addr - Using Default\n\r");
    if (gatewayText) {
        if (Address_to_long(gatewayText, b) == 0)
            gateway = netlog::Join(b);
        else
            console_write_string("Warning: Misformed GIP addr - No Gateway\n\r");
    }
    if (mask && Address_to_long(mask, b) == 0)
        netMask = netlog::Join(b);
    else
        console_write_string("Warning: Misformed Net Mask addr - Using Default\n\r");
    return 1;
}

// Order runs through the whole set-up: memory, threads that do not start yet, the IP instance, its
// protocols, and last the threads that use them. A step that fails is logged and the next still
// runs; m_ipCreated, not the result, records whether the instance exists.
int CZ5Enet::InitNX() {
    // Goes no further while the processor's data address translation is off; nothing has been
    // touched by then.
    if (!(ppcMfmsr() & MSR_DR)) return 0;
    m_dhcpRefresh = &CZ5Enet::DHCPRefresh;
    m_routerJob = &CZ5Enet::RouterJob;
    m_lookUp = &CZ5Enet::dns_host_by_name_get;
    // The diagnostics client's collector names resolve through the set-up's DNS.
    HttpDiagClient().SetNameLookUp(
        [](const char* name, ULONG* address, ULONG wait) { return g_Enet.LookUpName(name, address, wait); });
    if (m_ipCreated) return 1;  // once: a second set-up would make a second instance over the same memory

    const char* ether = mon_getenv("ETHERADD");
    const char* gip = mon_getenv("GIPADD");
    SetAddresses(ether, mon_getenv("IPADD"), mon_getenv("NETMASK"), gip);
    // The default host name: the last three octets of the address; a
    // malformed text gives way to the default address's.
    uint8_t mac[6];
    // A configured name is kept. Without an ETHERADD text the name stays empty.
    if (!hostName[0] && ether) {
        if (netlog::ParseMac(ether, mac)) {
            // Picks the digits by position: 00:11:22:AA:BB:CC has its last three octets at 9, 12
            // and 15, which gives qnvtAABBCC.
            std::snprintf(hostName, sizeof hostName, "qnvt%.2s%.2s%.2s", ether + 9, ether + 12, ether + 15);
        } else {
            nx_get_mac_address(mac);
            std::snprintf(hostName, sizeof hostName, "qnvt%02x%02x%02x", mac[3], mac[4], mac[5]);
        }
    }

    nx_set_speed(speed, duplex, gbyZ5Revision < 2);

    // Must come before the pools are placed in the area, since clearing it later would wipe their
    // packets.
    std::memset(s_netArea, 0, sizeof s_netArea);
    if (!nx_set_packet_pool_address(s_netArea)) netlog::Log(17, "Driver Packet Pool Creation Error");
    // Both clients get their memory here, ahead of nx_dhcp_create on thread 0 and nx_dns_create in
    // Init_DNS_Client.
    nx_dhcp_set_pool_area(&dhcp, s_netArea + kDhcpArea);
    nx_dns_set_pool_area(&dns, s_netArea + kDnsArea);

    uint8_t* block = nullptr;
    UINT s = tx_byte_allocate(&g_BytePool, reinterpret_cast<VOID**>(&block), kBlock, TX_NO_WAIT);
    if (s != TX_SUCCESS) {
        netlog::Log(11, "BYTE ALLOCATION ERROR");
        block = nullptr;
    }
    // Each pointer is checked against a refused block. Otherwise null plus 4,096 would give stack1
    // the address 0x1000, which no longer looks like null.
    uint8_t* stack0 = block;
    uint8_t* stack1 = block ? block + kThreadStack : nullptr;
    uint8_t* ipStack = block ? stack1 + kThreadStack : nullptr;
    uint8_t* arpCache = block ? ipStack + kIpStack : nullptr;
    uint8_t* serverStacks = block ? arpCache + kArpCache : nullptr;
    uint8_t* udpStack = block ? serverStacks + kServerStacks : nullptr;

    mon_watchdog();
    // NetX has to be initialized before its first pool or IP instance is created.
    nx_system_initialize();

    // Created without starting, because the IP instance and UDP that dhcp_init_thread works with
    // do not exist yet. It is resumed further down, once they do.
    if ((s = tx_thread_create(&thread0, const_cast<CHAR*>("thread 0"), dhcp_init_thread, reinterpret_cast<ULONG>(this),
                              stack0, kThreadStack, 2, 2, TX_NO_TIME_SLICE, TX_DONT_START)) != TX_SUCCESS)
        netlog::Log(11, "THREAD CREATE ERROR -%d", int(s));
    if ((s = tx_thread_create(&thread1, const_cast<CHAR*>("thread 1"), Router_Information,
                              reinterpret_cast<ULONG>(this), stack1, kThreadStack, 2, 2, TX_NO_TIME_SLICE,
                              TX_DONT_START)) != TX_SUCCESS)
        netlog::Log(11, "THREAD CREATE ERROR -%d", int(s));
    // Has to exist before thread 0 is resumed, which waits on it and registers the callback that
    // sets it.
    tx_event_flags_create(&dhcpEvents, const_cast<CHAR*>("DHCP events"));

    // The pool comes before the IP instance, which takes it as its default packet pool.
    if ((s = nx_packet_pool_create(&mainPool, "NetX Main Packet Pool", kMainPayload, s_netArea + kMainPoolArea,
                                   kMainPoolSize)) != NX_SUCCESS)
        netlog::Log(17, "PACKET POOL ERROR-%d", int(s));
    // An address of 0 is passed on as it is; the DHCP client supplies the real one later.
    if ((s = nx_ip_create(&ip, "NetX IP Instance 0", ipAddress, netMask, &mainPool, nx_ppc405_driver, ipStack, kIpStack,
                          1)) != NX_SUCCESS)
        netlog::Log(17, "IP ERROR-%d", int(s));
    else
        m_ipCreated = 1;
    if ((s = nx_arp_enable(&ip, arpCache, kArpCache)) != NX_SUCCESS) netlog::Log(17, "ARP ERROR-%d", int(s));
    // A gateway of 0 means none is configured, so the call is skipped.
    if (gateway && (s = nx_ip_gateway_address_set(&ip, gateway)) != NX_SUCCESS) {
        netlog::Log(17, "GATEWAY SET ERROR-%d", int(s));
        mon_printf("Status 6 = %d\n\r", int(s));
    }
    if ((s = nx_tcp_enable(&ip)) != NX_SUCCESS) {
        netlog::Log(17, "TCP ERROR-%d", int(s));
        mon_printf("Status 4 = %d\n\r", int(s));
    }
    if (icmpEnabled && (s = nx_icmp_enable(&ip)) != NX_SUCCESS) netlog::Log(17, "ICMP ERROR-%d", int(s));
    // DHCP and DNS both run over UDP, so this must precede resuming thread 0 and calling
    // Init_DNS_Client.
    if ((s = nx_udp_enable(&ip)) != NX_SUCCESS) netlog::Log(17, "UDP ENABLE ERROR-%d", int(s));

    mon_watchdog();
    server_thread_initialize(&ip, serverStacks, &mainPool);
    udp_thread_initialize(&ip, udpStack, &mainPool);

    // With DHCP, the DNS client, the dynamic-DNS request and the system file are left to thread 0,
    // after the negotiation. With a fixed address they need no lease and are dealt with from here.
    if (ipAddress == 0) {
        dhcpInUse = 1;
        tx_thread_resume(&thread0);
    } else {
        uint8_t b[4];
        // Works from the GIPADD text, so a gateway that came from elsewhere does not become the
        // DNS server. A server already set is kept.
        if (!m_primaryDns[0] && gateway && gip && Address_to_long(gip, b) == 0) {
            // The gateway serves as DNS server.
            std::memcpy(m_primaryDns, b, 4);
        }
        if (m_primaryDns[0]) Init_DNS_Client();
        // A fixed address has no lease to renew. The stored 0 also makes a later change to DHCP
        // read all options, as dhcp_init_thread takes it for a missing renewal time.
        SetRenewTimeStamp(0);
        WriteSystemFile();
    }
    // Only for a fixed address; with DHCP, thread 0 makes the same request itself once it has a
    // lease.
    if (ipAddress != 0 && DynDnsAccountComplete()) tx_thread_resume(&thread1);

    CClock& clock = g_Peripheral.Clock();
    // The time client starts only when it is switched on and its primary server is not empty.
    if (clock.SntpClientOn() && clock.SntpPrimary()[0]) {
        clock.Sntp().Init(&ip, nullptr, &mainPool);
        clock.Sntp().Configure(CSNTP_Client::kModeUnicast, 0);
    }
    // The diagnostics client gets pointers to the pool and the instance, so it is told only when
    // the instance was created.
    if (m_ipCreated) http_diag_network_up(HttpDiagClient(), &mainPool, &ip);
    return 1;
}

// May be called again at any time: once dnsCreated is set it returns 1 at once, and after a
// failure it tries again. A primary server with a first octet of 0 counts as not set.
int CZ5Enet::Init_DNS_Client() {
    if (dnsCreated) return 1;
    if (!m_primaryDns[0]) return 0;
    // The instance may be left from a call that failed while adding a server; then it is used
    // again rather than created twice.
    if (!dns.impl) {
        UINT s = nx_dns_create(&dns, &ip, "DNS Instance");
        if (s != NX_SUCCESS) {
            netlog::Log(14, "DNS CREATE ERROR-%d", int(s));
            return 0;
        }
    }
    UINT s = nx_dns_server_add(&dns, netlog::Join(m_primaryDns));
    if (s != NX_SUCCESS) {
        if (s == NX_DNS_BAD_ADDRESS_ERROR)
            netlog::Log(14, "Invalid DNS Server Address");
        else
            netlog::Log(14, "DNS SERVER ERROR-%d", int(s));
        return 0;
    }
    if (m_secondaryDns[0]) {
        s = nx_dns_server_add(&dns, netlog::Join(m_secondaryDns));
        if (s != NX_SUCCESS) {
            if (s == NX_DNS_BAD_ADDRESS_ERROR)
                netlog::Log(14, "Invalid Secondary DNS Server Address");
            else
                netlog::Log(14, "DNS SERVER ERROR-%d", int(s));
            return 0;
        }
    }
    dnsCreated = 1;
    return 1;
}

// The address is cleared first, so a failed look-up leaves 0. The mutex is held for the whole
// query, and waiting for it has no limit, so a caller can be held longer than its own wait when
// another look-up is running.
UINT CZ5Enet::dns_host_by_name_get(const char* name, ULONG* address, ULONG wait) {
    if (!address) return NX_PTR_ERROR;
    *address = 0;
    if (!dnsCreated) return NX_DNS_NO_SERVER;
    if (tx_mutex_get(&m_dnsMutex, TX_WAIT_FOREVER) != TX_SUCCESS) return NX_DNS_QUERY_FAILED;
    // Every name is looked up, one beginning with a digit too.
    UINT s = nx_dns_host_by_name_get(&dns, reinterpret_cast<const UCHAR*>(name), address, wait);
    tx_mutex_put(&m_dnsMutex);
    return s;
}

// Needs ICMP enabled on the instance and waits up to 80 ticks for the reply.
int CZ5Enet::ValidAddress() {
    NX_PACKET* reply = nullptr;
    UINT s = nx_icmp_ping(&ip, ip.nx_ip_address, "TEST", 4, &reply, 80);
    // The reply belongs to the caller; unless released, each check would take a packet out of the
    // pool for good.
    if (reply) nx_packet_release(reply);
    return s == NX_SUCCESS ? 1 : 0;
}

// Runs once and ends. InitNX sets up the DNS client before it resumes this thread.
void CZ5Enet::Router_Information(ULONG self) {
    auto* net = reinterpret_cast<CZ5Enet*>(self);
    if (!net->m_primaryDns[0])
        netlog::Log(14, "Invalid DNS Server address");
    else
        net->DYN_DNS_Server_Request();
}
