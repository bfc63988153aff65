// Reply words as the display link's receive FIFO delivers them, to the
// display-link diagnostics polling, configuring MLCs or answering console
// requests. Byte 0: the status bits the link reports with each reply; byte
// 1: the polling state (low 2 bits: normal, override, MLC configuration)
// and the console requests' verbosity (next 3 bits); then 16-bit words,
// big-endian, the reply each node gives. Whatever arrives, nothing is
// written outside the reply, the queues stay within their places and each
// request ends, answered or timed out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/display_link/arvane4_diagnostics_app.h"
#include "hw/display_link.h"
#include "hw/ebc.h"
#include "platform/monitor.h"
#include "sim_board.h"
#include "sim_host.h"
#include "sim_kernel.h"
#include "sim_monitor.h"
#include "support/check.h"
#include "support/scratch.h"

namespace {

class FuzzNode : public sim::DiagNode {
public:
    sim::DiagReply exchange(const sim::DiagTransfer&) override { return reply; }
    sim::DiagReply reply;
};

class Table : public CArvane4Outlets {
public:
    Table() {
        std::memset(config, 0xFF, sizeof config);
        std::memset(nodes, 0, sizeof nodes);
        config[0].outputEnable = 1;
        config[0].logicCards = 0;
        config[0].mlcs = 1;
        config[0].mlcModules = 0;
    }
    uint8_t TranslationStatus() override { return 0; }
    const CONFIG_PORT* SignConfig(int port) override { return port < 2 ? &config[port] : nullptr; }
    const MLC_PORT* NodeConfig(int port) override { return port < 2 ? &nodes[port] : nullptr; }
    void CommandFinished() override { finished++; }
    CONFIG_PORT config[2];
    MLC_PORT nodes[2];
    int finished = 0;
};

struct Rig {
    sim::Board board;
    FuzzNode node;
    Rig() {
        sim::set_data_dir(fuzzsupport::ScratchFolder("diag_reply"));
        sim::monitor::Settings s;
        s.console = "none";
        s.flash_bytes = 64u * 1024u;
        sim::monitor::power_on(s);
        FUZZ_CHECK(monConnect() == 0, "the monitor's services bind");
        mon_setdcr(hw::ebc::kConfigAddress, hw::ebc::kBank6Config);
        mon_setdcr(hw::ebc::kConfigData, hw::ebc::kBank6ConfigDisplayLink);
        mon_setdcr(hw::ebc::kConfigAddress, hw::ebc::kBank6Access);
        mon_setdcr(hw::ebc::kConfigData, hw::ebc::kBank6AccessDisplayLink);
        board.display_link().set_diag_node(&node);
        sim::KernelOptions o;
        sim::kernel_boot(o);
        std::atexit([] { sim::kernel_shutdown(); });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig& rig = *new Rig;  // lives to the end, shut down by atexit
    if (size < 2 || size > 2 + 2 * 400) return 0;
    rig.node.reply.status = data[0];
    rig.node.reply.words.clear();
    for (size_t i = 2; i + 1 < size; i += 2) rig.node.reply.words.push_back(uint16_t(data[i] << 8 | data[i + 1]));

    static const uint8_t kStates[] = {CArvane4DiagnosticsAPP::kNormalState, CArvane4DiagnosticsAPP::kOverrideState,
                                      CArvane4DiagnosticsAPP::kConfigState, CArvane4DiagnosticsAPP::kOverrideState};
    uint8_t verbosity = (data[1] >> 2) & 7;
    Table table;
    CArvane4DiagnosticsAPP app;
    app.SetOutlets(&table);
    app.Set_Debug_Level(verbosity);
    app.Set_Polling_State(kStates[data[1] & 3]);
    int queued = 0;
    queued += app.LogicCardStaticRequest(0, 0, verbosity) == 0;
    queued += app.MLCVariousRequest(0, 1, verbosity) == 0;
    queued += app.MLC_Module_Created(1, 0, verbosity) == 0;
    // Long enough for a soft-locked request to run out of its retries.
    for (int tick = 0; tick < 1000; tick++) {
        app.DiagnosticTaskAPP();
        FUZZ_CHECK(app.RequestCount() >= 0 && app.RequestCount() <= 9, "request queue within its places");
        FUZZ_CHECK(app.ReplyCount() >= 0 && app.ReplyCount() <= 10, "reply queue within its places");
        sim::run_ticks(1);
    }
    uint32_t ended = 0;
    for (int p = 0; p < 2; p++) ended += app.Counters(p).goodReads + app.Counters(p).timeouts;
    FUZZ_CHECK(ended >= uint32_t(queued > 0 ? 1 : 0), "a queued request ends");
    FUZZ_CHECK(app.DroppedReplies() == 0, "the application drains its replies");
    return 0;
}
