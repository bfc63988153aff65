// FAT file system interface used by the firmware (host stand-in).
//
// FAT16 and FAT32 volumes with long names. The firmware allocates the
// control blocks below and hands their addresses in; the file system keeps
// its own bookkeeping behind `fx_media_impl`. Every media is reached only
// through its driver entry, called with the request fields of FX_MEDIA set.
#pragma once

#include "tx_api.h"

// Completion statuses: 0 is success; every other value is defined here once.
#define FX_SUCCESS 0x00U
#define FX_BOOT_ERROR 0x01U      // boot sector unreadable or not a FAT volume
#define FX_MEDIA_INVALID 0x02U   // boot sector fields make no sense
#define FX_FAT_READ_ERROR 0x03U  // FAT entry out of range or chain loops
#define FX_NOT_FOUND 0x04U
#define FX_NOT_A_FILE 0x05U
#define FX_ACCESS_ERROR 0x06U  // file open, wrong mode or read-only
#define FX_NOT_OPEN 0x07U
#define FX_FILE_CORRUPT 0x08U  // directory entry and chain disagree
#define FX_END_OF_FILE 0x09U
#define FX_NO_MORE_SPACE 0x0AU
#define FX_ALREADY_CREATED 0x0BU
#define FX_INVALID_NAME 0x0CU
#define FX_INVALID_PATH 0x0DU
#define FX_NOT_DIRECTORY 0x0EU
#define FX_NO_MORE_ENTRIES 0x0FU
#define FX_DIR_NOT_EMPTY 0x10U
#define FX_MEDIA_NOT_OPEN 0x11U
#define FX_INVALID_DATE 0x12U
#define FX_INVALID_TIME 0x13U
#define FX_BUFFER_ERROR 0x14U  // cache memory too small
#define FX_PTR_ERROR 0x15U
#define FX_WRITE_PROTECT 0x16U
#define FX_SECTOR_INVALID 0x17U  // request outside the volume
#define FX_INVALID_OPTION 0x18U
#define FX_IO_ERROR 0x90U  // a driver request failed

// Driver requests (fx_media_driver_request).
#define FX_DRIVER_READ 0U
#define FX_DRIVER_WRITE 1U
#define FX_DRIVER_FLUSH 2U
#define FX_DRIVER_ABORT 3U
#define FX_DRIVER_INIT 4U
#define FX_DRIVER_BOOT_READ 5U
#define FX_DRIVER_RELEASE_SECTORS 6U
#define FX_DRIVER_BOOT_WRITE 7U
#define FX_DRIVER_UNINIT 8U

// Open modes.
#define FX_OPEN_FOR_READ 0U
#define FX_OPEN_FOR_WRITE 1U

// Relative seek origins.
#define FX_SEEK_BEGIN 0U
#define FX_SEEK_END 1U
#define FX_SEEK_FORWARD 2U
#define FX_SEEK_BACK 3U

// Directory-entry attributes.
#define FX_READ_ONLY 0x01U
#define FX_HIDDEN 0x02U
#define FX_SYSTEM 0x04U
#define FX_VOLUME 0x08U
#define FX_DIRECTORY 0x10U
#define FX_ARCHIVE 0x20U

#define FX_MAX_LONG_NAME_LEN 256U
#define FX_MAXIMUM_PATH 256U
// Fewer data clusters than this make a FAT12 volume (unsupported here).
#define FX_FAT16_MIN_CLUSTERS 4085U

struct FxMediaState;

struct FX_MEDIA {
    // Set by the file system before each driver call.
    UINT fx_media_driver_request;
    UINT fx_media_driver_status;  // set by the driver
    UCHAR* fx_media_driver_buffer;
    ULONG fx_media_driver_logical_sector;
    ULONG fx_media_driver_sectors;
    VOID* fx_media_driver_info;
    UINT fx_media_driver_write_protect;  // driver sets 1 to refuse writes
    VOID (*fx_media_driver_entry)(FX_MEDIA*);

    // Volume geometry, valid while the media is open.
    const CHAR* fx_media_name;
    UINT fx_media_bytes_per_sector;
    UINT fx_media_sectors_per_cluster;
    UINT fx_media_reserved_sectors;
    UINT fx_media_number_of_fats;
    ULONG fx_media_sectors_per_fat;
    UINT fx_media_root_directory_entries;
    ULONG fx_media_root_sector_start;
    ULONG fx_media_root_cluster_32;
    ULONG fx_media_data_sector_start;
    ULONG fx_media_total_sectors;
    ULONG fx_media_total_clusters;
    ULONG fx_media_hidden_sectors;
    UINT fx_media_heads;
    UINT fx_media_sectors_per_track;
    UINT fx_media_32_bit_FAT;  // 1 = FAT32, 0 = FAT16
    ULONG fx_media_available_clusters;

    // The cache memory handed to open (a format reopens with it).
    UCHAR* fx_media_memory_buffer;
    ULONG fx_media_memory_size;

    FxMediaState* fx_media_impl;
};

