// One I/O port request: which outputs a message switches and for how long.
// A plain record: a message carries one, the I/O manager acts on it.
#pragma once

#include <cstdint>

struct CIOPort {
    uint8_t port = 0;
    uint8_t outputs[5] = {};
    uint32_t nodeId = 0;
    uint32_t onTime = 0, offTime = 0;  // checks; off time 0 = stay on
    int32_t timer = -1;                // checks left in this phase; -1 idle
    uint8_t active = 0;

    virtual ~CIOPort() = default;
    // What a new message does to the port: an active one switches off at
    // the next check.
    void ClearPort() {
        onTime = 0;
        offTime = 0;
        timer = active ? 0 : -1;
    }
};
