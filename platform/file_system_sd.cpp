/*
 * Opens the card's media, closing an earlier opening first so that Init can be repeated.
 */
#include "platform/file_system_sd.h"

#include "platform/card_media.h"

UINT CFileSystem_SD::Init() {
    if (m_open) {
        fx_media_close(&m_media);
        m_open = false;
    }
    UINT status = card_media_open(&m_media, m_cache, sizeof m_cache);
    m_open = status == FX_SUCCESS;
    return status;
}
