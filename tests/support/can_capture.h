// The CAN frames the firmware handed to the monitor's transmit service,
// counted from a mark, so each test sees only its own.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_monitor.h"

namespace cantest {

struct Sent {
    uint32_t id;
    std::vector<uint8_t> data;
    bool operator==(const Sent&) const = default;
};

class Capture {
public:
    Capture() : mark_(sim::monitor::sent_can_frame_count()) {}
    // The monitor keeps only its newest frames: those of them sent since the mark.
    std::vector<Sent> frames() const {
        std::vector<Sent> out;
        auto kept = sim::monitor::sent_can_frames();
        const uint64_t first = sim::monitor::sent_can_frame_count() - kept.size();
        for (size_t i = mark_ > first ? size_t(mark_ - first) : 0; i < kept.size(); i++)
            out.push_back({uint32_t(kept[i].id), kept[i].data});
        return out;
    }
    void clear() { mark_ = sim::monitor::sent_can_frame_count(); }

private:
    uint64_t mark_;
};

// A data (command 0) frame from a node: payload bytes 3..7 of the frame.
inline std::vector<uint8_t> data_frame(std::vector<uint8_t> payload, uint8_t command = 0) {
    std::vector<uint8_t> f = {uint8_t(0x40 | command), 1, 1, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < payload.size() && i < 5; i++) f[3 + i] = payload[i];
    return f;
}

}  // namespace cantest
