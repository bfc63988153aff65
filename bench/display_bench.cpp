// CopyToDualPort for a 480 x 640 sign at 24 bits: memory-map code 0 (the
// frame as it is, three bytes a pixel, sent as a descriptor chain) and code 1
// (one byte a pixel re-ordered in row groups of 8), beside a plain memcpy of
// code 0's bytes. The DMA models' own copying runs outside the timing: the
// figures are the driver's work per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "display/display_driver.h"
#include "hw/byteorder.h"
#include "platform/monitor.h"
#include "sim_board.h"
#include "sim_host.h"
#include "sim_kernel.h"
#include "sim_monitor.h"
#include "xml/config_layout.h"

namespace {

constexpr int kRows = 480, kColumns = 640;
constexpr unsigned char kDepth = 24;

int LoadLogic(const char*) { return 1; }

struct Rig {
    sim::Board board;
    CDisplayDriver driver;
    std::vector<uint8_t> record = std::vector<uint8_t>(layout::kRegisterBlockSize + layout::kSignBlockSize, 0);
    std::vector<uint8_t> output = std::vector<uint8_t>(CDisplayDriver::OutputBufferSize(kRows, kColumns, kDepth));
    std::vector<uint8_t> image = std::vector<uint8_t>(size_t(kRows) * kColumns * 3);

    explicit Rig(uint8_t code) {
        board.display_logic().set_memory_maps(code);
        driver.SetHooks({&LoadLogic, nullptr});
        uint8_t* sign = record.data() + layout::kRegisterBlockSize;
        bo::put_be16(sign + layout::kSignFaceCount, 1);
        driver.Configure(output.data(), kRows, kColumns, kDepth, 220, 0, 0, sign, 0, 0, output.size());
        for (size_t i = 0; i < image.size(); i++) image[i] = uint8_t(i * 31);
        sim::charge(100'000'000);
    }
};

void PowerOn() {
    static bool on = false;
    if (on) return;
    on = true;
    sim::set_data_dir("/tmp/display_bench");
    sim::monitor::Settings s;
    s.console = "none";
    s.flash_bytes = 1u << 20;
    sim::monitor::power_on(s);
    monConnect();
}

void CopyToDualPort(benchmark::State& state, uint8_t code, size_t bytes) {
    PowerOn();
    Rig rig(code);
    for (auto _ : state) {
        rig.driver.CopyToDualPort(rig.image.data(), kRows, kColumns, 0);
        state.PauseTiming();
        sim::charge(100'000'000);  // the transfer lands
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    if (rig.driver.DmaTimeouts() != 0) state.SkipWithError("DMA timed out");
}

void BM_CopyToDualPort_Code0(benchmark::State& state) { CopyToDualPort(state, 0, size_t(kRows) * kColumns * 3); }
void BM_CopyToDualPort_Code1(benchmark::State& state) { CopyToDualPort(state, 1, size_t(kRows) * kColumns); }

void BM_Memcpy_Code0Bytes(benchmark::State& state) {
    std::vector<uint8_t> a(size_t(kRows) * kColumns * 3, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}

BENCHMARK(BM_CopyToDualPort_Code0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyToDualPort_Code1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy_Code0Bytes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
