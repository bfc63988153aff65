// The host process's own terminal as a console: standard input and output.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

// Standard input is read on a thread of its own from the first call until
// the process ends; later calls change nothing. `on_bytes` runs on that
// thread.
void read_host_terminal(std::function<void(const std::vector<uint8_t>&)> on_bytes);
void write_host_terminal(uint8_t c);

}  // namespace sim
