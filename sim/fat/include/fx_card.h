// Card images for the simulated board and tests: a RAM disk and a host-file
// image, both behind ordinary media drivers, and the helpers that lay out a
// partitioned card.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fx_api.h"

namespace sim {

class ImageFile;  // sim_image_file.h

// A partitioned card image held in memory. Tests may make it fail.
struct RamDisk {
    std::vector<uint8_t> bytes;
    ULONG partition_start = 0;
    ULONG partition_sectors = 0;
    bool busy = false;      // every request answers 144
    long writes_left = -1;  // >= 0: writes after this many fail
    unsigned long reads = 0, writes = 0;
};
void ram_disk_driver(FX_MEDIA* media);

// A card image in a host file; opened on initialise, closed on release.
struct ImageDisk {
    std::string path;
    std::shared_ptr<ImageFile> file;  // open between initialise and release
    ULONG partition_start = 0;
    ULONG partition_sectors = 0;
};
void image_disk_driver(FX_MEDIA* media);

// Sector 0 of a card with one FAT partition (type 0x06 below 4 GB sectors of
// FAT16, 0x0C for FAT32).
void write_mbr(uint8_t* sector, ULONG start, ULONG sectors, bool fat32);

struct CardLayout {
    ULONG total_sectors;  // whole card
    ULONG partition_start;
    unsigned sectors_per_cluster;
    unsigned root_entries = 512;  // 0 for FAT32
    const char* label = nullptr;
};
// Lays out a card in `disk` (resized) and formats its partition.
UINT ram_disk_format(RamDisk& disk, const CardLayout& layout);
// Creates (or replaces) a card image file and formats its partition.
UINT image_create(const std::string& path, const CardLayout& layout);
// The default card: 512 MB, FAT16, 32 sectors per cluster, partition at 233.
CardLayout default_card_layout();
// Creates the default card at `path` unless a file is already there.
UINT image_ensure_default(const std::string& path);
// Where the board keeps its card: "SDCARD.IMG" in the data folder.
std::string card_image_path();

}  // namespace sim
