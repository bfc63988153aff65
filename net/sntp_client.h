// The SNTP client held by the clock: asks a time server every interval
// (counted in schedule passes) and sets the clock from its answer. A
// server's host name resolves through net/name_lookup.h.
#pragma once

#include <cstdint>

#include "net/sntp_packet.h"
#include "net/udp_client.h"

// What the client reads and sets of the clock that holds it (the system's,
// platform/clock.h), and the names of the servers to ask, which the clock
// keeps. The clock holds the client by value, so the client knows it only
// through this.
class CSntpClock {
public:
    virtual ~CSntpClock() = default;
    // GMT seconds now.
    virtual int64_t GetGMTime() = 0;
    virtual void SetGMTime(int64_t gmt) = 0;
    // Host names or dotted addresses; "" when not set.
    virtual const char* SntpPrimary() = 0;
    virtual const char* SntpSecondary() = 0;
};

// The system's clock as the client sees it: the CAN peripherals, which hold
// the clock, define this (fw_peripherals is linked whole).
CSntpClock& sntp_system_clock();

class CSNTP_Client {
public:
    static constexpr uint8_t kModeOff = 0, kModeBroadcast = 1, kModeUnicast = 2;
    static constexpr UINT kPort = 123;

    virtual ~CSNTP_Client() = default;

    // Creates the "udp client socket" on `ip`; `servers` is not used (the
    // names are the clock's).
    void Init(NX_IP_STRUCT* ip, char** servers, NX_PACKET_POOL_STRUCT* pool);
    // Stores both and binds the socket to port 123 again, aimed at the
    // server's port 123.
    void Configure(uint8_t mode, uint32_t server);
    // One step of the client; the schedule calls it on every pass.
    void Poll();
    // The address of the server to ask; 0 when none resolves.
    uint32_t GetServerAddress();
    void RequestTime(int64_t gmt);
    void ProcessResponses();

    void SetPollReload(uint32_t count) { m_reload = count; }
    uint32_t GetPollReload() const { return m_reload; }
    uint8_t Mode() const { return m_mode; }
    uint32_t Server() const { return m_server; }
    // Network delay of the last exchange, both ways, in seconds.
    int32_t Delay() const { return m_delay; }
    bool LastGood() const { return m_lastGood != 0; }
    // Datagrams waiting on the client's socket.
    ULONG Waiting() const { return m_udp.socket.nx_udp_socket_receive_count; }

private:
    uint32_t Resolve(const char* name);

    uint32_t m_server = 0;
    uint8_t m_mode = kModeOff;
    uint32_t m_countdown = 40;
    uint32_t m_reload = 120;
    int32_t m_delay = 0;
    SntpPacket m_lastRequest;
    SntpPacket m_lastResponse;
    udp_client m_udp;
    uint8_t m_lastGood = 1;
    uint32_t m_serverSelect = 0;
};
