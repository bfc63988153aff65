// The monitor's flash file system over one flash image: files written one
// after another, replaced and deleted files left as dead space until a
// clean-up compacts the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flash_image.h"
#include "hw/monitor.h"
#include "hw/tfs_header.h"

namespace sim::monitor {

class Tfs {
public:
    Tfs(const std::string& path, uint32_t capacity);
    // The loader over a copy of `image` held in memory only, so that any
    // bytes at all (a corrupt image, a fuzzer's input) can be loaded, checked,
    // walked and read without a file.
    Tfs(const uint8_t* image, size_t size);

    // `stored` is the content as it goes to flash; unpacked_size is kept
    // for compressed files. Returns a mon::kTfs* status.
    int add(const std::string& name, const std::string& info, uint32_t flags, const uint8_t* stored, uint32_t size,
            uint32_t unpacked_size, uint32_t mod_time);
    int unlink(const std::string& name);
    int ipmod(const std::string& name, const uint8_t* data, int offset, int size);
    tfshdr* find(const std::string& name);
    // Next live file after `h` (null: the first), in the order written.
    tfshdr* next(const tfshdr* h);
    bool holds(const tfshdr* h) const;
    void cleanup();

    // A file whose header or content does not match its checksum (`h` as
    // find or next of some Tfs gave it).
    static bool damaged(const tfshdr* h);
    // The power-on check: one line (no line end) for each damaged file, each
    // record left out of the listing, and damage that ends the written part.
    std::vector<std::string> check() const;
    // The whole content into `out`, unpacked through `decompress` when
    // compressed, at most `max` bytes: its length or a mon::kTfs* status. A
    // read that stops early ends the decompression stream it opened.
    static int read(const tfshdr* h, long max, tfs_decompress_fn decompress, std::vector<uint8_t>& out);

    uint32_t used() const { return used_; }
    uint32_t dead() const { return dead_; }
    uint32_t free_bytes() const { return image_.capacity() - end_; }
    uint32_t records() const { return records_; }
    uint32_t live_count() const { return live_; }
    bool fits(uint32_t size) const { return record_bytes(size) <= free_bytes(); }

private:
    // 64 bits: a corrupt size near 4 GiB must not wrap to a short record.
    static uint64_t record_bytes(uint32_t size) { return tfs::kHeaderBytes + ((uint64_t(size) + 3) & ~uint64_t(3)); }
    tfshdr* at(uint32_t off) { return reinterpret_cast<tfshdr*>(image_.data() + off); }
    const uint8_t* base() const { return const_cast<FlashImage&>(image_).data(); }
    uint32_t offset_of(const tfshdr* h) const { return uint32_t(tfs::bytes(h) - base()); }
    // A live file with readable name and info; scan() has checked that
    // every record below end_ lies whole inside the image.
    static bool listed(const tfshdr* h);
    void scan();

    FlashImage image_;
    uint32_t end_ = 0, used_ = 0, dead_ = 0, records_ = 0, live_ = 0, sequence_ = 0;
};

}  // namespace sim::monitor
