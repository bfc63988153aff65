// Where the card's media driver is chosen: the one place that decides how
// "SD CARD" is reached.
#pragma once

#include "fx_api.h"

#include "platform/sd/sd_card.h"  // sd_card_is_card_present
// Opens "SD CARD" on `media` through the card's driver; the FAT status.
UINT card_media_open(FX_MEDIA* media, void* cache, ULONG cache_size);
