// The older SD-card console commands over a FAT media: list, rename,
// remove, change, remove and create directories, each printing on the boot
// monitor's console.
#pragma once

#include "fx_api.h"

// Each entry name of the media's default directory, one a line.
void list_directory_contents(FX_MEDIA* media);
void sd_terminal_sd_ls(FX_MEDIA* media);
void sd_terminal_rename(FX_MEDIA* media, const char* from, const char* to);
void sd_terminal_sd_rm(FX_MEDIA* media, const char* name);
// The default directory for the commands after it.
void sd_terminal_cd(FX_MEDIA* media, const char* path);
void sd_terminal_rmdir(FX_MEDIA* media, const char* path);
void sd_terminal_mkdir(FX_MEDIA* media, const char* path);
