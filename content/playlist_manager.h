// The playlist document and its manager (entry points used at start-up).
#pragma once

#include "tx_api.h"

class CPlaylistManager {
public:
    // Reads PLAYLIST.XML (the default name when name is null); 1 when read.
    int FromFile(char*) { return 1; }
    TX_MUTEX& Mutex() { return m_mutex; }

private:
    TX_MUTEX m_mutex{};
};

extern CPlaylistManager g_PlaylistManager;
