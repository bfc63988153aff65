// The board's CAN bus: the controller the boot monitor's CAN services drive,
// and the other nodes on the wire (a host endpoint, test taps). Frames cross
// the wire whole; a batch of frames arriving together raises the controller's
// interrupt once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class Uic;

struct CanFrame {
    uint32_t id = 0;  // 29-bit identifier
    bool remote = false;
    std::vector<uint8_t> data;  // 0..8 bytes
};

// candump-style text, one frame a line: "42181#4001011900000000" (identifier
// in 1-8 hex digits, data in 0-8 hex byte pairs) or "42181#R" (remote).
// Spaces around the line and a trailing '\r' are allowed; anything else
// refuses the line.
bool parse_can_line(const uint8_t* text, size_t size, CanFrame* out);
// The sign's frames as the host sees them: identifier in 8 digits, upper case.
std::string format_can_line(const CanFrame& f);

class CanBus {
public:
    static constexpr size_t kReceiveSlots = 64;  // controller FIFO depth
    explicit CanBus(Uic* uic = nullptr) : uic_(uic) {}

    // Controller side (the monitor's services). Until started, frames on
    // the wire are not taken (a stopped controller acknowledges nothing).
    void start();
    bool started() const;
    void transmit(const CanFrame& f);  // to every other node
    bool fetch(CanFrame* f);           // the oldest received frame
    size_t waiting() const;
    uint64_t dropped() const;  // not taken: stopped or FIFO full
    void reset();              // board restart: stopped, FIFO empty

    // The other nodes.
    using Tap = std::function<void(const CanFrame&)>;
    int add_tap(Tap tap);
    void remove_tap(int id);
    // Frames another node put on the wire at one moment.
    void deliver(const std::vector<CanFrame>& frames);
    // What the controller sent, oldest first (tests): the newest
    // kSentKept, so a long run's memory stays bounded, and the count of all.
    static constexpr size_t kSentKept = 4096;
    std::vector<CanFrame> sent() const;
    uint64_t sent_count() const;

private:
    Uic* uic_;
    mutable std::mutex m_;
    bool started_ = false;
    std::deque<CanFrame> rx_;
    std::deque<CanFrame> sent_;
    uint64_t sent_count_ = 0;
    uint64_t dropped_ = 0;
    std::vector<std::pair<int, Tap>> taps_;
    int next_tap_ = 1;
};

// The bus of the board in use (null without one): the monitor reaches its
// controller here, as the firmware reaches it only through the monitor.
CanBus* board_can_bus();
void set_board_can_bus(CanBus* bus);

}  // namespace sim
