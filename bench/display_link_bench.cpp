// The display step of a 384 x 128 sign at 24 bits holding a frame of text,
// with the display-link diagnostics polling a display of two ports (per
// port 8 logic cards, 8 MLCs, 32 pixel drivers, 64 modules) against the
// simulated nodes, and the same step without polling. Steps run once a tick
// on a kernel thread in virtual time; only the step itself is timed. Goal:
// polling adds under 5% to the step at 120 steps a second. It also counts
// heap allocations during the polling steps (there should be none).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "diagnostics/display_link/arvane4_outlets.h"
#include "diagnostics/records/arvane4_port_config.h"
#include "display/z5display.h"
#include "hw/display_link.h"
#include "hw/regs.h"
#include "platform/monitor.h"
#include "sim_board.h"
#include "sim_display_nodes.h"
#include "sim_host.h"
#include "sim_kernel.h"
#include "sim_monitor.h"
#include "support/board_threads.h"
#include "tx_api.h"

namespace {
std::atomic<long> g_allocations{0};
bool g_counting = false;
}  // namespace

// Counting replacements of the global allocation functions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    if (g_counting) g_allocations++;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

class Table : public CArvane4Outlets {
public:
    Table() {
        std::memset(config, 0xFF, sizeof config);
        std::memset(nodes, 0xFF, sizeof nodes);
        for (CONFIG_PORT& c : config) {
            c.outputEnable = 1;
            c.logicCards = 7;
            c.mlcs = 7;
            c.pixelDrivers = 31;
            c.mlcModules = 63;
        }
    }
    uint8_t TranslationStatus() override { return 0; }
    const CONFIG_PORT* SignConfig(int port) override { return port < 2 ? &config[port] : nullptr; }
    const MLC_PORT* NodeConfig(int port) override { return port < 2 ? &nodes[port] : nullptr; }
    void PollRoundDone() override { rounds++; }
    CONFIG_PORT config[2];
    MLC_PORT nodes[2];
    int rounds = 0;
};

class OneMessage : public CDisplayOutlets {
public:
    int GetNext(char* name, uint32_t* id) override {
        std::snprintf(name, 256, "BENCH.Z5M");
        *id = 1;
        return 1;
    }
    void DisplayLinkStep() override {
        if (!polling) return;
        auto t0 = std::chrono::steady_clock::now();
        display->Driver().DiagnosticsApp().DiagnosticTaskAPP();
        linkMicros += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
    double linkMicros = 0;
    CZ5Display* display = nullptr;
    bool polling = false;
};

// Mean microseconds a step; allocations (from the 12th step on) go to
// *allocations.
double Run(CZ5Display& display, OneMessage& outlets, bool polling, int steps, long* allocations) {
    outlets.polling = polling;
    long start = g_allocations;
    double total = 0;
    support::BoardRun run;
    run.ticks = steps + 100;
    run.until_done = true;
    support::RunOnBoard(run, [&] {
        for (int i = 0; i < steps; i++) {
            g_counting = i > 10;
            auto t0 = std::chrono::steady_clock::now();
            display.DisplayIt();
            auto t1 = std::chrono::steady_clock::now();
            g_counting = false;
            total += std::chrono::duration<double, std::micro>(t1 - t0).count();
            tx_thread_sleep(1);
        }
    });
    *allocations += g_allocations - start;
    return total / steps;
}

// The simulated board's own allocations for one transfer like the
// diagnostics' (65 words out, a reply read back), driven on its registers.
double BoardAllocationsPerTransfer(int transfers, double* micros) {
    namespace dk = hw::display_link;
    long before = 0, mid = 0, after = 0;
    support::BoardRun run;
    run.ticks = 2 * transfers + 100;
    run.until_done = true;
    support::RunOnBoard(run, [&] {
        before = g_allocations;
        g_counting = true;
        double spent = 0;
        for (int i = 0; i < transfers; i++) {
            auto t0 = std::chrono::steady_clock::now();
            reg_write32(dk::kDiagControl, 0x0101);
            const uint32_t head[] = {0x1FB01, 0x1BC07, uint32_t(i % 3), uint32_t(i % 8), 0, 3, 1 + uint32_t(i % 2),
                                     0,       0};
            for (uint32_t w : head) reg_write32(dk::kDiagFifo, w);
            for (int k = 9; k < 65; k++) reg_write32(dk::kDiagFifo, 0x1BC80);
            reg_write32(dk::kDiagReplyLength, 7);
            reg_write32(dk::kDiagControl, 0x0102);
            spent += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            tx_thread_sleep(1);
            t0 = std::chrono::steady_clock::now();
            while (!(reg_read32(dk::kDiagControl) & dk::kDiagRxEmpty)) reg_read32(dk::kDiagFifo);
            spent += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        }
        *micros = spent / transfers;
        mid = g_allocations;
        // Less the ticks' own.
        for (int i = 0; i < transfers; i++) tx_thread_sleep(1);
        g_counting = false;
        long ticks = g_allocations - mid;
        after = mid - ticks;
    });
    g_allocations = before;
    return double(after - before) / transfers;
}

}  // namespace

