// CONFIG.XML's outlets on the board: the system manager's sync mode.
// Linked with the global objects (fw_globals), so it overrides the stand-alone
// entry of the images that hold them.
#include "platform/system_manager.h"
#include "xml/config_outlets.h"

namespace {

class CBoardConfigOutlets : public CConfigOutlets {
public:
    uint32_t SyncMode() override { return g_SystemManager.GetSyncMode(); }
    void SetSyncMode(uint32_t mode) override { g_SystemManager.SetSyncMode(mode); }
};

}  // namespace

CConfigOutlets* BoardConfigOutlets() {
    static CBoardConfigOutlets outlets;
    return &outlets;
}
