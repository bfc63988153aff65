// The system manager's settings from the configuration.
#pragma once

#include <cstdint>

class CSystemManager {
public:
    virtual ~CSystemManager() = default;
    // 1: the flash copy of each synchronised file overwrites the card's.
    void SetSyncMode(uint8_t mode) { m_syncMode = mode; }
    uint8_t GetSyncMode() const { return m_syncMode; }

private:
    uint8_t m_syncMode = 0;
};

extern CSystemManager g_SystemManager;
