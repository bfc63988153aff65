// One whole display step (parse, draw, effect, copy to the frame memory) of
// a 384 x 128 sign at 24 bits showing a frame of nine lines of text, held,
// held under the frame's "HTW" hold effect, and on its way in through a
// frame-wide "FAD" entry. Goals at 120 steps a second: under 2% of one core
// held (167 us a step) and under 10% in the entry (833 us). The DMA models'
// own copying is in the figures. Each case's "memcpys" counter is its step
// over one memcpy of the frame (384 * 128 * 3 bytes), timed right after it:
// the ratio holds on a loaded machine where the absolute figures drift.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

constexpr std::size_t kFrameBytes = 384 * 128 * 3;
constexpr uint64_t kFramePeriodNs = 1'000'000'000 / 120;

// The median of a few batches of frame copies, in ns a copy.
double MemcpyNs() {
    static std::vector<uint8_t> from(kFrameBytes, 0x5A), to(kFrameBytes);
    constexpr int kBatch = 200, kBatches = 9;
    double batches[kBatches];
    for (double& b : batches) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; i++) {
            std::memcpy(to.data(), from.data(), kFrameBytes);
            benchmark::ClobberMemory();
        }
        b = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kBatch;
    }
    std::nth_element(batches, batches + kBatches / 2, batches + kBatches);
    return batches[kBatches / 2];
}

// Runs the step for the benchmark's iterations and sets the ratio of its
// mean to a frame's memcpy.
template <class Step>
void Measure(benchmark::State& state, Step step) {
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) step();
    double stepNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                    double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["memcpys"] = stepNs / MemcpyNs();
}

std::string Message(const char* entry, const char* hold = nullptr) {
    std::string m = std::string("<MS><FR ht=\"100\" en=\"") + entry + "\"";
    if (hold) m += std::string(" hd=\"") + hold + "\"";
    m += "><WD>";
    for (int i = 1; i <= 9; i++) m += "Line " + std::to_string(i) + " of the benchmark text<BR>";
    return m + "</WD></FR></MS>";
}

struct DataDir {
    std::string path;
    DataDir() {
        char tmpl[] = "/tmp/signfw-display-step-bench-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~DataDir() { std::filesystem::remove_all(path); }
};

struct Rig {
    sim::Board board;
    OneMessage outlets;
    std::unique_ptr<CZ5Display> display = std::make_unique<CZ5Display>();

    explicit Rig(const char* entry, const char* hold = nullptr) {
        static bool on = false;
        if (!on) {
            on = true;
            // A flash of this run's own: runs at once share nothing, and no
            // run inherits a flash that earlier ones filled.
            static DataDir dir;
            sim::set_data_dir(dir.path);
            sim::monitor::Settings s;
            s.console = "none";
            s.flash_bytes = 1u << 20;
            sim::monitor::power_on(s);
            monConnect();
        }
        std::string m = Message(entry, hold);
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

uint8_t DisplayState(Rig& rig) {
    uint8_t shown = 0;
    rig.display->TempGetDisplayReadFromPointer(nullptr, nullptr, &shown, nullptr, nullptr, nullptr);
    return shown;
}

// A held case measures the hold only. (No timer runs in this rig: the
// hold never ends.)
void StillHeld(benchmark::State& state, Rig& rig) {
    if (DisplayState(rig) != CDisplay::kStateHold) state.SkipWithError("the frame left its hold");
}

// The reference of the ratios.
void MemcpyFrame(benchmark::State& state) {
    std::vector<uint8_t> from(kFrameBytes, 0x5A), to(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kFrameBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(MemcpyFrame)->Unit(benchmark::kMicrosecond);

void HeldFrame(benchmark::State& state) {
    Rig rig("INS");
    Measure(state, [&] { rig.display->DisplayIt(); });
    StillHeld(state, rig);
}
BENCHMARK(HeldFrame)->Unit(benchmark::kMicrosecond);

// The same held frame at the sign's own pace, one step a frame period of
// simulated time after the last: the previous frame's copy (1.8 ms) has
// ended by then, as it has on the running sign, and the step's wait for it
// is one status read instead of a poll through the whole copy. The time the
// model takes to complete that copy is in the figure.
void HeldFrameAtFrameRate(benchmark::State& state) {
    Rig rig("INS");
    Measure(state, [&] {
        rig.display->DisplayIt();
        sim::charge(kFramePeriodNs);
    });
    StillHeld(state, rig);
}
BENCHMARK(HeldFrameAtFrameRate)->Unit(benchmark::kMicrosecond);

// The hold of the same frame under "HTW" at its default rate, one twinkle
// step a display step, at the sign's own pace: every step clears the frame
// and draws each 16 x 16 tile of it through a mask of its own.
void TwinkleHold(benchmark::State& state) {
    Rig rig("INS", "HTW");
    // Past the entry, into the hold.
    for (int i = 0; i < 4; i++) {
        rig.display->DisplayIt();
        sim::charge(kFramePeriodNs);
    }
    Measure(state, [&] {
        rig.display->DisplayIt();
        sim::charge(kFramePeriodNs);
    });
    StillHeld(state, rig);
}
BENCHMARK(TwinkleHold)->Unit(benchmark::kMicrosecond);

// The entry's 62 steps run again and again: the step after the last loads
// the message anew (one step in 63), as a playlist change does.
void FadeEntry(benchmark::State& state) {
    Rig rig("FAD");
    bool entered = true;
    Measure(state, [&] {
        // Every step draws the entry afresh.
        rig.display->SetTextToRender(nullptr);
        rig.display->DisplayIt();
        if (DisplayState(rig) == CDisplay::kStateEntry) return;
        entered = entered && DisplayState(rig) == CDisplay::kStateHold;
        rig.display->PlaylistChange(false);
    });
    if (!entered) state.SkipWithError("the entry did not end in the hold");
}
BENCHMARK(FadeEntry)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
