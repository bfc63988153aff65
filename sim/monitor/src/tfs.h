// The monitor's flash file system over one flash image: files written one
// after another, replaced and deleted files left as dead space until a
// clean-up compacts the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flash_image.h"
#include "hw/tfs_header.h"

namespace sim::monitor {

class Tfs {
public:
    Tfs(const std::string& path, uint32_t capacity);

    // `stored` is the content as it goes to flash; unpacked_size is kept
    // for compressed files. Returns a mon::kTfs* status.
    int add(const std::string& name, const std::string& info, uint32_t flags, const uint8_t* stored,
            uint32_t size, uint32_t unpacked_size, uint32_t mod_time);
    int unlink(const std::string& name);
    int ipmod(const std::string& name, const uint8_t* data, int offset, int size);
    tfshdr* find(const std::string& name);
    // Next live file after `h` (null: the first), in the order written.
    tfshdr* next(const tfshdr* h);
    bool holds(const tfshdr* h) const;
    void cleanup();

    uint32_t used() const { return used_; }
    uint32_t dead() const { return dead_; }
    uint32_t free_bytes() const { return image_.capacity() - end_; }
    uint32_t records() const { return records_; }
    uint32_t live_count() const { return live_; }
    bool fits(uint32_t size) const { return record_bytes(size) <= free_bytes(); }

private:
    static uint32_t record_bytes(uint32_t size) { return tfs::kHeaderBytes + ((size + 3) & ~3u); }
    tfshdr* at(uint32_t off) { return reinterpret_cast<tfshdr*>(image_.data() + off); }
    void scan();

    FlashImage image_;
    uint32_t end_ = 0, used_ = 0, dead_ = 0, records_ = 0, live_ = 0, sequence_ = 0;
};

}  // namespace sim::monitor
