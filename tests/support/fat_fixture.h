// A formatted RAM card opened as a media, for the file system tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fx_api.h"
#include "fx_card.h"

namespace fattest {

// FAT16: 8 MB, 2 sectors per cluster (1 KB clusters). FAT32: 40 MB, 1 sector.
inline sim::CardLayout fat16_layout() { return {16384 + 63, 63, 2, 512, nullptr}; }
// Both layouts add 63 sectors to a round size: 81920 sectors of 512 bytes are the 40 MB.
inline sim::CardLayout fat32_layout() { return {81920 + 63, 63, 1, 0, nullptr}; }

class Card {
public:
    // Only formats the card: a test must call open() before put(), get() or list(). A failed
    // format marks the test as failed but does not stop it.
    explicit Card(const sim::CardLayout& l) {
        fx_system_initialize();
        EXPECT_EQ(sim::ram_disk_format(disk, l), FX_SUCCESS);
    }
    // A card still open at the end is let go without writing to it.
    ~Card() { fx_media_abort(&media); }
    // open() hands the media the addresses of disk and cache, so a copy's media would still refer
    // to the original's members.
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;
    UINT open() { return fx_media_open(&media, "SD CARD", sim::ram_disk_driver, &disk, cache.data(), cache.size()); }
    UINT close() { return fx_media_close(&media); }

    // Returns the first error. The file is closed even after a failed write, and the close's
    // status shows only when the write succeeded.
    UINT put(const std::string& name, const std::vector<uint8_t>& data) {
        UINT r = fx_file_create(&media, name.c_str());
        if (r) return r;
        FX_FILE f{};
        if ((r = fx_file_open(&media, &f, name.c_str(), FX_OPEN_FOR_WRITE)) != 0) return r;
        r = fx_file_write(&f, data.data(), data.size());
        UINT c = fx_file_close(&f);
        return r ? r : c;
    }
    // An empty result means an empty file or a failed open; `status`, which holds the open's
    // result alone, tells them apart.
    std::vector<uint8_t> get(const std::string& name, UINT* status = nullptr) {
        FX_FILE f{};
        std::vector<uint8_t> out;
        UINT r = fx_file_open(&media, &f, name.c_str(), FX_OPEN_FOR_READ);
        if (status) *status = r;
        if (r) return out;
        // A 7000-byte file arrives as 3000, 3000 and 1000 bytes, then the read at end of file
        // fails and ends the loop.
        uint8_t buf[3000];
        ULONG got = 0;
        while (fx_file_read(&f, buf, sizeof buf, &got) == FX_SUCCESS) out.insert(out.end(), buf, buf + got);
        fx_file_close(&f);
        return out;
    }
    std::vector<std::string> list() {
        std::vector<std::string> names;
        CHAR name[FX_MAX_LONG_NAME_LEN];
        for (UINT r = fx_directory_first_entry_find(&media, name); r == FX_SUCCESS;
             r = fx_directory_next_entry_find(&media, name))
            names.push_back(name);
        return names;
    }

    sim::RamDisk disk;
    FX_MEDIA media{};
    std::vector<UCHAR> cache = std::vector<UCHAR>(51200);
};

// The same seed gives the same bytes, and a shorter pattern is a prefix of a longer one. Bits 16
// to 23 are used because the low bits of such a generator repeat quickly; seed 0 starts with 0xC6.
inline std::vector<uint8_t> pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761U + 1;
    for (auto& b : v) {
        x = x * 1103515245U + 12345U;
        b = uint8_t(x >> 16);
    }
    return v;
}

}  // namespace fattest
