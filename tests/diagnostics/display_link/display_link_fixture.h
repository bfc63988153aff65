// The display-link diagnostics against the simulated display nodes: a board
// with bank 6 set up for the link, the nodes plugged into its diagnostic
// FIFO with the link's writes logged, outlets that give a translation table
// and record what the application calls, and a runner that steps the code
// once a tick in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/display_link/arvane4_diagnostics_app.h"
#include "hw/display_link.h"
#include "hw/ebc.h"
#include "platform/monitor.h"
#include "sim_board.h"
#include "sim_display_nodes.h"
#include "support/board_threads.h"
#include "support/monitor_fixture.h"
#include "tx_api.h"

namespace dltest {

namespace dk = hw::display_link;

// A translation table as the outlets hand it over, and what the
// application told the rest of the system.
class TableOutlets : public CArvane4Outlets {
public:
    TableOutlets() {
        std::memset(config, 0xFF, sizeof config);
        std::memset(nodes, 0xFF, sizeof nodes);
    }
    uint8_t TranslationStatus() override { return status; }
    const CONFIG_PORT* SignConfig(int port) override { return port < 2 ? &config[port] : nullptr; }
    const MLC_PORT* NodeConfig(int port) override { return port < 2 ? &nodes[port] : nullptr; }
    int BootloadNodeStatusRequest() override { return bootload ? bootload() : 2; }
    void BootloadComplete() override { bootloadComplete++; }
    void Log(uint8_t type, const char* text) override { log.emplace_back(type, text); }
    void CommandFinished() override { finished++; }
    void PollRoundDone() override { rounds++; }

    // A port with nodes: counts per device type (0: none).
    void Port(int port, std::vector<int> counts) {
        CONFIG_PORT& c = config[port];
        c.outputEnable = 1;
        uint32_t* fields[6] = {&c.logicCards,   &c.panelControllers, &c.mlcs,
                               &c.pixelDrivers, &c.repeaterCards,    &c.mlcModules};
        for (size_t t = 0; t < 6; t++)
            *fields[t] = t < counts.size() && counts[t] ? uint32_t(counts[t] - 1) : 0xFFFFFFFF;
    }
    // An MLC's table entry: output i gets node value base + i, DAT0 and DAT1
    // base + 0x10 + i and base + 0x20 + i.
    void Mlc(int port, int mlc, uint16_t base) {
        for (int i = 0; i < 8; i++) {
            MLC_OUTPUT& o = nodes[port].mlc[mlc].outputs[i];
            o.node = uint32_t(base + i);
            o.dat0 = uint32_t(base + 0x10 + i);
            o.dat1 = uint32_t(base + 0x20 + i);
        }
    }
    // The words an MLC that matches the entry answers, from word 6.
    std::vector<uint16_t> MlcWords(int port, int mlc) const {
        std::vector<uint16_t> w(37 - 6, 0);
        for (int i = 0; i < 8; i++) {
            const MLC_OUTPUT& o = nodes[port].mlc[mlc].outputs[i];
            w[13 + i - 6] = uint16_t(o.node);
            w[21 + 2 * i - 6] = uint16_t(o.dat0);
            w[22 + 2 * i - 6] = uint16_t(o.dat1);
        }
        return w;
    }

    uint8_t status = 0;
    CONFIG_PORT config[2];
    MLC_PORT nodes[2];
    std::function<int()> bootload;
    int bootloadComplete = 0;
    std::vector<std::pair<uint8_t, std::string>> log;
    int finished = 0;
    int rounds = 0;
};

class Link : public montest::Monitor {
protected:
    void SetUp() override {
        montest::Monitor::SetUp();
        mon_setdcr(hw::ebc::kConfigAddress, hw::ebc::kBank6Config);
        mon_setdcr(hw::ebc::kConfigData, hw::ebc::kBank6ConfigDisplayLink);
        mon_setdcr(hw::ebc::kConfigAddress, hw::ebc::kBank6Access);
        mon_setdcr(hw::ebc::kConfigData, hw::ebc::kBank6AccessDisplayLink);
        board_.display_link().set_diag_node(&nodes_);
        board_.display_link().set_diag_log(&log_);
        app_.SetOutlets(&outlets_);
    }
    void TearDown() override {
        board_.display_link().set_diag_log(nullptr);
        board_.display_link().set_diag_node(nullptr);
        montest::Monitor::TearDown();
    }

    // Runs `step` once a tick for `ticks` ticks on a kernel thread; `before`
    // runs there first, `each(tick)` after every step.
    void Run(int ticks, std::function<void()> step, std::function<void()> before = nullptr,
             std::function<bool(int)> each = nullptr) {
        support::BoardRun run;
        run.ticks = ticks + 20;
        run.until_done = true;
        ASSERT_TRUE(support::RunOnBoard(run, [&] {
            if (before) before();
            for (int t = 0; t < ticks; t++) {
                step();
                if (each && !each(t)) break;
                tx_thread_sleep(1);
            }
        }));
    }
    void RunMac(int ticks, std::function<void()> before = nullptr, std::function<bool(int)> each = nullptr) {
        Run(
            ticks, [this] { app_.DiagnosticTask(); }, std::move(before), std::move(each));
    }
    void RunApp(int ticks, std::function<void()> before = nullptr, std::function<bool(int)> each = nullptr) {
        Run(
            ticks, [this] { app_.DiagnosticTaskAPP(); }, std::move(before), std::move(each));
    }

    // Ticks (from the start of the run) at which each transfer was sent,
    // counted by the receive-mode control writes.
    size_t Transmissions() const {
        size_t n = 0;
        for (auto& [addr, value] : log_) n += addr == dk::kDiagControl && (value & 0xFF) == dk::kDiagReceive;
        return n;
    }
    std::vector<Diagnostic_Packet_Rx> Replies() {
        std::vector<Diagnostic_Packet_Rx> out;
        while (!app_.ReceiveBufferEmpty()) {
            Diagnostic_Packet_Rx r;
            app_.ReadDiagnosticBuffer(&r);
            out.push_back(r);
        }
        return out;
    }

    sim::Board board_;
    sim::DisplayNodes nodes_;
    sim::DisplayLink::DiagLog log_;
    TableOutlets outlets_;
    CArvane4DiagnosticsAPP app_;
};

}  // namespace dltest
