#include "peripherals/io_manager.h"

#include <cstring>

void CIOManager::AddEntry(const CIOPort* port) {
    if (!port) return;
    int i = 0;
    while (i < m_count && m_ports[i].port != port->port) i++;
    if (i == m_count) {
        if (m_count >= kMaxPorts) return;
        m_count++;
    }
    CIOPort& p = m_ports[i];
    p = CIOPort{};
    p.port = port->port;
    std::memcpy(p.outputs, port->outputs, sizeof p.outputs);
    p.nodeId = port->nodeId;
}
