// SEAM: until the board's SD-card driver is in, the card is the simulated
// board's card image file, reached through the FAT substitute's image-file
// driver. Replace this file with the SD-card driver's presence test and
// `_fx_sd_card_driver`.
#include "platform/card_media.h"

#include <sys/stat.h>

#include <string>

#include "fx_card.h"

namespace {
sim::ImageDisk g_card_disk;
}

bool sd_card_is_card_present() {
    struct stat st;
    return ::stat(sim::card_image_path().c_str(), &st) == 0 && st.st_size > 0;
}

UINT card_media_open(FX_MEDIA* media, void* cache, ULONG cache_size) {
    g_card_disk = sim::ImageDisk{};
    g_card_disk.path = sim::card_image_path();
    return fx_media_open(media, "SD CARD", sim::image_disk_driver, &g_card_disk, cache, cache_size);
}
