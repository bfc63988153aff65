// Re-formatting the SD card in place: a fresh FAT16 volume in the card's
// present geometry, written through the SD driver around its cache.
#pragma once

#include <cstdint>

#include "fx_api.h"
#include "platform/sd/sd_card.h"

extern char _fx_media_format_oem_name[8];
extern UCHAR _fx_media_format_media_type;
extern ULONG _fx_media_format_volume_id;
extern char _fx_media_format_file_sys_type[8];

// card_ready (may be null) is the file service's card-ready flag: nobody may
// use the card while its media is closed, so it is clear from the close and
// set back only once the media is open again.
// 0 formatted, 1 not.
uint32_t sd_card_format(SD_CARD_CONTEXT* ctx, bool* card_ready);
// Modes 0 (present geometry), 1 (512 MB default) and 2 (2 GB default).
// 0, 10 size refused, 11 format failed, 12 unknown mode, or the low byte of
// a failed media close or reopen.
uint32_t sd_new_card_format(SD_CARD_CONTEXT* ctx, uint32_t mode, bool* card_ready);
// 0 or 144.
UINT sd_qnv_version_fx_media_format(FX_MEDIA* media, VOID (*driver)(FX_MEDIA*), VOID* driver_info, UCHAR* memory,
                                    UINT memory_size, const CHAR* volume_name, UINT number_of_fats,
                                    UINT directory_entries, UINT hidden_sectors, ULONG total_sectors,
                                    UINT bytes_per_sector, UINT sectors_per_cluster, UINT heads,
                                    UINT sectors_per_track);
