// The message-driven output ports on the CAN bus.
#pragma once

#include <cstdint>

struct CIOPort {
    uint8_t port = 0;
    uint8_t outputs[5] = {};
    uint32_t nodeId = 0;
    uint32_t onTime = 0, offTime = 0;
    int32_t timer = -1;
    uint8_t active = 0;
};

class CIOManager {
public:
    static constexpr int kMaxPorts = 40;
    virtual ~CIOManager() = default;

    // The port with the same port id is overwritten, otherwise appended
    // while there is room.
    void AddEntry(const CIOPort* port);
    const CIOPort* GetEntry(int index) const { return index >= 0 && index < m_count ? &m_ports[index] : nullptr; }
    int GetCount() const { return m_count; }

private:
    CIOPort m_ports[kMaxPorts];
    int m_count = 0;
};
