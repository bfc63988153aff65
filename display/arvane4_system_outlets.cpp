// The display-link diagnostics reach the log, the console, the translation
// table and the node boot loader here. The node database keeps the base's
// answers until it is in the image.
#include "display/arvane4_system_outlets.h"

#include "comms/monitor_console.h"
#include "diagnostics/system_diagnostics.h"
#include "xml/log_manager.h"

namespace {

class CSystemArvane4Outlets : public CArvane4Outlets {
public:
    void Log(uint8_t type, const char* text) override { g_Log.AddEntry(type, const_cast<char*>(text)); }
    void CommandFinished() override { ArvaneCommandFinished(); }
    uint8_t TranslationStatus() override { return SystemDiagnostics().Translation().Status(); }
    const CONFIG_PORT* SignConfig(int port) override { return SystemDiagnostics().Translation().SignConfig(port); }
    const MLC_PORT* NodeConfig(int port) override { return SystemDiagnostics().Translation().NodeConfig(port); }
    int BootloadNodeStatusRequest() override { return SystemDiagnostics().Bootload().Bootload_Node_Status_Request(); }
    void BootloadComplete() override { SystemDiagnostics().Bootload().Bootload_Complete(); }
};

}  // namespace

CArvane4Outlets& SystemArvane4Outlets() {
    static CSystemArvane4Outlets outlets;
    return outlets;
}