int main() {
    sim::set_data_dir("/tmp/display_link_bench");
    sim::monitor::Settings s;
    s.console = "none";
    s.flash_bytes = 1u << 20;
    sim::monitor::power_on(s);
    monConnect();
    std::string m = "<MS><FR ht=\"100\" en=\"INS\"><WD>";
    for (int i = 1; i <= 9; i++) m += "Line " + std::to_string(i) + " of the benchmark text<BR>";
    m += "</WD></FR></MS>";
    mon_tfsunlink("BENCH.Z5M");
    mon_tfsadd("BENCH.Z5M", "", "", reinterpret_cast<const unsigned char*>(m.data()), int(m.size()));

    sim::Board board;
    sim::DisplayNodes nodes;
    nodes.set_recording(false);
    board.display_link().set_diag_node(&nodes);
    auto display = std::make_unique<CZ5Display>();
    OneMessage outlets;
    outlets.display = display.get();
    Table table;
    display->SetOutlets(&outlets);
    display->SetCardMedia(nullptr);
    display->SetBootScreens(false);
    display->Driver().SetHooks({[](const char*) { return 1; }, nullptr});
    display->Configure(nullptr, 128, 384, 24, 220, 16, 16, nullptr, nullptr);
    display->ClearCalibrationStep();
    display->Driver().DiagnosticsApp().SetOutlets(&table);
    display->DisplayIt();

    // Alternating batches; the quickest of each kind counts (the machine is
    // shared, so the slower batches are other programs' time).
    const int steps = 2400, batches = 12;
    double without = 1e9, with = 1e9, link = 1e9;
    uint64_t before = 0;  // transfers of the measured polling batches
    long plain = 0, polled = 0, warm = 0;
    // A round first, so that the node model has made every node it keeps.
    Run(*display, outlets, true, 2 * steps, &warm);
    for (int b = 0; b < batches; b++) {
        without = std::min(without, Run(*display, outlets, false, steps, &plain));
        outlets.linkMicros = 0;
        before -= nodes.exchanges();
        with = std::min(with, Run(*display, outlets, true, steps, &polled));
        before += nodes.exchanges();
        link = std::min(link, outlets.linkMicros / steps);
    }
    uint64_t asked = before;
    long total = polled - plain;  // the same steps, ticks and frames but for the polling
    double transferMicros = 0;
    double boardShare = BoardAllocationsPerTransfer(2000, &transferMicros);
    std::printf("display step without polling: %8.2f us\n", without);
    std::printf("display step with polling:    %8.2f us (%llu transfers, %d rounds)\n", with, (unsigned long long)asked,
                table.rounds);
    std::printf("the diagnostics step itself:  %8.2f us, %.2f%% of the step without polling (goal under 5%%)\n", link,
                100.0 * link / without);
    std::printf("one transfer on the board's registers alone (65 words out, the reply read): %.2f us\n",
                transferMicros);
    std::printf("at 120 steps a second the step with polling holds %.2f%% of a core\n", with * 120 / 1e4);
    std::printf(
        "heap allocations the polling adds: %ld, %.2f a transfer; the simulated board alone\n"
        "makes %.2f a transfer, so the diagnostics' own share is %.2f a transfer\n",
        total, double(total) / double(asked), boardShare, double(total) / double(asked) - boardShare);
    return 0;
}
