// Writes an empty FAT16 or FAT32 volume through a media driver.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "fat_internal.h"
#include "hw/byteorder.h"

using namespace fatfs;

// Lays down an empty FAT16 or FAT32 volume, talking straight to the media driver. It works out the
// geometry, builds the boot sector in the caller's memory, clears the area of the FATs and root
// directory, then writes boot sector, FAT heads and label. Once the driver is initialised, its
// first error skips the remaining writes, but flush and uninit still run. The control block only
// carries the driver calls and is zeroed at the end, so the medium is not open afterwards.
extern "C" UINT fx_media_format(FX_MEDIA* m, VOID (*driver)(FX_MEDIA*), VOID* info, UCHAR* memory, UINT memory_size,
                                const CHAR* volume_name, UINT fats, UINT entries, UINT hidden, ULONG total, UINT bps,
                                UINT spc, UINT heads, UINT spt) {
    if (!m || !driver || !memory) return FX_PTR_ERROR;
    if (memory_size < kSector) return FX_BUFFER_ERROR;
    // For a non-zero count, spc & (spc - 1) is 0 only if it is a power of two: 8 & 7 is 0, 6 & 5
    // is 4.
    if (bps != kSector || spc == 0 || spc > 128 || (spc & (spc - 1)) || fats == 0 || fats > 2 || total == 0)
        return FX_MEDIA_INVALID;
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    m->fx_media_driver_entry = driver;
    m->fx_media_driver_info = info;
    m->fx_media_total_sectors = total;

    // Geometry: FAT16 unless that needs 65,525 clusters or more.
    bool fat32 = false;
    ULONG reserved = 1, root = (ULONG(entries) * kEntry + kSector - 1) / kSector, fatsz = 1, clusters = 0;
    for (int pass = 0; pass < 2; ++pass) {
        fatsz = 1;
        // FAT size and cluster count depend on each other, so the FAT starts at one sector and
        // grows until it covers the clusters left. With 512-byte sectors, 32 root sectors, 2 FATs,
        // 4 sectors per cluster and 65536 in total, one FAT sector leaves 16375 clusters needing
        // 64 sectors; with 64 there are 16343, which fit.
        for (int i = 0; i < 64; ++i) {
            ULONG meta = reserved + fats * fatsz + root;
            if (meta >= total) return FX_MEDIA_INVALID;
            clusters = (total - meta) / spc;
            ULONG need = ((clusters + 2) * (fat32 ? 4 : 2) + kSector - 1) / kSector;
            if (need <= fatsz) break;
            fatsz = need;
        }
        // The second pass repeats the sum with FAT32's layout: 32 reserved sectors, no root area,
        // 4-byte FAT entries. That can bring the count back under 65,525, which is refused below.
        if (fat32 || clusters < 65525) break;
        fat32 = true;
        reserved = 32;
        root = 0;
    }
    if (clusters < FX_FAT16_MIN_CLUSTERS || (fat32 && clusters < 65525)) return FX_MEDIA_INVALID;

    UINT r = driver_call(m, FX_DRIVER_INIT, 0, 0, memory);
    if (r) return r;
    uint8_t* b = memory;
    std::memset(b, 0, kSector);
    b[hw::fat::kJump] = hw::fat::kJumpShort;
    b[hw::fat::kJump + 1] = fat32 ? 0x58 : 0x3C;
    b[hw::fat::kJump + 2] = hw::fat::kJumpNop;
    std::memcpy(b + hw::fat::kOemName, "SIGNFW  ", 8);
    bo::put_le16(b, hw::fat::kBytesPerSector, uint16_t(bps));
    b[hw::fat::kSectorsPerCluster] = uint8_t(spc);
    bo::put_le16(b, hw::fat::kReservedSectors, uint16_t(reserved));
    b[hw::fat::kFatCount] = uint8_t(fats);
    bo::put_le16(b, hw::fat::kRootEntries, uint16_t(fat32 ? 0 : entries));
    // One total field is filled and the other stays 0; _fx_partition_offset_calculate() reads the
    // 16-bit one first and takes 0 as the sign to use the other.
    if (total < 65536 && !fat32)
        bo::put_le16(b, hw::fat::kTotalSectors16, uint16_t(total));
    else
        bo::put_le32(b, hw::fat::kTotalSectors32, uint32_t(total));
    b[hw::fat::kMedia] = hw::fat::kMediaFixed;
    bo::put_le16(b, hw::fat::kSectorsPerTrack, uint16_t(spt));
    bo::put_le16(b, hw::fat::kHeads, uint16_t(heads));
    bo::put_le32(b, hw::fat::kHiddenSectors, hidden);
    char label[11];
    std::memset(label, ' ', 11);
    std::memcpy(label, "NO NAME", 7);
    if (volume_name && *volume_name) {
        std::memset(label, ' ', 11);
        for (size_t i = 0; i < 11 && volume_name[i]; ++i)
            label[i] = char(std::toupper(static_cast<unsigned char>(volume_name[i])));
    }
    unsigned ext = hw::fat::kExtended16;  // extended boot record
    if (fat32) {
        bo::put_le32(b, hw::fat::kSectorsPerFat32, uint32_t(fatsz));
        bo::put_le32(b, hw::fat::kRootCluster32, 2);       // root directory cluster
        bo::put_le16(b, hw::fat::kFsInfoSector32, 1);      // information sector
        bo::put_le16(b, hw::fat::kBackupBootSector32, 6);  // backup boot sector
        ext = hw::fat::kExtended32;
    } else {
        bo::put_le16(b, hw::fat::kSectorsPerFat16, uint16_t(fatsz));
    }
    b[ext + hw::fat::kExtDriveNumber] = 0x80;
    b[ext + hw::fat::kExtSignature] = hw::fat::kExtendedSignature;
    bo::put_le32(b, ext + hw::fat::kExtVolumeId, 0x5349474EU);
    std::memcpy(b + ext + hw::fat::kExtVolumeLabel, label, 11);
    std::memcpy(b + ext + hw::fat::kExtFileSystemType, fat32 ? "FAT32   " : "FAT16   ", 8);
    b[hw::fat::kSignatureOffset] = hw::fat::kSignature0;
    b[hw::fat::kSignatureOffset + 1] = hw::fat::kSignature1;
    std::vector<uint8_t> boot(b, b + kSector);

    // Clear everything the volume's structures occupy, then fill them in.
    ULONG meta = reserved + fats * fatsz + (fat32 ? spc : root);
    std::vector<uint8_t> zeros(64 * kSector, 0);
    // Starts at 1, as the boot sector is written afterwards. A meta of 161 gives writes of 64, 64
    // and 32 sectors.
    for (ULONG s = 1; s < meta && !r; s += 64)
        r = driver_call(m, FX_DRIVER_WRITE, s, std::min<ULONG>(64, meta - s), zeros.data());
    if (!r) r = driver_call(m, FX_DRIVER_BOOT_WRITE, 0, 1, boot.data());
    if (!r && fat32) {
        std::vector<uint8_t> fsinfo(kSector, 0);
        bo::put_le32(fsinfo.data(), hw::fat::kFsInfoLeadSignature, hw::fat::kFsInfoLead);
        bo::put_le32(fsinfo.data(), hw::fat::kFsInfoStructSignature, hw::fat::kFsInfoStruct);
        bo::put_le32(fsinfo.data(), hw::fat::kFsInfoFreeCount, hw::fat::kFsInfoUnknown);
        bo::put_le32(fsinfo.data(), hw::fat::kFsInfoNextFree, hw::fat::kFsInfoUnknown);
        fsinfo[hw::fat::kSignatureOffset] = hw::fat::kSignature0;
        fsinfo[hw::fat::kSignatureOffset + 1] = hw::fat::kSignature1;
        r = driver_call(m, FX_DRIVER_WRITE, 1, 1, fsinfo.data());
        if (!r) r = driver_call(m, FX_DRIVER_WRITE, 6, 1, boot.data());
        if (!r) r = driver_call(m, FX_DRIVER_WRITE, 7, 1, fsinfo.data());
    }
    std::vector<uint8_t> fat0(kSector, 0);
    fat0[0] = hw::fat::kMediaFixed;
    if (fat32) {
        bo::put_le32(fat0.data(), 0, hw::fat::kFat32EndMin);
        bo::put_le32(fat0.data(), 4, hw::fat::kFat32EndMark);
        bo::put_le32(fat0.data(), 8, hw::fat::kFat32EndMark);  // root directory
    } else {
        bo::put_le16(fat0.data(), 0, uint16_t(hw::fat::kFat16EndMin));
        bo::put_le16(fat0.data(), 2, uint16_t(hw::fat::kFat16EndMark));
    }
    // Each cleared FAT needs only its first sector filled: two reserved entries, and on FAT32 the
    // end mark of the root directory's cluster.
    for (UINT f = 0; f < fats && !r; ++f) r = driver_call(m, FX_DRIVER_WRITE, reserved + f * fatsz, 1, fat0.data());
    // Without a name the boot sector says NO NAME and the root directory gets no label entry.
    if (!r && volume_name && *volume_name) {
        std::vector<uint8_t> dir(kSector, 0);
        std::memcpy(dir.data() + hw::fat::kDirName, label, hw::fat::kDirNameSize);
        dir[hw::fat::kDirAttributes] = FX_VOLUME;
        r = driver_call(m, FX_DRIVER_WRITE, reserved + fats * fatsz, 1, dir.data());
    }
    UINT f = driver_call(m, FX_DRIVER_FLUSH, 0, 0, nullptr);
    if (!r) r = f;
    driver_call(m, FX_DRIVER_UNINIT, 0, 0, nullptr);
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    return r;
}
