/*
 * Splits commands for a CAN node into eight-byte frames and handles the frames received from it.
 * Process checks the identifier and counts the frame, then acknowledges a command, passes a
 * reading to the subclass through Set, or stores version and type. UpdateCANConnectionStatus
 * judges the connection by the frames counted since its last call.
 */
#include "peripherals/can_node.h"

#include <cstring>

#include "hw/byteorder.h"
#include "platform/monitor.h"

int CCANNode::SendPacket(uint32_t id, bool remote, uint8_t length, uint8_t* data) {
    mon_cantx(id, remote ? 1 : 0, length, data);
    return 1;
}

int CCANNode::SendCmnd(uint8_t kind, uint8_t command, uint32_t, uint8_t length, uint8_t* payload) {
    // Rounds up: 12 bytes give 2 + 1 = 3 pieces carrying 5, 5 and 2.
    unsigned pieces = length / kPieceBytes + ((length % kPieceBytes) != 0 || length == 0 ? 1 : 0);
    unsigned at = 0;
    for (unsigned p = 1; p <= pieces; p++) {
        uint8_t frame[kFrameBytes] = {};
        frame[0] = uint8_t((kind & kKindMask) | (command & kCommandMask));
        frame[1] = uint8_t(p);
        frame[2] = uint8_t(pieces);
        unsigned n = length - at < unsigned(kPieceBytes) ? length - at : unsigned(kPieceBytes);
        if (n && payload) std::memcpy(frame + 3, payload + at, n);
        at += n;
        SendPacket(nodeId, false, kFrameBytes, frame);
    }
    return 1;
}

void CCANNode::Poll(uint32_t id, uint8_t command, uint8_t* payload, uint8_t length) {
    // After a fresh reading this turn only clears the flag; nothing is sent and nodeId stays.
    if (!readingReceived) {
        nodeId = id;
        if (command <= 2) SendCmnd(kKindCommand, command, id, length, payload);
    }
    readingReceived = 0;
}

bool CCANNode::Accepts(uint32_t id) const {
    if (id == nodeId + kAnswer) return true;
    // An id ending in 00 takes answers from its whole group: 0x12300 accepts 0x12385.
    return (nodeId & 0xFF) == 0 && (id & kAnswer) != 0 && (id & 0xFFF00) == (nodeId & 0xFFF00);
}

int CCANNode::Process(uint32_t id, bool remote, uint8_t length, uint8_t* frame) {
    // Nodes never send remote frames; one carries nothing to act on.
    if (remote || !Accepts(id)) return 0;
    // A short frame reads as zero-filled.
    uint8_t f[kFrameBytes] = {};
    if (frame) std::memcpy(f, frame, length < kFrameBytes ? length : kFrameBytes);
    framesSeen++;
    uint8_t kind = f[0] & kKindMask, command = f[0] & kCommandMask;
    if (kind == kKindCommand) {
        SendCmnd(kKindAck, command, nodeId, 0, nullptr);
    } else if (kind == kKindData && command == 0) {
        Set(f + 3);
    } else if (kind == kKindData && command == 2) {
        version = bo::get_be16(f + 3);
        type = bo::get_be16(f + 5);
    }
    return 1;
}

void CCANNode::UpdateCANConnectionStatus() {
    connected = framesSeen >= 3 ? 1 : 0;
    framesSeen = 0;
}
