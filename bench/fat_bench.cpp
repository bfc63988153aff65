// Sequential write and read of a 16 MB file through the FAT file system over
// an image-file driver, beside mcopy writing the same file into the same
// kind of image.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fx_api.h"
#include "fx_card.h"

namespace {

constexpr size_t kFile = 16u << 20;
constexpr size_t kChunk = 51200;  // the firmware's copy buffer
const sim::CardLayout kLayout{65536 + 63, 63, 8, 512, nullptr};  // 32 MB FAT16, 4 KB clusters

std::string image_path() { return "/tmp/fat_bench_card.img"; }

struct Mounted {
    sim::ImageDisk disk;
    FX_MEDIA media{};
    std::vector<UCHAR> cache = std::vector<UCHAR>(51200);
    bool ok = false;
    Mounted() {
        disk.path = image_path();
        ok = fx_media_open(&media, "SD CARD", sim::image_disk_driver, &disk, cache.data(), cache.size()) == FX_SUCCESS;
    }
    ~Mounted() {
        if (ok) fx_media_close(&media);
    }
};

void BM_FatWrite16MB(benchmark::State& state) {
    std::vector<uint8_t> chunk(kChunk, 0xA5);
    for (auto _ : state) {
        state.PauseTiming();
        sim::image_create(image_path(), kLayout);
        state.ResumeTiming();
        Mounted m;
        if (!m.ok) state.SkipWithError("mount failed");
        FX_FILE f{};
        fx_file_create(&m.media, "BIG.BIN");
        fx_file_open(&m.media, &f, "BIG.BIN", FX_OPEN_FOR_WRITE);
        for (size_t done = 0; done < kFile; done += kChunk) fx_file_write(&f, chunk.data(), std::min(kChunk, kFile - done));
        fx_file_close(&f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFile));
}
BENCHMARK(BM_FatWrite16MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FatRead16MB(benchmark::State& state) {
    Mounted m;
    std::vector<uint8_t> chunk(kChunk);
    for (auto _ : state) {
        FX_FILE f{};
        if (fx_file_open(&m.media, &f, "BIG.BIN", FX_OPEN_FOR_READ)) state.SkipWithError("no file: run the write first");
        ULONG got = 0;
        while (fx_file_read(&f, chunk.data(), kChunk, &got) == FX_SUCCESS) benchmark::DoNotOptimize(chunk.data());
        fx_file_close(&f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFile));
}
BENCHMARK(BM_FatRead16MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_McopyWrite16MB(benchmark::State& state) {
    if (std::system("command -v mcopy >/dev/null 2>&1") != 0) {
        state.SkipWithError("mtools not installed");
        return;
    }
    const std::string src = "/tmp/fat_bench_src.bin";
    {
        std::vector<uint8_t> data(kFile, 0xA5);
        FILE* f = std::fopen(src.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    const std::string cmd = "MTOOLS_SKIP_CHECK=1 mcopy -o -i " + image_path() + "@@" + std::to_string(63 * 512) + " " + src +
                            " ::/BIG2.BIN";
    for (auto _ : state) {
        state.PauseTiming();
        sim::image_create(image_path(), kLayout);
        state.ResumeTiming();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("mcopy failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFile));
    std::remove(src.c_str());
}
BENCHMARK(BM_McopyWrite16MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
