// On-disk layout of FAT16 and FAT32 volumes: the boot sector's parameter
// block, the directory entry and long-name slot, the FAT entries, the
// FAT32 information sector and the partition table of the card's first
// sector. Offsets are in bytes; multi-byte fields are little-endian.
#pragma once

#include <cstdint>

namespace hw::fat {

constexpr unsigned kSectorSize = 512;

// Every boot, information and partition sector ends in 0x55 0xAA.
constexpr unsigned kSignatureOffset = 510;
constexpr uint8_t kSignature0 = 0x55, kSignature1 = 0xAA;

// ---- Boot sector: parameter block common to FAT16 and FAT32 ----
constexpr unsigned kJump = 0;                // 3 bytes
constexpr unsigned kOemName = 3;             // 8 bytes
constexpr unsigned kBytesPerSector = 11;     // u16
constexpr unsigned kSectorsPerCluster = 13;  // u8
constexpr unsigned kReservedSectors = 14;    // u16
constexpr unsigned kFatCount = 16;           // u8
constexpr unsigned kRootEntries = 17;        // u16 (0 on FAT32)
constexpr unsigned kTotalSectors16 = 19;     // u16 (0: see kTotalSectors32)
constexpr unsigned kMedia = 21;              // u8
constexpr unsigned kSectorsPerFat16 = 22;    // u16 (0 on FAT32)
constexpr unsigned kSectorsPerTrack = 24;    // u16
constexpr unsigned kHeads = 26;              // u16
constexpr unsigned kHiddenSectors = 28;      // u32
constexpr unsigned kTotalSectors32 = 32;     // u32

constexpr uint8_t kJumpShort = 0xEB, kJumpNear = 0xE9, kJumpNop = 0x90;
constexpr uint8_t kMediaFixed = 0xF8;

// ---- FAT32 fields after the common block ----
constexpr unsigned kSectorsPerFat32 = 36;     // u32
constexpr unsigned kRootCluster32 = 44;       // u32
constexpr unsigned kFsInfoSector32 = 48;      // u16
constexpr unsigned kBackupBootSector32 = 50;  // u16

// ---- Extended boot record: at 36 on FAT16, at 64 on FAT32 ----
constexpr unsigned kExtended16 = 36, kExtended32 = 64;
// Offsets within the extended boot record.
constexpr unsigned kExtDriveNumber = 0;      // u8
constexpr unsigned kExtSignature = 2;        // u8: kExtendedSignature
constexpr unsigned kExtVolumeId = 3;         // u32
constexpr unsigned kExtVolumeLabel = 7;      // 11 bytes
constexpr unsigned kExtFileSystemType = 18;  // 8 bytes, "FAT16   " / "FAT32   "
constexpr uint8_t kExtendedSignature = 0x29;
// The same fields from the sector's start.
constexpr unsigned kExtSignature16 = kExtended16 + kExtSignature;         // 38
constexpr unsigned kVolumeId16 = kExtended16 + kExtVolumeId;              // 39
constexpr unsigned kVolumeLabel16 = kExtended16 + kExtVolumeLabel;        // 43
constexpr unsigned kFileSystemType16 = kExtended16 + kExtFileSystemType;  // 54
constexpr unsigned kFileSystemType32 = kExtended32 + kExtFileSystemType;  // 82
static_assert(kFileSystemType16 == 54 && kFileSystemType32 == 82);

// ---- FAT32 information sector ----
constexpr unsigned kFsInfoLeadSignature = 0;      // u32: kFsInfoLead
constexpr unsigned kFsInfoStructSignature = 484;  // u32: kFsInfoStruct
constexpr unsigned kFsInfoFreeCount = 488;        // u32, 0xFFFFFFFF unknown
constexpr unsigned kFsInfoNextFree = 492;         // u32, 0xFFFFFFFF unknown
constexpr uint32_t kFsInfoLead = 0x41615252, kFsInfoStruct = 0x61417272;
constexpr uint32_t kFsInfoUnknown = 0xFFFFFFFF;

// ---- FAT entries ----
constexpr uint32_t kFat16EndMin = 0xFFF8;  // this and above end a chain
constexpr uint32_t kFat16EndMark = 0xFFFF;
constexpr uint32_t kFat32Mask = 0x0FFFFFFF;      // the upper four bits are reserved
constexpr uint32_t kFat32Reserved = 0xF0000000;  // kept as they are on a write
constexpr uint32_t kFat32EndMin = 0x0FFFFFF8;
constexpr uint32_t kFat32EndMark = 0x0FFFFFFF;

// ---- Directory entry ----
constexpr unsigned kDirEntrySize = 32;
constexpr unsigned kDirName = 0;  // 11 bytes: 8.3 name, blank padded
constexpr unsigned kDirNameSize = 11;
constexpr unsigned kDirAttributes = 11;   // u8
constexpr unsigned kDirCase = 12;         // u8: kCaseLower* bits
constexpr unsigned kDirCreateTime = 14;   // u16
constexpr unsigned kDirCreateDate = 16;   // u16
constexpr unsigned kDirAccessDate = 18;   // u16
constexpr unsigned kDirClusterHigh = 20;  // u16, FAT32 only
constexpr unsigned kDirWriteTime = 22;    // u16
constexpr unsigned kDirWriteDate = 24;    // u16
constexpr unsigned kDirClusterLow = 26;   // u16
constexpr unsigned kDirFileSize = 28;     // u32

// First name byte.
constexpr uint8_t kDirEnd = 0x00;  // no entries follow
constexpr uint8_t kDirDeleted = 0xE5;
constexpr uint8_t kDirE5Escape = 0x05;  // stands for a name starting with 0xE5
// Case flags: the base name / extension is shown in lower case.
constexpr uint8_t kCaseLowerBase = 0x08, kCaseLowerExt = 0x10;

// ---- Long-name slot (an entry with the kLfnAttribute attributes) ----
constexpr unsigned kLfnOrder = 0;  // u8: slot number, kLfnLast on the first slot stored
constexpr unsigned kLfnAttributes = 11;
constexpr unsigned kLfnChecksum = 13;  // of the short name
constexpr uint8_t kLfnLast = 0x40;
constexpr uint8_t kLfnOrderMask = 0x3F;
constexpr uint8_t kLfnAttribute = 0x0F;
constexpr uint8_t kLfnAttributeMask = 0x3F;
// The 13 UCS-2 characters of a slot, u16 each.
constexpr unsigned kLfnChars = 13;
inline constexpr uint8_t kLfnCharOffsets[kLfnChars] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// ---- Partition table of the card's first sector ----
constexpr unsigned kPartitionTable = 446;
constexpr unsigned kPartitionEntrySize = 16;
constexpr unsigned kPartitionCount = 4;
// Offsets within a partition entry.
constexpr unsigned kPartStatus = 0;       // u8
constexpr unsigned kPartFirstChs = 1;     // 3 bytes
constexpr unsigned kPartType = 4;         // u8, 0 unused
constexpr unsigned kPartLastChs = 5;      // 3 bytes
constexpr unsigned kPartFirstSector = 8;  // u32
constexpr unsigned kPartSectors = 12;     // u32
constexpr uint8_t kPartTypeFat16 = 0x06, kPartTypeFat32Lba = 0x0C;

}  // namespace hw::fat
