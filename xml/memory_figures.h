// The memory figures STATUS.XML and DIRECTORY.XML report for the store in use.
#pragma once

#include <cstdint>

namespace docmem {

// Without the card the flash file system's size is fixed.
constexpr std::uint64_t kFlashSize = 13631487;
constexpr std::uint64_t kVolatileSize = 3892508;

struct Figures {
    bool haveMem = true;      // false: the card could not report its space
    std::uint64_t mem = 0;    // the store's size
    std::uint64_t fmem = 0;   // free plus reclaimable
    std::uint64_t dmem = 0;   // reclaimable
    std::uint64_t vfmem = 0;  // volatile free
};

// Queries the store in use and updates the command protocol's available and
// dead figures as a host sees them.
Figures Query();

}  // namespace docmem