struct FX_FILE {
    ULONG fx_file_id;  // open marker
    FX_MEDIA* fx_file_media;
    UINT fx_file_open_mode;
    ULONG fx_file_first_cluster;
    ULONG fx_file_size;
    ULONG fx_file_offset;
    ULONG fx_file_cluster;        // cluster holding the offset (0 = none yet)
    ULONG fx_file_cluster_index;  // its position in the chain
    ULONG fx_file_allocated_clusters;
    ULONG fx_file_last_cluster;
    ULONG fx_file_dir_sector;  // where its short entry lives
    UINT fx_file_dir_offset;
    UINT fx_file_modified;
    FX_FILE* fx_file_next;  // media's list of open files
    CHAR fx_file_name[FX_MAX_LONG_NAME_LEN];
};
typedef FX_FILE FX_FILE_STRUCT;

// A thread's current directory, kept in memory the caller owns.
struct FX_LOCAL_PATH {
    ULONG fx_path_directory_cluster;  // 0 = root
    ULONG fx_path_walk_index;         // next slot of a first/next walk
    ULONG fx_path_walk_cluster;
    CHAR fx_path_string[FX_MAXIMUM_PATH];
};

extern "C" {

UINT fx_system_initialize(void);
UINT fx_system_date_set(UINT year, UINT month, UINT day);
UINT fx_system_time_set(UINT hour, UINT minute, UINT second);
UINT fx_system_date_get(UINT* year, UINT* month, UINT* day);
UINT fx_system_time_get(UINT* hour, UINT* minute, UINT* second);

UINT fx_media_open(FX_MEDIA* media, const CHAR* name, VOID (*driver)(FX_MEDIA*), VOID* driver_info, VOID* memory,
                   ULONG memory_size);
UINT fx_media_close(FX_MEDIA* media);
// Lets the media go without writing anything more to it (a power cut).
UINT fx_media_abort(FX_MEDIA* media);
UINT fx_media_flush(FX_MEDIA* media);
UINT fx_media_space_available(FX_MEDIA* media, ULONG* available_bytes);
// Writes a new empty volume through the driver (FAT16 below 65,525 clusters,
// FAT32 above); the media is left closed.
UINT fx_media_format(FX_MEDIA* media, VOID (*driver)(FX_MEDIA*), VOID* driver_info, UCHAR* memory, UINT memory_size,
                     const CHAR* volume_name, UINT number_of_fats, UINT directory_entries, UINT hidden_sectors,
                     ULONG total_sectors, UINT bytes_per_sector, UINT sectors_per_cluster, UINT heads,
                     UINT sectors_per_track);

UINT fx_file_create(FX_MEDIA* media, const CHAR* name);
UINT fx_file_open(FX_MEDIA* media, FX_FILE* file, const CHAR* name, UINT open_type);
UINT fx_file_close(FX_FILE* file);
UINT fx_file_read(FX_FILE* file, VOID* buffer, ULONG request_size, ULONG* actual_size);
UINT fx_file_write(FX_FILE* file, const VOID* buffer, ULONG size);
UINT fx_file_seek(FX_FILE* file, ULONG byte_offset);
UINT fx_file_relative_seek(FX_FILE* file, ULONG byte_offset, UINT seek_from);
UINT fx_file_delete(FX_MEDIA* media, const CHAR* name);
UINT fx_file_rename(FX_MEDIA* media, const CHAR* old_name, const CHAR* new_name);
// Stamps a closed file's entry with this write date and time.
UINT fx_file_date_time_set(FX_MEDIA* media, const CHAR* name, UINT year, UINT month, UINT day, UINT hour, UINT minute,
                           UINT second);

UINT fx_directory_create(FX_MEDIA* media, const CHAR* name);
UINT fx_directory_delete(FX_MEDIA* media, const CHAR* name);
UINT fx_directory_default_set(FX_MEDIA* media, const CHAR* path);
UINT fx_directory_default_get(FX_MEDIA* media, CHAR** path);
UINT fx_directory_local_path_set(FX_MEDIA* media, FX_LOCAL_PATH* local_path, const CHAR* path);
UINT fx_directory_local_path_restore(FX_MEDIA* media, FX_LOCAL_PATH* local_path);
UINT fx_directory_local_path_clear(FX_MEDIA* media);
UINT fx_directory_first_full_entry_find(FX_MEDIA* media, CHAR* name, UINT* attributes, ULONG* size, UINT* year,
                                        UINT* month, UINT* day, UINT* hour, UINT* minute, UINT* second);
UINT fx_directory_next_full_entry_find(FX_MEDIA* media, CHAR* name, UINT* attributes, ULONG* size, UINT* year,
                                       UINT* month, UINT* day, UINT* hour, UINT* minute, UINT* second);
UINT fx_directory_first_entry_find(FX_MEDIA* media, CHAR* name);
UINT fx_directory_next_entry_find(FX_MEDIA* media, CHAR* name);

// Start and size (in sectors) of partition `partition` (0-3) of a master
// boot record; a sector that is itself a FAT boot sector gives start 0.
UINT _fx_partition_offset_calculate(const VOID* sector, UINT partition, ULONG* start, ULONG* size);

}  // extern "C"
