// What the display-link polling application needs of the rest of the
// system: the translation table's status and blocks, the node boot loader,
// the event log, the console command waiting for an answer and the
// diagnostics database. The base is a sign whose table is not yet loaded;
// start-up installs the one that reaches the real objects, tests their own.
#pragma once

#include <cstdint>

struct CONFIG_PORT;
struct MLC_PORT;
struct Diagnostic_Packet_Rx;
struct DIAG_STATUS_CNTRS;

class CArvane4Outlets {
public:
    static constexpr uint8_t kTablePending = 6;
    virtual ~CArvane4Outlets() = default;

    // The translation table's status byte (0 success).
    virtual uint8_t TranslationStatus() { return kTablePending; }
    // Port 0-2's sign and node configuration; null: none loaded.
    virtual const CONFIG_PORT* SignConfig(int /*port*/) { return nullptr; }
    virtual const MLC_PORT* NodeConfig(int /*port*/) { return nullptr; }

    // The boot loader's next status request: 1 sent, 2 all nodes asked,
    // else none this time.
    virtual int BootloadNodeStatusRequest() { return 2; }
    virtual void BootloadComplete() {}

    virtual void Log(uint8_t /*type*/, const char* /*text*/) {}
    // An answer has been printed: the console command that asked may end.
    virtual void CommandFinished() {}
    // The diagnostics database: a polling round of ports 0-2 is done; the
    // module temperatures are due.
    virtual void PollRoundDone() {}
    virtual void ProcessTemperatures() {}
    // A reply taken from the link, with its port's counters.
    virtual void StoreReply(const Diagnostic_Packet_Rx& /*reply*/, const DIAG_STATUS_CNTRS& /*counters*/) {}
};
