// One whole display step (parse, draw, effect, copy to the frame memory) of
// a 384 x 128 sign at 24 bits showing a frame of nine lines of text, held,
// and the same frame on its way in through a frame-wide "FAD" entry. Goals at
// 120 steps a second: under 2% of one core held (167 us a step) and under
// 10% in the entry (833 us). The DMA models' own copying is in the figures.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "display/z5display.h"
#include "platform/monitor.h"
#include "sim_board.h"
#include "sim_host.h"
#include "sim_kernel.h"
#include "sim_monitor.h"

namespace {

class OneMessage : public CDisplayOutlets {
public:
    int GetNext(char* name, uint32_t* id) override {
        std::snprintf(name, 256, "BENCH.Z5M");
        *id = 1;
        return 1;
    }
};

std::string Message(const char* entry) {
    std::string m = std::string("<MS><FR ht=\"100\" en=\"") + entry + "\"><WD>";
    for (int i = 1; i <= 9; i++) m += "Line " + std::to_string(i) + " of the benchmark text<BR>";
    return m + "</WD></FR></MS>";
}

struct Rig {
    sim::Board board;
    OneMessage outlets;
    std::unique_ptr<CZ5Display> display = std::make_unique<CZ5Display>();

    explicit Rig(const char* entry) {
        static bool on = false;
        if (!on) {
            on = true;
            sim::set_data_dir("/tmp/display_step_bench");
            sim::monitor::Settings s;
            s.console = "none";
            s.flash_bytes = 1u << 20;
            sim::monitor::power_on(s);
            monConnect();
        }
        std::string m = Message(entry);
        mon_tfsunlink("BENCH.Z5M");
        mon_tfsadd("BENCH.Z5M", "", "", reinterpret_cast<const unsigned char*>(m.data()), int(m.size()));
        display->SetOutlets(&outlets);
        display->SetCardMedia(nullptr);
        display->SetBootScreens(false);
        display->Driver().SetHooks({[](const char*) { return 1; }, nullptr});
        display->Configure(nullptr, 128, 384, 24, 220, 16, 16, nullptr, nullptr);
        display->ClearCalibrationStep();
        display->DisplayIt();  // loads the message
    }
};

void HeldFrame(benchmark::State& state) {
    Rig rig("INS");
    for (auto _ : state) rig.display->DisplayIt();
}
BENCHMARK(HeldFrame)->Unit(benchmark::kMicrosecond);

// The same held frame at the sign's own pace, one step a frame period of
// simulated time after the last: the previous frame's copy (1.8 ms) has
// ended by then, as it has on the running sign, and the step's wait for it
// is one status read instead of a poll through the whole copy. The time the
// model takes to complete that copy is in the figure.
void HeldFrameAtFrameRate(benchmark::State& state) {
    Rig rig("INS");
    constexpr uint64_t kFramePeriodNs = 1'000'000'000 / 120;
    for (auto _ : state) {
        rig.display->DisplayIt();
        sim::charge(kFramePeriodNs);
    }
}
BENCHMARK(HeldFrameAtFrameRate)->Unit(benchmark::kMicrosecond);

void FadeEntry(benchmark::State& state) {
    Rig rig("FAD");
    for (auto _ : state) {
        // Every step draws the entry afresh.
        rig.display->SetTextToRender(nullptr);
        rig.display->DisplayIt();
    }
}
BENCHMARK(FadeEntry)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
