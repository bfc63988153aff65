// The flash store's loader on a byte buffer: what power-on does with a
// flash image, without a data folder (fuzzing, tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hw/monitor.h"

namespace sim::monitor {

struct ImageScan {
    std::vector<std::string> damage;  // the power-on check's console lines
    std::vector<std::string> files;   // the listed files, in the order written
    int readable = 0;                 // files read whole without an error
};

// Loads a copy of `image` as flash held in memory, runs the power-on check,
// walks and finds every file, reads each one whole (compressed ones through
// `decompress` when given, at most 64 MiB), appends a byte to each in-place
// file, adds a file and compacts. `image` itself is not changed.
ImageScan scan_image(const uint8_t* image, size_t size, tfs_decompress_fn decompress = nullptr);

}  // namespace sim::monitor
