/*
 * Rebuilds a FAT volume on a card whose media is open. sd_new_card_format picks the geometry,
 * closes the media, has sd_qnv_version_fx_media_format write the boot sector, FATs and root
 * directory through driver requests, then opens the media again. Meanwhile sd_format_state is 2,
 * which makes the SD driver write past its cache. Mode 255 is separate: it just puts back two
 * stored boot sectors and leaves the media open.
 */
#include "platform/sd/sd_card_format.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "hw/byteorder.h"
#include "hw/fat_layout.h"
#include "platform/monitor.h"

// The default boot sectors of a 512 MB card, made at build time.
extern const unsigned char kDefaultMasterBootRecord[];
// Both sizes count compressed bytes; restore_sector passes them to zlib as the source length.
extern const unsigned long kDefaultMasterBootRecordSize;
extern const unsigned char kDefaultPartitionBootSector[];
extern const unsigned long kDefaultPartitionBootSectorSize;

// Exactly eight characters with no terminator, copied by length into the boot sector.
char _fx_media_format_oem_name[8] = {'Q', 'N', 'V', ' ', ' ', ' ', ' ', ' '};
UCHAR _fx_media_format_media_type = 0xF8;
// Written as it stands into each new boot sector, so volumes get the same ID unless a caller
// changes this first.
ULONG _fx_media_format_volume_id = 1;
char _fx_media_format_file_sys_type[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

namespace {

// The status is preset to an error, so a driver that returns without setting it counts as failed.
// The result is read as soon as the entry returns.
UINT driver_request(FX_MEDIA* m, UINT request, ULONG sector, ULONG count, UCHAR* buffer) {
    m->fx_media_driver_request = request;
    m->fx_media_driver_logical_sector = sector;
    m->fx_media_driver_sectors = count;
    m->fx_media_driver_buffer = buffer;
    m->fx_media_driver_status = FX_IO_ERROR;
    m->fx_media_driver_entry(m);
    return m->fx_media_driver_status;
}

// Pairs with a successful FX_DRIVER_INIT: each later exit of the formatter must pass through here,
// or the driver keeps its mutex, event flags and cache. A failed INIT has already cleaned up after
// itself.
UINT release(FX_MEDIA* m) { return driver_request(m, FX_DRIVER_UNINIT, 0, 0, nullptr); }

// Inflates one carried boot sector and writes it to a physical sector; 0, or
// 1 with the matching console line.
uint32_t restore_sector(SD_CARD_CONTEXT* ctx, const unsigned char* image, unsigned long size, uint32_t sector,
                        const char* what) {
    uint8_t buffer[hw::fat::kSectorSize];
    // Holds the room available on the way in and the bytes produced on the way out. Checking both
    // results keeps a damaged or short image from reaching the card.
    uLongf length = sizeof buffer;
    if (uncompress(buffer, &length, image, size) != Z_OK || length != sizeof buffer) {
        mon_printf("uncompression of %s failed: sd_card_format()\r\n", what);
        return 1;
    }
    if (sd_card_write_sector(ctx, sector, 1, buffer) != 0) {
        mon_printf("write of %s failed: sd_card_format()\r\n", what);
        return 1;
    }
    return 0;
}

// Mode 255: the card's master boot record and partition boot sector as a
// new 512 MB card has them; a format then lays out the volume.
uint32_t restore_boot_sectors(SD_CARD_CONTEXT* ctx) {
    // Matches the hidden sector count of the mode 1 defaults, so a later format -f1 describes the
    // partition at the same place.
    constexpr uint32_t kPartitionStart = 233;
    mon_printf("\r!! WRITING DEFAULT MASTER BOOT RECORD -- 512MB CARD !!\r\n");
    ctx->flags |= SD_FLAG_BOOT_WRITE;
    uint32_t st = restore_sector(ctx, kDefaultMasterBootRecord, kDefaultMasterBootRecordSize, 0, "Master Boot Record");
    if (st == 0) {
        mon_printf("\r!! WRITING DEFAULT PARTITION BOOT SECTOR -- 512MB CARD !!\r\n");
        st = restore_sector(ctx, kDefaultPartitionBootSector, kDefaultPartitionBootSectorSize, kPartitionStart,
                            "Partition Boot Sector");
    }
    // Cleared on failure too: later writes must not take the boot-write path.
    ctx->flags &= uint8_t(~SD_FLAG_BOOT_WRITE);
    if (st != 0) return st;
    mon_printf("\r\n!! BOOT SECTORS RESTORED -- PLEASE reset THEN EXECUTE A format -f0 or format -f1 !!\r\n");
    return 0;
}

struct Params {
    // Eleven label characters plus the terminator. The brace lists for modes 1 and 2 fill these
    // members by position, so reordering them would silently change the geometry.
    char label[12];
    UINT fats, entries, hidden;
    ULONG total;
    UINT bps, spc, heads, spt;
};

}  // namespace

UINT sd_qnv_version_fx_media_format(FX_MEDIA* m, VOID (*driver)(FX_MEDIA*), VOID* info, UCHAR* memory, UINT memory_size,
                                    const CHAR* label, UINT fats, UINT entries, UINT hidden, ULONG total, UINT bps,
                                    UINT spc, UINT heads, UINT spt) {
    // bps and spc are divisors below; a bad call is refused before the media is touched.
    if (!m || !driver || bps == 0 || spc == 0 || fats == 0) return FX_IO_ERROR;
    m->fx_media_driver_entry = driver;
    m->fx_media_driver_info = info;
    m->fx_media_memory_buffer = memory;
    m->fx_media_memory_size = memory_size;
    m->fx_media_bytes_per_sector = bps;
    m->fx_media_hidden_sectors = hidden;
    m->fx_media_total_sectors = total;
    if (driver_request(m, FX_DRIVER_INIT, 0, 0, nullptr) != FX_SUCCESS) return FX_IO_ERROR;

    // One sector-sized buffer serves the boot sector, the FATs and the root directory in turn.
    std::vector<UCHAR> b(bps, 0);
    // Sizing in 64 bits: a large card must not wrap the cluster count.
    const uint64_t root = (uint64_t(entries) * 32 + bps - 1) / bps;
    // Sectors left after the boot sector and root, before the FATs are taken off. Mode 1 gives
    // (1002263 - 1 - 32) / 32 = 31319 clusters.
    const uint64_t clusters = (uint64_t(total) - 1 - root) / spc;
    // First sized for FAT12, at one and a half bytes per cluster rounded up: 31319 clusters need
    // 46979 bytes, or 92 sectors.
    uint64_t fat = (clusters + clusters / 2 + clusters % 2 + bps - 1) / bps;
    // Takes off the clusters lost to all FAT copies, rounded up: 31319 - (184 + 31) / 32 = 31313.
    // This decides the FAT width.
    uint64_t data = clusters - (fat * fats + spc - 1) / spc;
    bool fat16 = data >= FX_FAT16_MIN_CLUSTERS;
    if (fat16) {
        // FAT16 needs two bytes per cluster, so the table grows and the data area is counted
        // again: 123 sectors per FAT and 31311 clusters in the mode 1 example.
        fat = (2 * clusters + bps - 1) / bps;
        data = clusters - (fat * fats + spc - 1) / spc;
    }
    // FAT32 begins at 65525 clusters. Nothing has been written yet, so a refusal here leaves the
    // old volume on the card.
    if (data >= 65525) {
        mon_printf("\r!! FAT32 DETECTED - THIS FORMATTING NOT CURRENTLY SUPPORTED !!\r\n");
        mon_printf("\r\tPlease Run a   format -f1 (512M DEFAULT) or\r\n");
        mon_printf("\r\t               format -f2 (2G DEFAULT) \r\n");
        release(m);
        return FX_IO_ERROR;
    }
    std::memcpy(_fx_media_format_file_sys_type, "FAT16   ", 8);
    b[hw::fat::kJump] = hw::fat::kJumpShort;
    b[hw::fat::kJump + 1] = 0x34;
    b[hw::fat::kJump + 2] = hw::fat::kJumpNop;
    std::memcpy(&b[hw::fat::kOemName], _fx_media_format_oem_name, 8);
    // FAT fields are little-endian on disk whatever the processor's byte order, hence the explicit
    // stores.
    bo::put_le16(b.data(), hw::fat::kBytesPerSector, uint16_t(bps));
    b[hw::fat::kSectorsPerCluster] = UCHAR(spc);
    // The one reserved sector is the boot sector itself, which is why the first FAT starts at
    // logical sector 1 below.
    bo::put_le16(b.data(), hw::fat::kReservedSectors, 1);
    b[hw::fat::kFatCount] = UCHAR(fats);
    bo::put_le16(b.data(), hw::fat::kRootEntries, uint16_t(entries));
    // One of the two total fields is filled and the other stays 0 from the cleared buffer; mode
    // 1's 1002263 sectors need the 32-bit one.
    if (total < 65535)
        bo::put_le16(b.data(), hw::fat::kTotalSectors16, uint16_t(total));
    else
        bo::put_le32(b.data(), hw::fat::kTotalSectors32, uint32_t(total));
    b[hw::fat::kMedia] = _fx_media_format_media_type;
    bo::put_le16(b.data(), hw::fat::kSectorsPerFat16, uint16_t(fat));
    bo::put_le16(b.data(), hw::fat::kSectorsPerTrack, uint16_t(spt));
    bo::put_le16(b.data(), hw::fat::kHeads, uint16_t(heads));
    bo::put_le32(b.data(), hw::fat::kHiddenSectors, uint32_t(hidden));
    b[hw::fat::kExtSignature16] = hw::fat::kExtendedSignature;
    bo::put_le32(b.data(), hw::fat::kVolumeId16, uint32_t(_fx_media_format_volume_id));
    // The field is padded with blanks, and a longer label is cut at 11 characters.
    std::memset(&b[hw::fat::kVolumeLabel16], ' ', 11);
    if (label) std::memcpy(&b[hw::fat::kVolumeLabel16], label, std::min<size_t>(std::strlen(label), 11));
    std::memcpy(&b[hw::fat::kFileSystemType16], _fx_media_format_file_sys_type, 8);
    b[bps - 2] = hw::fat::kSignature0;
    b[bps - 1] = hw::fat::kSignature1;
    // The driver places this at the partition start it took from the master boot record, not at
    // the hidden count given here.
    if (driver_request(m, FX_DRIVER_BOOT_WRITE, 0, 1, b.data()) != FX_SUCCESS) {
        release(m);
        return FX_IO_ERROR;
    }

    mon_printf("\n\n *** CLEARING FAT SECTORS *** \r\n");
    for (UINT f = 0; f < fats; ++f)
        for (uint64_t i = 0; i < fat; ++i) {
            // Cleared on each pass, or the first sector's marker bytes would be repeated in the
            // rest. They fill the two reserved entries: three bytes in FAT12, four in FAT16.
            std::fill(b.begin(), b.end(), 0);
            if (i == 0) {
                b[0] = hw::fat::kMediaFixed;
                b[1] = 0xFF;
                b[2] = 0xFF;
                if (fat16) b[3] = 0xFF;
            }
            // With 123 sectors per FAT, the copies start at logical sectors 1 and 124, and the
            // root directory follows at 247.
            if (driver_request(m, FX_DRIVER_WRITE, ULONG(1 + f * fat + i), 1, b.data()) != FX_SUCCESS) {
                release(m);
                return FX_IO_ERROR;
            }
        }
    mon_printf("\n\n *** CLEARING ROOT DIRECTORY *** \r\n");
    for (uint64_t i = 0; i < root; ++i) {
        // A zero first byte ends a FAT directory, so cleared sectors read as empty. The data
        // clusters themselves are not erased.
        std::fill(b.begin(), b.end(), 0);
        // The label's root entry, so the volume checks clean.
        if (i == 0 && label && label[0]) {
            std::memset(b.data() + hw::fat::kDirName, ' ', hw::fat::kDirNameSize);
            std::memcpy(b.data() + hw::fat::kDirName, label,
                        std::min<size_t>(std::strlen(label), hw::fat::kDirNameSize));
            b[hw::fat::kDirAttributes] = FX_VOLUME;
        }
        if (driver_request(m, FX_DRIVER_WRITE, ULONG(1 + fats * fat + i), 1, b.data()) != FX_SUCCESS) {
            release(m);
            return FX_IO_ERROR;
        }
    }
    return release(m) == FX_SUCCESS ? FX_SUCCESS : FX_IO_ERROR;
}

// Formats in the present geometry and folds each failure code of the longer call into 1.
uint32_t sd_card_format(SD_CARD_CONTEXT* ctx, bool* card_ready) {
    return sd_new_card_format(ctx, 0, card_ready) == 0 ? 0 : 1;
}

uint32_t sd_new_card_format(SD_CARD_CONTEXT* ctx, uint32_t mode, bool* card_ready) {
    FX_MEDIA* m = ctx ? ctx->media : nullptr;
    if (!m) return 11;
    // Decimal megabytes, multiplied in 64 bits so a large card does not wrap: mode 1's geometry
    // gives 1002030 * 512 / 1000000 = 513, and mode 2's gives 2057.
    const int mb =
        int(uint64_t(m->fx_media_total_sectors - m->fx_media_hidden_sectors) * m->fx_media_bytes_per_sector / 1000000);
    Params p{};
    if (mode == 0) {
        // Whole thousands decide: 0 to 999 and 2000 to 2999 MB pass, while 1000 to 1999 and 3000
        // upwards are refused.
        if (mb / 1000 != 0 && mb / 1000 != 2) {
            mon_printf("\n\n NO FORMAT -- UNSUPPORTED SD Card Size: approx %d MByte card\r\n", mb);
            return 10;
        }
        mon_printf("\n\n FORMATTING Estimated Card Size: %d MByte card\r\n", mb);
        // Taken while the media is still open. A missing name gives an empty label, and then no
        // label entry goes into the root directory.
        std::snprintf(p.label, sizeof p.label, "%s", m->fx_media_name ? m->fx_media_name : "");
        p.fats = m->fx_media_number_of_fats;
        p.entries = m->fx_media_root_directory_entries;
        p.hidden = UINT(m->fx_media_hidden_sectors);
        p.total = m->fx_media_total_sectors;
        p.bps = m->fx_media_bytes_per_sector;
        p.spc = m->fx_media_sectors_per_cluster;
        p.heads = m->fx_media_heads;
        p.spt = m->fx_media_sectors_per_track;
    } else if (mode == 1 || mode == 2) {
        if (mb / 1000 != (mode == 1 ? 0 : 2)) {
            mon_printf("\n\n NO FORMAT -- INCOMPATIBLE SD Card Size: approx %d MByte card\r\n", mb);
            return 10;
        }
        if (mode == 1) {
            mon_printf("\r!! WRITING DEFAULT FAT16 FORMAT -- 512MB CARD !!\r\n");
            p = {"DEF 512M", 2, 512, 233, 1002263, 512, 32, 16, 63};
        } else {
            mon_printf("\r!! WRITING DEFAULT FAT16 FORMAT -- 2GB CARD !!\r\n");
            p = {"DEF 2G  ", 2, 512, 243, 4018957, 512, 64, 64, 63};
        }
    } else if (mode == 255) {
        return restore_boot_sectors(ctx);
    } else {
        mon_printf("\r\n!! NO FORMAT -- UNSUPPORTED FORMAT MODE !!\r\n");
        return 12;
    }
    // The media's open parameters, kept across the close.
    char name[64];
    std::snprintf(name, sizeof name, "%s", m->fx_media_name ? m->fx_media_name : "");
    const CHAR* name_ptr = m->fx_media_name;
    VOID (*driver)(FX_MEDIA*) = m->fx_media_driver_entry;
    VOID* info = m->fx_media_driver_info;
    UCHAR* memory = m->fx_media_memory_buffer;
    ULONG memory_size = m->fx_media_memory_size;

    // Nobody may use the card while its media is closed; it is ready again
    // only once the media is open once more.
    bool unused_flag = false;
    // Refers to the caller's flag, or to a throwaway local when none was given, so the code below
    // needs no null checks.
    bool& ready = card_ready ? *card_ready : unused_flag;
    // Restoring the earlier value, not true, keeps a flag that was already clear from being set by
    // a format.
    const bool was_ready = ready;
    ready = false;
    UINT st = fx_media_close(m);
    if (st != FX_SUCCESS) {
        mon_printf(" NO FORMAT -- fx_media_close failed:0x%02X sd_card_format()\r\n", st);
        ready = was_ready;
        return st & 0xFF;
    }
    // Set after the close, not before: the driver skips its cache flush in state 2, so changes
    // still cached at the close would not reach the card.
    sd_format_state = 2;
    st = sd_qnv_version_fx_media_format(m, driver, info, memory, UINT(memory_size), p.label, p.fats, p.entries,
                                        p.hidden, p.total, p.bps, p.spc, p.heads, p.spt);
    // Reset on failure as well and before the reopen, so the driver uses its cache again for the
    // new media.
    sd_format_state = 1;
    uint32_t result = 0;
    if (st != FX_SUCCESS) {
        mon_printf("fx_media_format failed:0x%02X sd_card_format()\r\n", st);
        result = 11;
    }
    // Tried even after a failed format, so that whatever volume is readable becomes usable. The
    // open sends the driver a fresh INIT, as the formatter ended with UNINIT.
    UINT open = fx_media_open(m, name_ptr, driver, info, memory, memory_size);
    if (open != FX_SUCCESS) {
        mon_printf("fx_media_open failed:0x%02X sd_card_format()\r\n", open);
        // A format failure keeps its code 11 even if the open fails too.
        if (result == 0) result = open & 0xFF;
    } else {
        ready = was_ready;
    }
    mon_printf(result == 11 ? "\n\n RE-FORMAT NOT SUCCESSFUL! \r\n" : "\n\n SUCCESSFUL RE-FORMAT! \r\n");
    return result;
}
