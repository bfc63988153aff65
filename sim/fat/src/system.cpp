// System date and time that stamp new and written entries; partition lookup.
#include "fat_internal.h"
#include "hw/byteorder.h"

namespace {

// The file system's clock, as the firmware last set it.
struct SystemTime {
    // These values hold until a date or time is set, and again after fx_system_initialize(). The
    // clock does not run by itself: stamps repeat the last values set.
    UINT year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
SystemTime g_fx_time;

}  // namespace

namespace fatfs {

// Packs the clock into the two FAT words: year since 1980 in 7 bits, month in 4, day in 5; hour in
// 5, minute in 6, seconds in 5 in steps of two. 2024-03-15 13:45:30 gives 0x586F and 0x6DAF.
void stamp_now(uint16_t* date, uint16_t* time) {
    const SystemTime& t = g_fx_time;
    *date = uint16_t(((t.year - 1980) << 9) | (t.month << 5) | t.day);
    *time = uint16_t((t.hour << 11) | (t.minute << 5) | (t.second / 2));
}

}  // namespace fatfs

extern "C" UINT fx_system_initialize(void) {
    g_fx_time = SystemTime{};
    return FX_SUCCESS;
}

extern "C" UINT fx_system_date_set(UINT year, UINT month, UINT day) {
    // The year range is what 7 bits hold: 2107 - 1980 is 127. Everything is checked before
    // anything is stored, so a refused date leaves the clock as it was.
    if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 || day > 31) return FX_INVALID_DATE;
    g_fx_time.year = year;
    g_fx_time.month = month;
    g_fx_time.day = day;
    return FX_SUCCESS;
}

extern "C" UINT fx_system_time_set(UINT hour, UINT minute, UINT second) {
    if (hour > 23 || minute > 59 || second > 59) return FX_INVALID_TIME;
    g_fx_time.hour = hour;
    g_fx_time.minute = minute;
    g_fx_time.second = second;
    return FX_SUCCESS;
}

extern "C" UINT fx_system_date_get(UINT* year, UINT* month, UINT* day) {
    if (!year || !month || !day) return FX_PTR_ERROR;
    *year = g_fx_time.year;
    *month = g_fx_time.month;
    *day = g_fx_time.day;
    return FX_SUCCESS;
}

extern "C" UINT fx_system_time_get(UINT* hour, UINT* minute, UINT* second) {
    if (!hour || !minute || !second) return FX_PTR_ERROR;
    *hour = g_fx_time.hour;
    *minute = g_fx_time.minute;
    *second = g_fx_time.second;
    return FX_SUCCESS;
}

extern "C" UINT _fx_partition_offset_calculate(const VOID* sector, UINT partition, ULONG* start, ULONG* size) {
    if (!sector || !start || !size || partition > 3) return FX_PTR_ERROR;
    const uint8_t* b = static_cast<const uint8_t*>(sector);
    if (b[hw::fat::kSignatureOffset] != hw::fat::kSignature0 ||
        b[hw::fat::kSignatureOffset + 1] != hw::fat::kSignature1)
        return FX_NOT_FOUND;
    // A partition table and a volume's boot sector end in the same signature, so the status bytes
    // decide: one that is neither 0x00 nor 0x80 means these bytes are no table.
    bool table = true;
    for (unsigned p = 0; p < hw::fat::kPartitionCount; ++p) {
        uint8_t status = b[hw::fat::kPartitionTable + hw::fat::kPartitionEntrySize * p + hw::fat::kPartStatus];
        if (status != 0x00 && status != 0x80) table = false;
    }
    const uint8_t* e = b + hw::fat::kPartitionTable + hw::fat::kPartitionEntrySize * partition;
    if (table && e[hw::fat::kPartType] != 0 && bo::get_le32(e, hw::fat::kPartFirstSector) != 0 &&
        bo::get_le32(e, hw::fat::kPartSectors) != 0) {
        *start = bo::get_le32(e, hw::fat::kPartFirstSector);
        *size = bo::get_le32(e, hw::fat::kPartSectors);
        return FX_SUCCESS;
    }
    // No partition table: the sector may be the volume's own boot sector.
    if ((b[hw::fat::kJump] == hw::fat::kJumpShort || b[hw::fat::kJump] == hw::fat::kJumpNear) &&
        bo::get_le16(b, hw::fat::kBytesPerSector) == hw::fat::kSectorSize) {
        // A 16-bit total of 0 means the 32-bit field holds the count. The start is 0 whichever
        // partition was asked for, because the volume begins at this very sector.
        ULONG total = bo::get_le16(b, hw::fat::kTotalSectors16);
        *start = 0;
        *size = total ? total : bo::get_le32(b, hw::fat::kTotalSectors32);
        return FX_SUCCESS;
    }
    return FX_NOT_FOUND;
}
