// Sequential write and read of a 16 MB file through the FAT file system over
// the SD card driver, the SD host and card models and DMA, on the same card
// layout as the image-file benchmark (bench_fat). Each is measured beside
// mtools doing the same in the same run (mcopy writing the file into a fresh
// image of that layout, mtype reading it back), and reported as a speed
// ratio: `vs_mtools` 1.0 is as fast as mtools. Also reports the simulated
// board's own throughput.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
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
std::string mtools_image() { return kDir + "/MTOOLS.IMG"; }
std::string mtools_target() { return mtools_image() + "@@" + std::to_string(63 * 512); }

// CPU seconds of this process, all threads (the board's host threads too).
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool have_mtools() { return std::system("command -v mcopy >/dev/null 2>&1 && command -v mtype >/dev/null 2>&1") == 0; }

// Host seconds of one shell command, or a negative figure when it failed.
double time_command(const std::string& cmd) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    return seconds_since(t0);
}

// mcopy writing the same 16 MB file into a fresh image of the card's layout.
double mcopy_write_seconds() {
    const std::string src = kDir + "/src.bin";
    {
        std::vector<uint8_t> data(kFile, 0xA5);
        FILE* f = std::fopen(src.c_str(), "wb");
        if (!f) return -1;
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    sim::image_create(mtools_image(), kLayout);
    double took = time_command("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + mtools_target() + " " + src + " ::/BIG.BIN");
    std::remove(src.c_str());
    return took;
}

// mtype reading the file mcopy wrote.
double mtype_read_seconds() {
    return time_command("MTOOLS_SKIP_CHECK=1 mtype -i " + mtools_target() + " ::/BIG.BIN >/dev/null");
}

void report(benchmark::State& state, double host_s, double cpu_s, double mtools_s, uint64_t sim_ns) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFile));
    state.counters["host_s"] = host_s;
    state.counters["cpu_s"] = cpu_s;
    state.counters["sim_MB/s"] = double(kFile) / (double(sim_ns) / 1e9) / 1e6;
    if (mtools_s > 0) {
        state.counters["mtools_s"] = mtools_s;
        state.counters["vs_mtools"] = mtools_s / host_s;
    }
}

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
            tx_thread_create(
                &g_thread, const_cast<CHAR*>("bench"),
                [](ULONG) {
                    uint64_t t0 = sim::now_ns();
                    g_body();
                    g_took = sim::now_ns() - t0;
                    g_done = true;
                },
                0, g_stack, sizeof g_stack, 10, 10, TX_NO_TIME_SLICE, TX_AUTO_START);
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
    double host_s = 0, cpu_s = 0, mtools_s = -1;
    for (auto _ : state) {
        std::system(("mkdir -p " + kDir).c_str());
        sim::image_create(image_path(), kLayout);
        bool ok = false;
        auto t0 = std::chrono::steady_clock::now();
        double c0 = cpu_seconds();
        sim_ns = on_board([&] {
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
        host_s = seconds_since(t0);
        cpu_s = cpu_seconds() - c0;
        state.SetIterationTime(host_s);
        if (!ok) state.SkipWithError("write through the driver failed");
        if (have_mtools()) mtools_s = mcopy_write_seconds();
    }
    report(state, host_s, cpu_s, mtools_s, sim_ns);
}
BENCHMARK(BM_SdDriverWrite16MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_SdDriverRead16MB(benchmark::State& state) {
    std::vector<uint8_t> chunk(kChunk);
    uint64_t sim_ns = 0;
    double host_s = 0, cpu_s = 0, mtools_s = -1;
    for (auto _ : state) {
        bool ok = false;
        auto t0 = std::chrono::steady_clock::now();
        double c0 = cpu_seconds();
        sim_ns = on_board([&] {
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
        host_s = seconds_since(t0);
        cpu_s = cpu_seconds() - c0;
        state.SetIterationTime(host_s);
        if (!ok) state.SkipWithError("no file: run the write first");
        if (have_mtools()) mtools_s = mtype_read_seconds();
    }
    report(state, host_s, cpu_s, mtools_s, sim_ns);
}
BENCHMARK(BM_SdDriverRead16MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
