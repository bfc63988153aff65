// A host-side wire the board's Ethernet controller sends its frames on and
// receives them from: a user-mode network on loopback, a TAP device, or
// none. The controller model owns the board side; a wire knows nothing of
// registers or descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class Wire {
public:
    // Takes each frame that arrives for the board; called on any host thread.
    using Sink = std::function<void(std::vector<uint8_t> frame)>;
    virtual ~Wire() = default;
    // Starts carrying frames; false (with a line on stderr) when it cannot.
    virtual bool start(Sink sink) = 0;
    // A frame the board sent (header included, no frame check sequence).
    virtual void send(const uint8_t* frame, size_t length) = 0;
    // Whether the wire carries frames now: the PHY's link.
    virtual bool up() const = 0;
    // Stops carrying frames; the sink is not called after it returns.
    virtual void stop() = 0;
};

}  // namespace sim
