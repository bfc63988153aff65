// The polling application's step, its polling states and the walk over the
// nodes of the output ports.
#include "diagnostics/display_link/arvane4_diagnostics_app.h"

#include <cstring>

#include "diagnostics/records/diag_lock.h"
#include "hw/display_link.h"
#include "platform/monitor.h"

namespace {
// What a port reads as when no table block is loaded: the table's fill.
CONFIG_PORT FillConfig() {
    CONFIG_PORT c;
    std::memset(&c, 0xFF, sizeof c);
    return c;
}
MLC_PORT FillNodes() {
    MLC_PORT m;
    std::memset(&m, 0xFF, sizeof m);
    return m;
}
const CONFIG_PORT kNoConfig = FillConfig();
const MLC_PORT kNoNodes = FillNodes();
}  // namespace

CArvane4DiagnosticsAPP::CArvane4DiagnosticsAPP()
    : m_unlockCode(hw::display_link::kNodeUnlockCode), m_lockCode(hw::display_link::kNodeLockCode) {}

void CArvane4DiagnosticsAPP::SetOutlets(CArvane4Outlets* outlets) { m_outlets = outlets; }

// When the outlets have no block for the port this hands out the shared fill constant, so callers
// can use the reference without a null test. It is fetched again on each call, which lets a table
// load between ticks take effect.
const CONFIG_PORT& CArvane4DiagnosticsAPP::SignConfig(int port) {
    const CONFIG_PORT* c = Outlets().SignConfig(port);
    return c ? *c : kNoConfig;
}

const MLC_PORT& CArvane4DiagnosticsAPP::NodeConfig(int port) {
    const MLC_PORT* m = Outlets().NodeConfig(port);
    return m ? *m : kNoNodes;
}

// A type without a counter here yields 0, and Poll_Devices then passes over it as if the port had
// no such nodes.
uint16_t CArvane4DiagnosticsAPP::DeviceCount(const CONFIG_PORT& c, int type) const {
    switch (type) {
        case diag_node::kLogicCard: return PortCount(c.logicCards);
        case diag_node::kPanelController: return PortCount(c.panelControllers);
        case diag_node::kMLC: return PortCount(c.mlcs);
        case diag_node::kPixelDriver: return PortCount(c.pixelDrivers);
        case diag_node::kRepeater: return PortCount(c.repeaterCards);
        case diag_node::kModule: return PortCount(c.mlcModules);
        default: return 0;
    }
}

void CArvane4DiagnosticsAPP::SetLinkPath(int port, unsigned char path) {
    if (port >= 0 && port < 4) m_path[port] = path;
}

void CArvane4DiagnosticsAPP::Set_Polling_State(unsigned char state) {
    // Queues and FIFO are emptied even when the state stays the same, so replies queued for the
    // old activity do not reach the new one. ClearQueues takes CDiagLock again, which relies on
    // the lock nesting.
    CDiagLock lock;
    ClearQueues();
    Reset_EPLD_Diag_Fifo();
    if (state == m_state) return;
    bool busy = m_state == kConfigState || m_state == kBootloadState;
    // Both busy states overwrite m_verbosity each tick. Going straight from configuration to boot
    // load must therefore not save again, or the forced 0 would replace the console's level.
    if (!busy && (state == kConfigState || state == kBootloadState)) m_savedVerbosity = m_verbosity;
    m_previousState = m_state;
    // This m_state is the polling state. The packet layer has a private member of the same name
    // for its transfer state, which this does not touch.
    m_state = state;
}

// m_previousState stays as it is. From normal to configuration to boot load, the end of the boot
// load goes back to configuration; there both members are equal, so the end of configuration goes
// to normal instead of looping.
void CArvane4DiagnosticsAPP::ReturnToPrevious() {
    CDiagLock lock;
    ClearQueues();
    Reset_EPLD_Diag_Fifo();
    // The state that ends is never its own way back.
    unsigned char back = m_previousState == m_state ? static_cast<unsigned char>(kNormalState) : m_previousState;
    m_state = back;
}

void CArvane4DiagnosticsAPP::Set_Debug_Level(unsigned char level) {
    m_savedVerbosity = m_verbosity;
    m_verbosity = level;
}

