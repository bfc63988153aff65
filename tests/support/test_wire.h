// A wire a test holds: it keeps what the board sent and brings frames to
// the board as the wire's own host thread would; its link is a flag.
#pragma once

#include <mutex>
#include <vector>

#include "sim_wire.h"

namespace wiretest {

class TestWire : public sim::Wire {
public:
    bool start(Sink sink) override {
        std::lock_guard<std::mutex> g(m_);
        sink_ = std::move(sink);
        starts_++;
        return can_start_;
    }
    void send(const uint8_t* frame, size_t length) override {
        std::lock_guard<std::mutex> g(m_);
        sent_.emplace_back(frame, frame + length);
    }
    bool up() const override { return up_; }
    void stop() override {
        std::lock_guard<std::mutex> g(m_);
        sink_ = nullptr;
        stops_++;
    }
    // As the wire's own host thread would.
    void arrive(std::vector<uint8_t> frame) {
        Sink s;
        {
            std::lock_guard<std::mutex> g(m_);
            s = sink_;
        }
        if (s) s(std::move(frame));
    }
    std::mutex m_;
    Sink sink_;
    std::vector<std::vector<uint8_t>> sent_;
    bool up_ = true, can_start_ = true;
    int starts_ = 0, stops_ = 0;
};

}  // namespace wiretest
