// The SNTP client held by the clock. Only the poll reload count exists yet;
// the client itself comes with its own work.
#pragma once

#include <cstdint>

class CSNTP_Client {
public:
    virtual ~CSNTP_Client() = default;
    void SetPollReload(uint32_t count) { m_pollReload = count; }
    uint32_t GetPollReload() const { return m_pollReload; }
    // One step of the client; the schedule calls it on every pass.
    void Poll() {}

private:
    uint32_t m_pollReload = 0;
};
