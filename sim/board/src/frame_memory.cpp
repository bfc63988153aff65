/*
 * Holds the display's frame bytes, cuts writes off at the end of memory, and raises generation_ on
 * a reset or a real change, so equal generations mean equal content.
 */
#include "sim_frame_memory.h"

#include <algorithm>
#include <cstring>

namespace sim {

void FrameMemory::write(size_t offset, const uint8_t* data, size_t n) {
    if (offset >= bytes_.size()) return;
    n = std::min(n, bytes_.size() - offset);
    if (std::memcmp(bytes_.data() + offset, data, n) == 0) return;
    std::memcpy(bytes_.data() + offset, data, n);
    generation_++;
}

void FrameMemory::frame_done() {
    frames_++;
    if (on_frame_) on_frame_();
}

void FrameMemory::reset() {
    std::fill(bytes_.begin(), bytes_.end(), 0);
    frames_ = 0;
    generation_++;
}

}  // namespace sim
