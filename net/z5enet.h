// The sign's TCP/IP identity and the network stack's objects: addresses,
// names and accounts as configured, the IP instance and its pools, the DNS
// and DHCP clients, and the set-up that brings them up (InitNX).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nx_api.h"
#include "tx_api.h"

class CZ5Enet {
public:
    static constexpr std::size_t kHostNameSize = 50;
    static constexpr std::size_t kUserSize = 40;
    // Waits of the DHCP set-up, in ticks: the first negotiation may take
    // long; a refresh runs on the schedule task and must not hold it.
    static constexpr ULONG kStartAddressWait = 100000;
    static constexpr ULONG kRefreshAddressWait = 500;

    virtual ~CZ5Enet() = default;

    // ---- set-up ----
    // Brings the network up once; 1 = up, 0 = no network.
    int InitNX();
    // Texts of ETHERADD, IPADD, NETMASK and GIPADD; malformed ones warn and
    // keep the field. Always 1.
    int SetAddresses(const char* ether, const char* ip, const char* mask, const char* gateway);
    // Dotted decimal to four bytes; 0 valid, 1 malformed (out untouched).
    static int Address_to_long(const char* text, uint8_t* out);
    // 1 when the DNS client exists with its servers.
    int Init_DNS_Client();
    // Resolves a name under "DNS Mutex"; the stack's status (0 = resolved).
    UINT dns_host_by_name_get(const char* name, ULONG* address, ULONG wait);

    // ---- DHCP ----
    int RenewDHCP(bool start, ULONG addressWait = kStartAddressWait);
    void ReleaseDHCP();
    // The schedule's DHCP refresh.
    void DHCPRefresh();
    // The schedule reaches the refresh through this entry, which InitNX
    // fills in: the content managers sit below the network set-up.
    void RequestDHCPRefresh() {
        if (m_dhcpRefresh) (this->*m_dhcpRefresh)();
    }
    void StartDHCPRenewEvent();
    // Four bytes, big-endian seconds from now; 0 renews in a minute.
    void SetRenewTime(const uint8_t* seconds);
    void SetRenewTimeStamp(int32_t t) {
        m_renewTimeStamp = t;
        if (t) saveNeeded = 0;
    }
    int32_t GetRenewTimeStamp() const { return m_renewTimeStamp; }
    // The dynamic-DNS start: resolves the update service, makes the web
    // client (once), checks the public address and updates when due; 1 when
    // it ran.
    int DYN_DNS_Server_Request();
    bool DynDnsAccountComplete() const { return updateHost[0] && updateUser[0] && updatePassword[0]; }

    // ---- getters and setters ----
    // 0 primary, else secondary; returns Address_to_long's result.
    int SetDnsAddress(const char* text, uint8_t which);
    // count (when given): 0, 1 or 2 servers set. Returns "" when the server
    // asked for is not set. Static buffer.
    const char* GetDnsAddress(uint8_t* count, uint8_t which);
    void SetAuthentication(bool on) { m_authEnabled = on ? 1 : 0; }
    bool GetAuthentication() const { return m_authEnabled != 0; }
    // The address in use, as text (static buffer).
    const char* GetIPAddress();
    void SetIPAddress(const uint8_t* a) { std::memcpy(m_ip, a, 4); }
    // The dynamic-DNS update and the router check: 1 when the remembered
    // address answers an echo; 1 when the check service told the public
    // address; 1 when an update is due; 1 after an answer "good".
    int PingRouter();
    int GetRouterAddress();
    int IsDynDnsUpdateNeeded();
    int DYN_DNS_Update();
    // The schedule's router job: the ping, the check when it fails, and the
    // update when due.
    void RouterJob();
    // The schedule and the SNTP client sit below the network set-up: they
    // reach the router job and the name look-up (the client through
    // net/name_lookup.h) through entries InitNX fills in. Without them the
    // job does nothing and no name resolves.
    void RequestRouterJob() {
        if (m_routerJob) (this->*m_routerJob)();
    }
    UINT LookUpName(const char* name, ULONG* address, ULONG wait) {
        if (!m_lookUp) {
            if (address) *address = 0;
            return NX_DNS_NO_SERVER;
        }
        return (this->*m_lookUp)(name, address, wait);
    }
    // 1 when an echo to the sign's own address is answered.
    int ValidAddress();
    uint32_t ConfiguredAddress() const { return ipAddress; }
    uint32_t Gateway() const { return gateway; }
    uint32_t NetMask() const { return netMask; }
    bool NetworkUp() const { return m_ipCreated != 0; }

    // "DNS Mutex", created at start-up.
    TX_MUTEX& DnsMutex() { return m_dnsMutex; }
    NX_IP& Ip() { return ip; }

    // Texts are cut to their fields.
    static void CopyText(char* field, std::size_t size, const char* text);

    // Threads "thread 0" (the DHCP start) and "thread 1" (router information).
    static void dhcp_init_thread(ULONG self);
    static void Router_Information(ULONG self);

    char hostName[kHostNameSize] = {};
    char authUser[kUserSize] = "Admin";
    char authPassword[kUserSize] = {};
    char updateHost[kHostNameSize] = {};
    char updateUser[kUserSize] = {};
    char updatePassword[kUserSize] = {};
    uint8_t routerCheck = 0;
    uint8_t icmpEnabled = 1;
    uint8_t httpFlag = 1;
    uint32_t speed = 102;
    uint32_t duplex = 10;
    char dhcpHostName[kHostNameSize] = {};
    // The last lease's address (later the public address), and its host name.
    uint8_t lastLeasedAddress[4] = {};
    char leaseHostName[kHostNameSize] = {};

    uint8_t dnsCreated = 0;
    uint8_t dhcpRetry = 0;
    uint8_t dhcpInUse = 0;
    uint8_t saveNeeded = 1;
    uint32_t ipAddress = 0xAC10C019;  // 172.16.192.25; 0 = DHCP
    uint32_t gateway = 0;
    uint32_t netMask = 0xFFFF0000;
    uint32_t updateServer = 0;

    NX_IP ip{};
    NX_PACKET_POOL mainPool{};
    NX_DNS dns{};
    NX_DHCP dhcp{};
    NX_HTTP_CLIENT updateClient{};
    TX_THREAD thread0{};
    TX_THREAD thread1{};
    // Bit 1: a lease was bound (set by the DHCP client's callback).
    TX_EVENT_FLAGS_GROUP dhcpEvents{};

private:
    void (CZ5Enet::*m_dhcpRefresh)() = nullptr;
    void (CZ5Enet::*m_routerJob)() = nullptr;
    UINT (CZ5Enet::*m_lookUp)(const char*, ULONG*, ULONG) = nullptr;
    void WriteSystemFile();
    int ReadOption(UINT option, uint8_t* buffer, UINT* size);

    TX_MUTEX m_dnsMutex{};
    uint8_t m_authEnabled = 0;
    uint8_t m_primaryDns[4] = {};
    uint8_t m_secondaryDns[4] = {};
    uint8_t m_ip[4] = {};
    int32_t m_renewTimeStamp = 0;
    uint8_t m_ipCreated = 0;
    uint8_t m_renewArmed = 0;  // a refresh entry is in the schedule
};

extern CZ5Enet g_Enet;
