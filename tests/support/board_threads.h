// Two test bodies on the kernel in virtual time, with the shared work
// buffers made: the first on a thread of priority 5, the second (optional)
// on one of priority 6, run for up to 100,000 ticks, then the kernel is shut
// down.
#pragma once

#include <functional>

namespace support {

void RunOnBoardThreads(std::function<void()> first, std::function<void()> second = nullptr);

}  // namespace support