void CArvane4DiagnosticsAPP::DiagnosticTaskAPP() {
    // A nonzero translation status holds the packet layer too, so its timing goes on but no
    // transfer advances.
    if (Outlets().TranslationStatus() != 0) return;
    // The packet layer steps first, so a reply it queues now can be taken by the state below in
    // the same tick.
    DiagnosticTask();
    switch (m_state) {
        case kConfigState:
            SetHardRetryLimit(4);
            m_verbosity = 0;
            if (MLC_Config()) {
                m_verbosity = m_savedVerbosity;
                ReturnToPrevious();
            }
            return;
        case kBootloadState:
            m_verbosity = 2;
            if (Bootload_Test()) {
                mon_printf("Bootload Complete %d\n\r", int(m_previousState));
                Outlets().BootloadComplete();
                m_verbosity = m_savedVerbosity;
                ReturnToPrevious();
            }
            return;
        case kNormalState:
            SetHardRetryLimit(1);
            // The override state enters below this call: the walk stands still there, while
            // replies are still read, one per tick.
            Poll_Task();
            [[fallthrough]];
        case kOverrideState:
            if (!ReceiveBufferEmpty()) {
                ReadDiagnosticBuffer(&m_current);
                ProcessReceiveData();
            }
            return;
        default: return;
    }
}

void CArvane4DiagnosticsAPP::ProcessReceiveData() {
    Outlets().StoreReply(m_current, Counters(m_current.port));
    if (m_current.verbosity >= 2) Display_Diagnostic_Data(uint8_t(m_current.verbosity));
}

void CArvane4DiagnosticsAPP::Poll_Task() {
    if (Poll_Devices(m_pollPort) == 0) return;
    if (m_pollPort < 2) {
        m_pollPort++;
        return;
    }
    m_pollPort = 0;
    Outlets().PollRoundDone();
    // The counter reaches 4 on the fourth finished round, so temperatures are processed once in
    // four rounds.
    if (++m_rounds > 3) {
        Outlets().ProcessTemperatures();
        m_rounds = 0;
    }
}

// Returns 0 while a node is left on the port and 1 once the port is finished. One type is walked
// to its end before the next begins, and m_index carries the position from tick to tick.
int CArvane4DiagnosticsAPP::Poll_Devices(unsigned char port) {
    const CONFIG_PORT& c = SignConfig(port);
    if (c.outputEnable == 1) {
        for (int type = 0; type < diag_node::kTypes; type++) {
            if (m_index[type] < DeviceCount(c, type)) {
                Poll_Devices_Type(port, uint8_t(type), m_index[type]);
                return 0;
            }
        }
    }
    // Also reached when the port is not enabled, so the next port starts at its first node, and a
    // port switched off halfway leaves no position behind.
    std::memset(m_index, 0, sizeof m_index);
    m_subStep = 0;
    return 1;
}

void CArvane4DiagnosticsAPP::Poll_Devices_Type(unsigned char port, unsigned char type, unsigned short index) {
    // Static, dynamic, then various (controller created for a module).
    static const struct {
        unsigned count;
        uint32_t kind;
    } kSteps[4] = {{3, 1}, {3, 2}, {4, 3}, {3, 4}};
    uint8_t step = m_subStep & 3;
    // The walk queues behind nothing: were it to fill the queue, as it
    // could every tick, a console request would find it full nearly always
    // and be lost. A refused tick is tried again, as when the link refuses.
    if (RequestCount() > 0) return;
    if (Request(port, type, index, m_verbosity, ReadWord(port), kSteps[step].count, kSteps[step].kind) != 0)
        return;  // tried again next tick
    // Position moves just after an accepted request. A module goes through sub-steps 0, 1, 3 and
    // other nodes through 0, 1, 2; the last one clears m_subStep and moves to the next node of the
    // type.
    switch (step) {
        case 0: m_subStep = 1; break;
        case 1: m_subStep = type == diag_node::kModule ? 3 : 2; break;
        default:
            m_subStep = 0;
            m_index[type]++;
            break;
    }
}
