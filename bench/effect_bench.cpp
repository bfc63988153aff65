// Effect speed: one step of the heaviest effects (fade, rotation, radar) on
// a 480x640 24-bit window, and one display step of a 384x128 frame entry
// with "SLT" through the sequencing. The budget is a tenth of the 8.3 ms
// display step at 120 frames per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "display/effect_id.h"
#include "display/render.h"

namespace {

struct Picture {
    Picture(int width, int height, uint8_t seed) : bytes(static_cast<size_t>(width) * height * 3) {
        uint32_t s = seed;
        for (auto& b : bytes) {
            s = s * 1103515245u + 12345u;
            b = static_cast<uint8_t>(s >> 16);
        }
        image.bitsPerPixel = 24;
        image.bytesPerPixel = 3;
        image.width = static_cast<uint16_t>(width);
        image.height = static_cast<uint16_t>(height);
        image.empty = 0;
        image.data = bytes.data();
        image.length = static_cast<uint32_t>(bytes.size());
    }
    std::vector<uint8_t> bytes;
    CImage image;
};

void Step(benchmark::State& state, unsigned effect, unsigned step) {
    constexpr int kW = 480, kH = 640;
    Picture shown(kW, kH, 1), work(kW, kH, 2), incoming(kW, kH, 3), spare(kW, kH, 4);
    CRender render(nullptr);
    for (auto _ : state) {
        render.DoEffect(effect, 0, 0, kH, kW, step, 1, &shown.image, &work.image, &incoming.image, &spare.image);
        benchmark::ClobberMemory();
    }
}

void BM_FadeStep(benchmark::State& state) { Step(state, effect_id::kFad, 10); }
void BM_RotateCentreStep(benchmark::State& state) { Step(state, effect_id::kRc1, 10); }
void BM_RotateLeftStep(benchmark::State& state) { Step(state, effect_id::kRl1, 7); }
void BM_RadarStep(benchmark::State& state) { Step(state, effect_id::kRad, 17); }
void BM_GradientStep(benchmark::State& state) { Step(state, effect_id::kGra, 300); }
BENCHMARK(BM_FadeStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RotateCentreStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RotateLeftStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RadarStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GradientStep)->Unit(benchmark::kMicrosecond);

// A whole "SLT" frame entry at rate 120 (a step per display step); the
// time is per display step, the closing update included.
void BM_FrameEntryScrollLeft(benchmark::State& state) {
    constexpr int kW = 384, kH = 128;
    Picture shown(kW, kH, 1), work(kW, kH, 2), incoming(kW, kH, 3), spare(kW, kH, 4);
    CRender render(nullptr);
    int64_t steps = 0;
    for (auto _ : state) {
        CWindowState st;
        while (!render.RenderEffect(0, 0, kW, kH, effect_id::kSlt, 120, &st, 2, &shown.image, &work.image,
                                    &incoming.image, &spare.image, nullptr))
            ++steps;
        ++steps;
        benchmark::ClobberMemory();
    }
    // Display steps per entry: divide the time by it for one step's cost.
    state.counters["display_steps"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FrameEntryScrollLeft)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
