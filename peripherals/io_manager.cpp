/*
 * Switches output ports on and off by counted checks and sends the result to their nodes.
 * Configuration fills the port table, a message's request loads a port's times and timer, and the
 * periodic check moves due ports to their next phase. Ports on one node share a frame, so a change
 * of one port rebuilds the frame from all that node's active ports.
 */
#include "peripherals/io_manager.h"

#include <cstring>

namespace {
// The timer counts in an i32; longer times are held at its top.
int32_t Checks(uint32_t t) { return t > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(t); }
}  // namespace

// Just the id, outputs and node are taken over; times and state start afresh, so the port stays
// idle until a request.
void CIOManager::AddEntry(const CIOPort* port) {
    if (!port) return;
    uint32_t i = 0;
    while (i < count && ports[i].port != port->port) i++;
    if (i == count) {
        if (count >= uint32_t(kMaxPorts)) return;
        count++;
    }
    CIOPort& p = ports[i];
    p = CIOPort{};
    p.port = port->port;
    std::memcpy(p.outputs, port->outputs, sizeof p.outputs);
    p.nodeId = port->nodeId;
}

void CIOManager::InitPort(const CIOPort* request) {
    if (!request || request->onTime == 0) return;
    for (uint32_t i = 0; i < count; i++) {
        CIOPort& p = ports[i];
        if (p.port != request->port) continue;
        p.onTime = request->onTime;
        p.offTime = request->offTime;
        // An idle port gets timer 0 and is switched on by the next check. An active one with an
        // off time gets one extra, because that check counts down first: on time 5 is stored as 6
        // and stands at 5 afterwards.
        if (!p.active)
            p.timer = 0;
        else
            p.timer = p.offTime == 0 ? -1 : (p.onTime >= uint32_t(INT32_MAX) ? INT32_MAX : int32_t(p.onTime + 1));
    }
}

void CIOManager::ClearPorts() {
    for (uint32_t i = 0; i < count; i++) ports[i].ClearPort();
    countDown = 0;
}

void CIOManager::SendOutputs(uint32_t id, uint8_t* frame) { Poll(id, 1, frame, 5); }

void CIOManager::CheckIOPorts() {
    // With a period of 3 every third call does the work; with 0 or 1 every call does.
    if (--countDown > 0) return;

    // Refresh: every output node hears the outputs of its own active ports.
    if (refresh < 65535) refresh++;
    if (refresh >= kRefreshChecks) {
        refresh = 0;
        for (uint32_t i = 0; i < count; i++) {
            uint32_t id = ports[i].nodeId;
            if (!IsOutputNode(id)) continue;
            bool first = true;
            // A node is served at its first port in the table, so it gets one refresh frame
            // however many ports it has.
            for (uint32_t k = 0; k < i; k++) first = first && ports[k].nodeId != id;
            if (!first) continue;
            uint8_t frame[5] = {};
            for (uint32_t j = i; j < count; j++)
                if (ports[j].nodeId == id && ports[j].active)
                    for (int b = 0; b < 5; b++) frame[b] |= ports[j].outputs[b];
            frame[3] = 0xFF;
            SendOutputs(id, frame);
        }
    }

    for (uint32_t i = 0; i < count; i++)
        if (ports[i].timer > 0 && ports[i].offTime != 0) ports[i].timer--;

    for (uint32_t i = 0; i < count; i++) {
        if (ports[i].timer != 0) continue;
        uint32_t id = ports[i].nodeId;
        uint8_t frame[5] = {};
        // Handles all due ports of this node together. Each leaves with a timer other than 0, so
        // the outer loop does not send for this node again in the same pass.
        for (uint32_t j = 0; j < count; j++) {
            CIOPort& p = ports[j];
            if (p.nodeId != id) continue;
            if (p.timer != 0) {
                if (p.active)
                    for (int b = 0; b < 5; b++) frame[b] |= p.outputs[b];
            } else if (p.active) {
                p.active = 0;
                p.timer = p.offTime == 0 ? -1 : Checks(p.offTime);
            } else {
                for (int b = 0; b < 5; b++) frame[b] |= p.outputs[b];
                p.active = 1;
                p.timer = Checks(p.onTime);
            }
        }
        if (IsOutputNode(id)) {
            refresh = 0;
            frame[3] = 0xFF;
        }
        SendOutputs(id, frame);
    }

    countDown = int32_t(checkPeriod > uint32_t(INT32_MAX) ? INT32_MAX : checkPeriod);
}
