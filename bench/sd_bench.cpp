// Sequential write and read of a 16 MB file through the FAT file system over
// the SD card driver, the SD host and card models and DMA, on the same card
// layout as the image-file benchmark (bench_fat), so the driver path's cost
// shows beside it. Also reports the simulated board's own throughput.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fx_api.h"
#include "fx_card.h"
#include "platform/monitor.h"
#include "platform/sd/sd_card.h"
#include "sim_board.h"
#include "sim_host.h"
#include "sim_kernel.h"
#include "sim_monitor.h"
#include "sim_sd.h"
#include "tx_api.h"

extern "C" void _tx_initialize_low_level(void);

namespace {

constexpr size_t kFile = 16u << 20;
constexpr size_t kChunk = 51200;
const sim::CardLayout kLayout{65536 + 63, 63, 8, 512, nullptr};  // 32 MB FAT16, 4 KB clusters

const std::string kDir = "/tmp/sd_bench";
std::string image_path() { return kDir + "/SDCARD.IMG"; }

std::function<void()> g_body;
bool g_done;
uint64_t g_took;
TX_THREAD g_thread;
unsigned char g_stack[4096];

// Runs `body` on a kernel thread in virtual time; returns its simulated ns.
uint64_t on_board(std::function<void()> body) {
    std::system(("mkdir -p " + kDir).c_str());
    sim::set_data_dir(kDir);
    sim::monitor::Settings s;
    s.console = "none";
    s.flash_bytes = 1024 * 1024;
    sim::monitor::power_on(s);
    sim::monitor::set_console_sink([](char) {});
    monConnect();
    uint64_t took = 0;
    {
        sim::Board board;
        sim::SdSlot slot(image_path(), board.dma());
        g_body = std::move(body);
        g_done = false;
        sim::KernelOptions o;
        o.low_level_init = _tx_initialize_low_level;
        o.application_define = [](void*) {
            tx_thread_create(&g_thread, const_cast<CHAR*>("bench"), [](ULONG) {
                uint64_t t0 = sim::now_ns();
                g_body();
                g_took = sim::now_ns() - t0;
                g_done = true;
            }, 0, g_stack, sizeof g_stack, 10, 10, TX_NO_TIME_SLICE, TX_AUTO_START);
        };
        sim::kernel_boot(o);
        while (!g_done) sim::run_ticks(1000);
        took = g_took;
        sim::kernel_shutdown();
    }
    sim::monitor::power_off();
    return took;
}

struct Mount {
    FX_MEDIA media{};
    SD_CARD_CONTEXT ctx{};
    std::vector<UCHAR> cache = std::vector<UCHAR>(51200);
    bool open() {
        return fx_media_open(&media, "SD CARD", _fx_sd_card_driver, &ctx, cache.data(), ULONG(cache.size())) ==
               FX_SUCCESS;
    }
};

void BM_SdDriverWrite16MB(benchmark::State& state) {
    std::vector<uint8_t> chunk(kChunk, 0xA5);
    uint64_t sim_ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::system(("mkdir -p " + kDir).c_str());
        sim::image_create(image_path(), kLayout);
        state.ResumeTiming();
        bool ok = false;
        sim_ns += on_board([&] {
            Mount m;
            if (!m.open()) return;
            FX_FILE f{};
            fx_file_create(&m.media, "BIG.BIN");
            fx_file_open(&m.media, &f, "BIG.BIN", FX_OPEN_FOR_WRITE);
            for (size_t done = 0; done < kFile; done += kChunk)
                fx_file_write(&f, chunk.data(), ULONG(std::min(kChunk, kFile - done)));
            fx_file_close(&f);
            ok = fx_media_close(&m.media) == FX_SUCCESS;
        });
        if (!ok) state.SkipWithError("write through the driver failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFile));
    state.counters["sim_MB/s"] = double(kFile) * double(state.iterations()) / (double(sim_ns) / 1e9) / 1e6;
}
BENCHMARK(BM_SdDriverWrite16MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SdDriverRead16MB(benchmark::State& state) {
    std::vector<uint8_t> chunk(kChunk);
    uint64_t sim_ns = 0;
    for (auto _ : state) {
        bool ok = false;
        sim_ns += on_board([&] {
            Mount m;
            if (!m.open()) return;
            FX_FILE f{};
            if (fx_file_open(&m.media, &f, "BIG.BIN", FX_OPEN_FOR_READ) != FX_SUCCESS) return;
            ULONG got = 0;
            size_t total = 0;
            while (fx_file_read(&f, chunk.data(), kChunk, &got) == FX_SUCCESS) total += got;
            fx_file_close(&f);
            fx_media_close(&m.media);
            ok = total == kFile;
        });
        if (!ok) state.SkipWithError("no file: run the write first");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFile));
    state.counters["sim_MB/s"] = double(kFile) * double(state.iterations()) / (double(sim_ns) / 1e9) / 1e6;
}
BENCHMARK(BM_SdDriverRead16MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
