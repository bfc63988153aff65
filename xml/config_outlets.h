// What CONFIG.XML's tables reach above the documents: the system manager's
// card/flash sync mode. The default stands alone (the mode a fresh system
// manager has, and a written one is dropped); the image fills it
// (xml/config_board.cpp), tests that read the mode link the same.
#pragma once

#include <cstdint>

class CConfigOutlets {
public:
    virtual ~CConfigOutlets() = default;
    virtual uint32_t SyncMode() { return 0; }
    virtual void SetSyncMode(uint32_t /*mode*/) {}
};

// The system's outlets when the image holds the global objects; null (the
// stand-alone ones) otherwise.
CConfigOutlets* BoardConfigOutlets();
