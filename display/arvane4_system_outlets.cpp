// The display-link diagnostics reach the log and the console here. The
// translation table, the node boot loader and the node database keep the
// base's answers (no table loaded yet, no boot load, no database) until
// they are in the image.
#include "display/arvane4_system_outlets.h"

#include "comms/monitor_console.h"
#include "xml/log_manager.h"

namespace {

class CSystemArvane4Outlets : public CArvane4Outlets {
public:
    void Log(uint8_t type, const char* text) override { g_Log.AddEntry(type, const_cast<char*>(text)); }
    void CommandFinished() override { ArvaneCommandFinished(); }
};

}  // namespace

CArvane4Outlets& SystemArvane4Outlets() {
    static CSystemArvane4Outlets outlets;
    return outlets;
}
