/*
 * Builds one FAT16 image in RAM through FileX and works out which byte ranges of it an input may
 * replace. The first use of BaseCard formats and fills the disk, and the first use of Regions
 * reads that image's own boot sector to locate the ranges. Overlay and BaseRegions walk the same
 * list in the same order, so the bytes BaseRegions returns, laid over a copy of the base card,
 * give it back unchanged.
 */
#include "support/card.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fx_api.h"
#include "hw/byteorder.h"
#include "hw/fat_layout.h"

namespace fuzzcard {

namespace {

void Must(UINT status, const char* what) {
    if (status == FX_SUCCESS) return;
    std::fprintf(stderr, "fuzz card: %s failed: 0x%02X\n", what, status);
    std::abort();
}

void Put(FX_MEDIA* media, const char* name, const std::string& text) {
    Must(fx_file_create(media, name), name);
    FX_FILE f{};
    Must(fx_file_open(media, &f, name, FX_OPEN_FOR_WRITE), name);
    Must(fx_file_write(&f, text.data(), text.size()), name);
    Must(fx_file_close(&f), name);
}

sim::RamDisk Make() {
    fx_system_initialize();
    sim::RamDisk disk;
    Must(sim::ram_disk_format(disk, sim::CardLayout{1 + 4200, 1, 1, 64, "FUZZCARD"}), "format");
    std::vector<UCHAR> cache(16384);
    FX_MEDIA media{};
    Must(fx_media_open(&media, "FUZZ", sim::ram_disk_driver, &disk, cache.data(), cache.size()), "open");
    Put(&media, "CONFIG.XML", "<CFG/>");
    Put(&media, "A long file name.txt", std::string(700, 'L'));
    Put(&media, "GONE.TXT", "deleted");
    Must(fx_directory_create(&media, "SUB"), "SUB");
    Put(&media, "SUB\\Inner file with a long name.dat", std::string(3000, 'I'));
    Put(&media, "SUB\\SHORT.BIN", "short");
    // Deleted after the last create in the root directory, so that no new file can take over the
    // freed entry.
    Must(fx_file_delete(&media, "GONE.TXT"), "delete");
    // Closing flushes what FileX still holds in its cache; without it the returned image could
    // lack directory and FAT updates.
    Must(fx_media_close(&media), "close");
    return disk;
}

std::vector<Region> Find() {
    namespace f = hw::fat;
    const sim::RamDisk& card = BaseCard();
    const uint8_t* boot = card.bytes.data() + std::size_t(card.partition_start) * f::kSectorSize;
    std::size_t sector = f::kSectorSize;
    std::size_t fat = std::size_t(card.partition_start) + bo::get_le16(boot, f::kReservedSectors);
    std::size_t fat_sectors = bo::get_le16(boot, f::kSectorsPerFat16);
    // The FAT copies lie back to back before the root directory: with fat at sector 2 and two
    // copies of 17 sectors, root is 2 + 2 * 17 = 36.
    std::size_t root = fat + boot[f::kFatCount] * fat_sectors;
    std::size_t root_sectors = (bo::get_le16(boot, f::kRootEntries) * f::kDirEntrySize + sector - 1) / sector;
    std::size_t data = root + root_sectors;
    std::vector<Region> r = {{0, sector},
                             {std::size_t(card.partition_start) * sector, sector},
                             {fat * sector, sector},
                             {(fat + fat_sectors) * sector, sector},
                             {root * sector, root_sectors * sector}};
    // The folder's first cluster, from its entry in the root directory.
    for (std::size_t e = 0; e < root_sectors * sector; e += f::kDirEntrySize) {
        const uint8_t* d = card.bytes.data() + root * sector + e;
        // Directory names are stored without a dot and padded with spaces, so the padding is part
        // of the match.
        if (std::string(reinterpret_cast<const char*>(d), f::kDirNameSize) != "SUB        ") continue;
        std::size_t cluster = bo::get_le16(d, f::kDirClusterLow);
        std::size_t per = boot[f::kSectorsPerCluster];
        // Data clusters are numbered from 2: at one sector a cluster, cluster 5 starts at data +
        // 3.
        r.push_back({(data + (cluster - 2) * per) * sector, per * sector});
    }
    return r;
}

}  // namespace

const sim::RamDisk& BaseCard() {
    static const sim::RamDisk disk = Make();
    return disk;
}

const std::vector<Region>& Regions() {
    static const std::vector<Region> regions = Find();
    return regions;
}

// The disk must be at least as large as the base card, since the offsets come from there. With
// 512-byte regions first, 600 input bytes fill region 0 and 88 bytes of region 1; the rest then
// copy nothing.
void Overlay(sim::RamDisk& disk, const uint8_t* data, std::size_t size) {
    for (const Region& r : Regions()) {
        std::size_t n = size < r.bytes ? size : r.bytes;
        std::memcpy(disk.bytes.data() + r.offset, data, n);
        data += n;
        size -= n;
    }
}

std::string BaseRegions() {
    std::string out;
    for (const Region& r : Regions())
        out.append(reinterpret_cast<const char*>(BaseCard().bytes.data() + r.offset), r.bytes);
    return out;
}

}  // namespace fuzzcard
