// The display-link diagnostics reach the log, the console, the translation
// table, the node boot loader and the node database here.
#include "display/arvane4_system_outlets.h"

#include "comms/monitor_console.h"
#include "diagnostics/records/notifications.h"
#include "diagnostics/system/system_diagnostics.h"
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
    void PollRoundDone() override { g_DiagDB.CountPollRound(); }
    void ProcessTemperatures() override { g_DiagDB.Process_Arvane4_Temperatures(); }
    void StoreReply(const Diagnostic_Packet_Rx& reply, const DIAG_STATUS_CNTRS& counters) override {
        // Replies come only once a table is loaded: the first one builds the
        // node database from that table's header.
        if (!g_DiagDB.IsCreated()) {
            // A header the database refuses is not tried again.
            if (m_refused) return;
            CArvaneTranslation& t = SystemDiagnostics().Translation();
            SIGN_HEADER_CONFIG h;
            for (int i = 0; i < CArvaneTranslation::kGeneralWords; i++) h.general[i] = t.Word(i);
            for (int p = 0; p < CArvaneTranslation::kPorts; p++)
                h.sign[p] = t.SignConfig(p), h.nodes[p] = t.NodeConfig(p);
            if (!g_DiagDB.CreateDatabase(&h)) {
                m_refused = true;
                return;
            }
        }
        g_DiagDB.UpdateDatabase(reply, counters);
    }

private:
    bool m_refused = false;
};

}  // namespace

CArvane4Outlets& SystemArvane4Outlets() {
    static CSystemArvane4Outlets outlets;
    return outlets;
}
