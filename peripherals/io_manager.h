// The message-driven output ports on the CAN bus: each port names an output
// node and the five output bytes it contributes while active; a message
// switches ports on and off for counted display checks.
#pragma once

#include <cstdint>

#include "peripherals/can_node.h"
#include "peripherals/io_port.h"

class CIOManager : public CCANNode {
public:
    static constexpr int kMaxPorts = 40;
    static constexpr uint16_t kRefreshChecks = 1500;
    static constexpr uint32_t kOutputNode = 0x42600;  // bits every output node's id holds

    void SetDefault() override {}
    void Set(uint8_t*) override {}

    // From CONFIG.XML: the port with the same port id is overwritten,
    // otherwise appended while there is room (a 41st port is dropped).
    void AddEntry(const CIOPort* port);
    // A message's output request; on time 0 changes nothing.
    void InitPort(const CIOPort* request);
    void ClearPorts();
    // Once per display pass.
    void CheckIOPorts();
    void SetCheckPeriod(uint32_t checks) { checkPeriod = checks; }
    const CIOPort* GetEntry(int index) const { return index >= 0 && uint32_t(index) < count ? &ports[index] : nullptr; }
    int GetCount() const { return int(count); }

private:
    static bool IsOutputNode(uint32_t id) { return (id & kOutputNode) == kOutputNode; }
    void SendOutputs(uint32_t id, uint8_t* frame);

    CIOPort ports[kMaxPorts];
    uint32_t count = 0;
    uint32_t checkPeriod = 0;
    int32_t countDown = 0;
    uint16_t refresh = 0;
};
