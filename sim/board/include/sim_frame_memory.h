// The display logic's dual-port frame memory, which DMA channel 0 fills
// from its start (the blocks of a descriptor chain one after the other).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "hw/display_logic.h"

namespace sim {

class FrameMemory {
public:
    FrameMemory() : bytes_(hw::display_logic::kFrameMemoryBytes, 0) {}
    // Bytes beyond the memory's end are lost, as on the board.
    void write(size_t offset, const uint8_t* data, size_t n);
    // Changes whenever the memory's bytes do (a display refreshes the same
    // frame over and over: whoever watches it can tell at once).
    uint64_t generation() const { return generation_; }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    // A whole transfer (single or chained) has landed.
    void frame_done();
    unsigned frames() const { return frames_; }
    void set_on_frame(std::function<void()> fn) { on_frame_ = std::move(fn); }
    void reset();

private:
    std::vector<uint8_t> bytes_;
    unsigned frames_ = 0;
    uint64_t generation_ = 0;
    std::function<void()> on_frame_;
};

}  // namespace sim
