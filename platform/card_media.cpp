// "SD CARD" is reached through the card slot's own driver.
#include "platform/card_media.h"

#include "platform/sd/sd_card.h"

namespace {
SD_CARD_CONTEXT g_card_context;
}

UINT card_media_open(FX_MEDIA* media, void* cache, ULONG cache_size) {
    return fx_media_open(media, "SD CARD", _fx_sd_card_driver, &g_card_context, cache, cache_size);
}
