// RAM-disk and image-file media drivers and card layout helpers.
#include "fx_card.h"

#include <cstring>

#include "hw/byteorder.h"
#include "hw/fat_layout.h"
#include "sim_host.h"
#include "sim_image_file.h"

namespace sim {

namespace {

constexpr unsigned kSector = hw::fat::kSectorSize;

// Testing count first keeps the unsigned partition - count from wrapping, and start + count is
// never formed. In a partition of 100 sectors, 8 sectors may start at 92 but not at 93.
bool in_partition(ULONG start_sectors, ULONG count, ULONG partition) {
    return count <= partition && start_sectors <= partition - count;
}

// Logical sector requests relative to the partition, as every driver sees them.
template <typename Io>
void serve(FX_MEDIA* m, ULONG partition, Io io, bool& ok_init) {
    // Failure is the starting answer, so a range outside the partition, a disk not yet initialised
    // and an unknown request all end as FX_IO_ERROR without reaching io.
    UINT st = FX_IO_ERROR;
    switch (m->fx_media_driver_request) {
        case FX_DRIVER_READ:
        case FX_DRIVER_WRITE:
            if (ok_init && in_partition(m->fx_media_driver_logical_sector, m->fx_media_driver_sectors, partition))
                st = io(m->fx_media_driver_request == FX_DRIVER_WRITE, m->fx_media_driver_logical_sector,
                        m->fx_media_driver_sectors, m->fx_media_driver_buffer);
            break;
        case FX_DRIVER_BOOT_READ:
        case FX_DRIVER_BOOT_WRITE:
            // Boot requests go to the partition's first sector and move one sector, whatever the
            // sector fields hold. They need no range check, since both drivers pass ok_init as
            // true only for a partition of non-zero size.
            if (ok_init) st = io(m->fx_media_driver_request == FX_DRIVER_BOOT_WRITE, 0, 1, m->fx_media_driver_buffer);
            break;
        case FX_DRIVER_FLUSH:
        case FX_DRIVER_ABORT:
        case FX_DRIVER_RELEASE_SECTORS: st = ok_init ? FX_SUCCESS : FX_IO_ERROR; break;
        default: break;
    }
    m->fx_media_driver_status = st;
}

}  // namespace

// Clears the whole sector first, so the other three partition entries stay empty; s must have room
// for kSector bytes.
void write_mbr(uint8_t* s, ULONG start, ULONG sectors, bool fat32) {
    std::memset(s, 0, kSector);
    uint8_t* e = s + hw::fat::kPartitionTable;
    e[hw::fat::kPartStatus] = 0x00;
    e[hw::fat::kPartFirstChs] = 0xFE;  // CHS fields unused: LBA only
    e[hw::fat::kPartFirstChs + 1] = 0xFF;
    e[hw::fat::kPartFirstChs + 2] = 0xFF;
    e[hw::fat::kPartType] = fat32 ? hw::fat::kPartTypeFat32Lba : hw::fat::kPartTypeFat16;
    e[hw::fat::kPartLastChs] = 0xFE;
    e[hw::fat::kPartLastChs + 1] = 0xFF;
    e[hw::fat::kPartLastChs + 2] = 0xFF;
    bo::put_le32(e, hw::fat::kPartFirstSector, uint32_t(start));
    bo::put_le32(e, hw::fat::kPartSectors, uint32_t(sectors));
    s[hw::fat::kSignatureOffset] = hw::fat::kSignature0;
    s[hw::fat::kSignatureOffset + 1] = hw::fat::kSignature1;
}

void ram_disk_driver(FX_MEDIA* m) {
    auto* d = static_cast<RamDisk*>(m->fx_media_driver_info);
    if (d->busy) {
        m->fx_media_driver_status = FX_IO_ERROR;
        return;
    }
    if (m->fx_media_driver_request == FX_DRIVER_INIT) {
        ULONG start = 0, size = 0;
        // The size test comes first because the partition lookup reads a full sector. Widening
        // start to 64 bits keeps a huge table entry from wrapping into range.
        bool ok = d->bytes.size() >= kSector &&
                  _fx_partition_offset_calculate(d->bytes.data(), 0, &start, &size) == FX_SUCCESS &&
                  (uint64_t(start) + size) * kSector <= d->bytes.size();
        d->partition_start = start;
        d->partition_sectors = size;
        m->fx_media_driver_status = ok ? FX_SUCCESS : FX_IO_ERROR;
        return;
    }
    if (m->fx_media_driver_request == FX_DRIVER_UNINIT) {
        m->fx_media_driver_status = FX_SUCCESS;
        return;
    }
    bool ok = d->partition_sectors != 0;
    serve(
        m, d->partition_sectors,
        [&](bool write, ULONG sector, ULONG count, uint8_t* buf) -> UINT {
            // Sectors arrive relative to the partition: with a start of 233, sector 0 lies at byte
            // 233 * 512 = 119,296. serve has already checked the range.
            uint8_t* at = d->bytes.data() + size_t(d->partition_start + sector) * kSector;
            if (write) {
                // Counts requests, not sectors: from 2, two writes of any length pass and the
                // third fails, leaving the bytes and the write count untouched. A negative value
                // sets no limit.
                if (d->writes_left == 0) return FX_IO_ERROR;
                if (d->writes_left > 0) --d->writes_left;
                ++d->writes;
                std::memcpy(at, buf, size_t(count) * kSector);
            } else {
                ++d->reads;
                std::memcpy(buf, at, size_t(count) * kSector);
            }
            return FX_SUCCESS;
        },
        ok);
}

void image_disk_driver(FX_MEDIA* m) {
    auto* d = static_cast<ImageDisk*>(m->fx_media_driver_info);
    if (m->fx_media_driver_request == FX_DRIVER_INIT) {
        // The object outlives a release, which only closes it, so a later initialise opens the
        // path again through the same one.
        if (!d->file) d->file = std::make_shared<ImageFile>();
        ImageFile& f = *d->file;
        uint8_t mbr[kSector];
        ULONG start = 0, size = 0;
        bool ok = f.open_existing(d->path) && f.read_at(0, mbr, kSector) &&
                  _fx_partition_offset_calculate(mbr, 0, &start, &size) == FX_SUCCESS &&
                  (uint64_t(start) + size) * kSector <= f.size();
        // A failed initialise leaves a size of zero, which makes later reads and writes fail even
        // if the file did open.
        d->partition_start = ok ? start : 0;
        d->partition_sectors = ok ? size : 0;
        m->fx_media_driver_status = ok ? FX_SUCCESS : FX_IO_ERROR;
        return;
    }
    if (m->fx_media_driver_request == FX_DRIVER_UNINIT) {
        if (d->file) d->file->close();
        d->partition_sectors = 0;
        m->fx_media_driver_status = FX_SUCCESS;
        return;
    }
    bool ok = d->file && d->file->is_open() && d->partition_sectors != 0;
    serve(
        m, d->partition_sectors,
        [&](bool write, ULONG sector, ULONG count, uint8_t* buf) -> UINT {
            // Widened before multiplying, so offsets past 4 GB hold even where ULONG has 32 bits.
            uint64_t at = uint64_t(d->partition_start + sector) * kSector;
            size_t n = size_t(count) * kSector;
            bool done = write ? d->file->write_at(at, buf, n) : d->file->read_at(at, buf, n);
            return done ? FX_SUCCESS : FX_IO_ERROR;
        },
        ok);
}

namespace {

// The partition table must already be on the disk: both drivers learn the partition's place from
// it at initialise and refuse transfers until then. The volume gets two FATs, and the partition
// start is passed as its hidden sectors.
UINT format_partition(void (*driver)(FX_MEDIA*), void* info, const CardLayout& l) {
    FX_MEDIA media;
    static_assert(kSector == 512);
    std::vector<UCHAR> scratch(kSector);
    ULONG sectors = l.total_sectors - l.partition_start;
    return fx_media_format(&media, driver, info, scratch.data(), kSector, l.label, 2, l.root_entries,
                           UINT(l.partition_start), sectors, kSector, l.sectors_per_cluster, 255, 63);
}

}  // namespace

UINT ram_disk_format(RamDisk& disk, const CardLayout& l) {
    // Sector 0 belongs to the partition table, so a partition cannot start there; a start at or
    // past the card's end would make the subtraction below wrap.
    if (l.partition_start == 0 || l.partition_start >= l.total_sectors) return FX_MEDIA_INVALID;
    disk.bytes.assign(size_t(l.total_sectors) * kSector, 0);
    write_mbr(disk.bytes.data(), l.partition_start, l.total_sectors - l.partition_start, l.root_entries == 0);
    return format_partition(ram_disk_driver, &disk, l);
}

UINT image_create(const std::string& path, const CardLayout& l) {
    if (l.partition_start == 0 || l.partition_start >= l.total_sectors) return FX_MEDIA_INVALID;
    uint8_t mbr[kSector];
    write_mbr(mbr, l.partition_start, l.total_sectors - l.partition_start, l.root_entries == 0);
    ImageFile f;
    bool ok = f.create(path, uint64_t(l.total_sectors) * kSector) && f.write_at(0, mbr, kSector);
    // Closed before formatting, because image_disk_driver opens the path again through its own
    // ImageFile.
    f.close();
    if (!ok) return FX_IO_ERROR;
    ImageDisk disk;
    disk.path = path;
    return format_partition(image_disk_driver, &disk, l);
}

// The card has 1,002,496 sectors, or 513,277,952 bytes. At 32 sectors per cluster the partition
// holds fewer than 31,321 clusters, well under the 65,525 where FAT32 begins.
CardLayout default_card_layout() { return CardLayout{233 + 1002263, 233, 32, 512, nullptr}; }

UINT image_ensure_default(const std::string& path) {
    // Only the size is asked for; the contents are not examined, so success does not promise a
    // volume that opens.
    if (image_file_size(path)) return FX_SUCCESS;
    return image_create(path, default_card_layout());
}

std::string card_image_path() { return data_dir() + "/SDCARD.IMG"; }

}  // namespace sim
