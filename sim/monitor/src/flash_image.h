// A flash image of fixed size kept in a file. Every change is a list of
// writes committed through a redo journal, so a process killed at any point
// leaves the image as it was before or after the change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::monitor {

struct Write {
    uint32_t offset;
    std::vector<uint8_t> bytes;
};

class FlashImage {
public:
    // Empty path: memory only (volatile files).
    FlashImage(const std::string& path, uint32_t capacity);
    // Memory only, holding a copy of `bytes` (at most 4 GiB - 1 of them).
    FlashImage(const uint8_t* bytes, size_t size);
    uint8_t* data() { return bytes_.data(); }
    uint32_t capacity() const { return uint32_t(bytes_.size()); }
    void commit(const std::vector<Write>& writes);

private:
    void apply_to_file(const std::vector<Write>& writes);
    std::string path_;
    std::vector<uint8_t> bytes_;
};

// Crash testing: the process exits in the middle of the n-th file write
// from now (0 = never).
void crash_after_writes(long n);

}  // namespace sim::monitor
