/*
 * Carries out console file and directory commands by handing each one to FileX on the media it is
 * given. A null argument makes a command return without doing anything. Renaming, deleting, and
 * creating or removing directories print the FileX status on failure and then flush the media
 * either way, so that a change does not wait in memory. Relative names start from the default
 * directory, which sd_terminal_cd sets on the media for later commands.
 */
#include "platform/sd/sd_terminal.h"

#include "platform/monitor.h"

void list_directory_contents(FX_MEDIA* media) {
    if (!media) return;
    CHAR name[FX_MAX_LONG_NAME_LEN];
    // The media keeps the search position between these calls.
    for (UINT st = fx_directory_first_entry_find(media, name); st == FX_SUCCESS;
         st = fx_directory_next_entry_find(media, name))
        mon_printf("%s\n", name);
}

void sd_terminal_sd_ls(FX_MEDIA* media) { list_directory_contents(media); }

void sd_terminal_rename(FX_MEDIA* media, const char* from, const char* to) {
    if (!media || !from || !to) return;
    mon_printf("renaming %s to %s\r\n", from, to);
    UINT st = fx_file_rename(media, from, to);
    if (st != FX_SUCCESS) mon_printf("fx_file_rename error:0x%02X\r\n", unsigned(st));
    fx_media_flush(media);
}

void sd_terminal_sd_rm(FX_MEDIA* media, const char* name) {
    if (!media || !name) return;
    UINT st = fx_file_delete(media, name);
    if (st != FX_SUCCESS) mon_printf("fx_file_delete: error:0x%02X, filename:%s\n", unsigned(st), name);
    fx_media_flush(media);
}

void sd_terminal_cd(FX_MEDIA* media, const char* path) {
    if (!media || !path) return;
    fx_directory_default_set(media, path);
}

void sd_terminal_rmdir(FX_MEDIA* media, const char* path) {
    if (!media || !path) return;
    UINT st = fx_directory_delete(media, path);
    if (st != FX_SUCCESS) mon_printf("fx_directory_remove error:0x%02X\r\n", unsigned(st));
    fx_media_flush(media);
}

void sd_terminal_mkdir(FX_MEDIA* media, const char* path) {
    if (!media || !path) return;
    UINT st = fx_directory_create(media, path);
    if (st != FX_SUCCESS) mon_printf("fx_directory_create error:0x%02X\r\n", unsigned(st));
    fx_media_flush(media);
}
