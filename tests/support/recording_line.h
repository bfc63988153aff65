// A protocol layer below the one under test that keeps every frame sent down
// to it, one SendData call per frame, and may run a hook on each.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "comms/protocol.h"

namespace support {

class RecordingLine : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(uint8_t* data, uint32_t length) override {
        frames.emplace_back(data, data + length);
        if (onSend) onSend();
        return int(length);
    }
    int ProcessData(uint8_t*, uint32_t) override { return -1; }
    std::vector<std::vector<uint8_t>> frames;
    std::function<void()> onSend;
};

}  // namespace support
