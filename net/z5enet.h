// The network set-up's configured settings: addresses, names, accounts and
// link codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "diagnostics/http_diag_app_layer.h"
#include "tx_api.h"

class CZ5Enet {
public:
    static constexpr std::size_t kHostNameSize = 50;
    static constexpr std::size_t kUserSize = 40;

    virtual ~CZ5Enet() = default;

    // Dotted decimal to four bytes; 0 valid, 1 malformed.
    static int Address_to_long(const char* text, uint8_t* out);
    // 0 primary, else secondary; returns Address_to_long's result.
    int SetDnsAddress(const char* text, uint8_t which);
    // count (when given): 0, 1 or 2 servers set; with a count and no
    // primary, returns an empty text. Static buffer.
    const char* GetDnsAddress(uint8_t* count, uint8_t which);
    void SetAuthentication(bool on) { m_authEnabled = on ? 1 : 0; }
    bool GetAuthentication() const { return m_authEnabled != 0; }

    // The address in use, as text (static buffer).
    const char* GetIPAddress();
    void SetIPAddress(const uint8_t* a) { std::memcpy(m_ip, a, 4); }
    void SetRenewTimeStamp(int32_t t) { m_renewTimeStamp = t; }
    int32_t GetRenewTimeStamp() const { return m_renewTimeStamp; }
    // Schedule jobs: the DHCP lease's renewal, the router check and the
    // dynamic-DNS update.
    void DHCPRefresh() {}
    int PingRouter() { return 1; }
    int GetRouterAddress() { return 0; }
    int IsDynDnsUpdateNeeded() { return 0; }
    int DYN_DNS_Update() { return 0; }

    CHttpDiagAppLayer& HttpDiag() { return m_httpDiag; }
    // "DNS Mutex", created at start-up.
    TX_MUTEX& DnsMutex() { return m_dnsMutex; }

    // Texts are cut to their fields.
    static void CopyText(char* field, std::size_t size, const char* text);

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
    // DHCP: the host name configured for requests, and the last lease's
    // address and host name as kept across restarts.
    char dhcpHostName[kHostNameSize] = {};
    uint8_t lastLeasedAddress[4] = {};
    char leaseHostName[kHostNameSize] = {};

private:
    CHttpDiagAppLayer m_httpDiag;
    TX_MUTEX m_dnsMutex{};
    uint8_t m_authEnabled = 0;
    uint8_t m_primaryDns[4] = {};
    uint8_t m_secondaryDns[4] = {};
    uint8_t m_ip[4] = {};
    int32_t m_renewTimeStamp = 0;
};

extern CZ5Enet g_Enet;
