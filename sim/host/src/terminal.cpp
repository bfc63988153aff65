#include "sim_host_terminal.h"

#include <unistd.h>

#include <mutex>
#include <thread>

namespace sim {

void read_host_terminal(std::function<void(const std::vector<uint8_t>&)> on_bytes) {
    static std::once_flag once;
    std::call_once(once, [&] {
        // Detached: a read of the terminal cannot be interrupted, and the
        // process ends with it.
        std::thread([f = std::move(on_bytes)] {
            uint8_t buf[256];
            ssize_t n;
            while ((n = ::read(0, buf, sizeof buf)) > 0) f(std::vector<uint8_t>(buf, buf + n));
        }).detach();
    });
}

void write_host_terminal(uint8_t c) {
    if (::write(1, &c, 1) < 0) {
    }
}

}  // namespace sim
