// The SD card's FAT media as the firmware opens it ("SD CARD").
#pragma once

#include "fx_api.h"

class CFileSystem_SD {
public:
    // Opens the card's media; the FAT status (0 = open).
    UINT Init();
    FX_MEDIA* Media() { return &m_media; }
    bool IsOpen() const { return m_open; }
    void Close() {
        if (m_open) fx_media_close(&m_media);
        m_open = false;
    }

private:
    FX_MEDIA m_media{};
    bool m_open = false;
    alignas(8) unsigned char m_cache[16 * 512];
};

extern CFileSystem_SD g_FileSystem_SD;
