// The FAT file system over an image-file driver, beside mtools on the same
// kind of image: a 16 MB file written and read, and many small files created
// in one directory and listed.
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
// The 16 MB file is not a whole number of chunks: 16,777,216 / 51,200 gives 327 full ones and a
// last one of 34,816 bytes, so a pass takes 328 writes.
constexpr size_t kChunk = 51200;                                 // the firmware's copy buffer
// 65536 sectors of 512 bytes make the 32 MB, behind 63 sectors that precede the volume; 8 sectors
// make a cluster. The mcopy command below repeats the 63 as its byte offset, so the two must
// change together.
const sim::CardLayout kLayout{65536 + 63, 63, 8, 512, nullptr};  // 32 MB FAT16, 4 KB clusters

// The write, read and mcopy cases share this image. The read case needs the BIG.BIN that the write
// case leaves, and the mcopy case replaces the image, so the order of registration matters.
std::string image_path() { return "/tmp/fat_bench_card.img"; }

// Keeps a volume open for the length of a scope. The open is handed the addresses of disk and
// cache, so both must outlive the media: the destructor's body closes it before the members are
// destroyed.
struct Mounted {
    sim::ImageDisk disk;
    FX_MEDIA media{};
    std::vector<UCHAR> cache = std::vector<UCHAR>(51200);
    bool ok = false;
    explicit Mounted(const std::string& path = image_path()) {
        disk.path = path;
        ok = fx_media_open(&media, "SD CARD", sim::image_disk_driver, &disk, cache.data(), cache.size()) == FX_SUCCESS;
    }
    ~Mounted() {
        // Closing writes out what is still cached, so a caller that times the whole scope has that
        // cost in its figure. A failed open leaves nothing to close.
        if (ok) fx_media_close(&media);
    }
};

void BM_FatWrite16MB(benchmark::State& state) {
    std::vector<uint8_t> chunk(kChunk, 0xA5);
    for (auto _ : state) {
        // Making the image stays out of the timing. It is made anew in each iteration so that
        // creating BIG.BIN does not meet the file of the previous one.
        state.PauseTiming();
        sim::image_create(image_path(), kLayout);
        state.ResumeTiming();
        // Mounted inside the loop: the mount, and the close at the end of the iteration, are part
        // of the measured write, as they are for a run of mcopy.
        Mounted m;
        if (!m.ok) state.SkipWithError("mount failed");
        FX_FILE f{};
        fx_file_create(&m.media, "BIG.BIN");
        fx_file_open(&m.media, &f, "BIG.BIN", FX_OPEN_FOR_WRITE);
        for (size_t done = 0; done < kFile; done += kChunk)
            fx_file_write(&f, chunk.data(), std::min(kChunk, kFile - done));
        fx_file_close(&f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFile));
}
BENCHMARK(BM_FatWrite16MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FatRead16MB(benchmark::State& state) {
    // Mounted once, ahead of the loop, so unlike the write case the figure leaves out the mount
    // and the close.
    Mounted m;
    std::vector<uint8_t> chunk(kChunk);
    for (auto _ : state) {
        FX_FILE f{};
        if (fx_file_open(&m.media, &f, "BIG.BIN", FX_OPEN_FOR_READ))
            state.SkipWithError("no file: run the write first");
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
    // The source file is written once, before the loop, so the timed part has just the copy.
    const std::string src = "/tmp/fat_bench_src.bin";
    {
        std::vector<uint8_t> data(kFile, 0xA5);
        FILE* f = std::fopen(src.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    // The @@ offset is 63 * 512 = 32256 bytes, where the volume starts in the image. The -o option
    // overwrites without asking, so the command cannot stop at a prompt.
    const std::string cmd = "MTOOLS_SKIP_CHECK=1 mcopy -o -i " + image_path() + "@@" + std::to_string(63 * 512) + " " +
                            src + " ::/BIG2.BIN";
    for (auto _ : state) {
        state.PauseTiming();
        sim::image_create(image_path(), kLayout);
        state.ResumeTiming();
        // The time includes starting the shell and mcopy.
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("mcopy failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFile));
    std::remove(src.c_str());
}
// Real time is needed here: the copying is done by a child process, whose CPU time is not in this
// process's own.
BENCHMARK(BM_McopyWrite16MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Many small files in one directory, beside mcopy -s and mdir ----

constexpr size_t kSmall = 1024;
const sim::CardLayout kDirLayout{131072 + 63, 63, 8, 512, nullptr};  // 64 MB FAT16, 4 KB clusters
// An image apart from the 16 MB cases', so that these runs leave BIG.BIN alone.
const std::string kDirImage = "/tmp/fat_bench_dir.img";

bool have_mtools() { return std::system("command -v mcopy >/dev/null 2>&1 && command -v mdir >/dev/null 2>&1") == 0; }

// The short form fits 8.3 up to the largest index used (F3999.BIN) and takes one directory entry.
// The long form has at most 26 characters here, at 13 to a long-name entry: two of those plus the
// short entry, so three for each file.
std::string small_name(int i, bool long_names) {
    return long_names ? "small file number " + std::to_string(i) + ".bin" : "F" + std::to_string(i) + ".BIN";
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Creates `n` 1 KB files in \D of a fresh image; false on any failure.
bool create_small_files(int n, bool long_names) {
    Mounted m(kDirImage);
    if (!m.ok || fx_directory_create(&m.media, "D") != FX_SUCCESS) return false;
    std::vector<uint8_t> data(kSmall, 0x5A);
    for (int i = 0; i < n; ++i) {
        std::string name = "D\\" + small_name(i, long_names);
        FX_FILE f{};
        // FX_SUCCESS is zero, so the chain stops at the first call that fails.
        if (fx_file_create(&m.media, name.c_str()) || fx_file_open(&m.media, &f, name.c_str(), FX_OPEN_FOR_WRITE) ||
            fx_file_write(&f, data.data(), data.size()) || fx_file_close(&f))
            return false;
    }
    return true;
}

int list_small_files() {
    // A mount of its own, so the listing starts with an empty cache and reads the directory from
    // the image, as a fresh mdir process does.
    Mounted m(kDirImage);
    int n = 0;
    CHAR name[FX_MAX_LONG_NAME_LEN];
    // -1 can't equal a caller's file count, so a failed mount counts as an incomplete listing.
    if (!m.ok || fx_directory_default_set(&m.media, "D")) return -1;
    for (UINT r = fx_directory_first_entry_find(&m.media, name); r == FX_SUCCESS;
         r = fx_directory_next_entry_find(&m.media, name))
        ++n;
    return n - 2;  // "." and ".."
}

// The same files in a host folder, for mcopy -s.
std::string host_folder(int n) {
    std::string dir = "/tmp/fat_bench_src" + std::to_string(n);
    // The files go into a D below the folder, because mcopy -s copies the directory itself: the
    // result is ::/D, the same place as ours.
    std::string cmd = "rm -rf " + dir + " && mkdir -p " + dir + "/D";
    // An empty name tells the caller of the failure.
    if (std::system(cmd.c_str()) != 0) return "";
    std::vector<uint8_t> data(kSmall, 0x5A);
    for (int i = 0; i < n; ++i) {
        FILE* f = std::fopen((dir + "/D/" + small_name(i, false)).c_str(), "wb");
        if (!f) return "";
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    return dir;
}

// Creating then listing: ours against mcopy -s and mdir, both timed in each
// iteration. "vs_mcopy" and "vs_mdir" above 1 mean ours is faster.
void BM_SmallFilesVsMtools(benchmark::State& state) {
    if (!have_mtools()) {
        state.SkipWithError("mtools not installed");
        return;
    }
    int n = int(state.range(0));
    std::string src = host_folder(n);
    if (src.empty()) {
        state.SkipWithError("cannot make the host folder");
        return;
    }
    std::string env = "MTOOLS_SKIP_CHECK=1 ";
    std::string at = "-i " + kDirImage + "@@" + std::to_string(63 * 512) + " ";
    double ours_create = 0, ours_list = 0, mc_create = 0, mc_list = 0;
    for (auto _ : state) {
        // The image is made before the clock is read, for both sides, so neither is charged for
        // it.
        sim::image_create(kDirImage, kDirLayout);
        auto t0 = std::chrono::steady_clock::now();
        if (!create_small_files(n, false)) state.SkipWithError("create failed");
        double c = seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        if (list_small_files() != n) state.SkipWithError("listing incomplete");
        double l = seconds_since(t0);
        // The reported time is ours alone; the mtools times appear in the counters.
        state.SetIterationTime(c + l);
        ours_create += c;
        ours_list += l;

        sim::image_create(kDirImage, kDirLayout);
        t0 = std::chrono::steady_clock::now();
        if (std::system((env + "mcopy -s " + at + src + "/D ::/").c_str()) != 0) state.SkipWithError("mcopy failed");
        mc_create += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        if (std::system((env + "mdir " + at + "::/D >/dev/null").c_str()) != 0) state.SkipWithError("mdir failed");
        mc_list += seconds_since(t0);
    }
    double it = double(state.iterations());
    state.counters["create_s"] = ours_create / it;
    state.counters["list_s"] = ours_list / it;
    state.counters["mcopy_s"] = mc_create / it;
    state.counters["mdir_s"] = mc_list / it;
    // A ratio of totals over the iterations: 3 s of mcopy against 1.5 s of ours gives 2.
    state.counters["vs_mcopy"] = mc_create / ours_create;
    state.counters["vs_mdir"] = mc_list / ours_list;
    if (std::system(("rm -rf " + src).c_str()) != 0) state.SkipWithError("cleanup failed");
}
// The count is fixed because manual time leaves out the mtools runs and the image making, which
// the library would not see when choosing a count by itself.
BENCHMARK(BM_SmallFilesVsMtools)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Long names against short ones of the same count (mcopy is no yardstick
// here: it takes tens of seconds to number a thousand similar long names).
void BM_SmallFilesLongNames(benchmark::State& state) {
    int n = int(state.range(0));
    double longs = 0, shorts = 0;
    for (auto _ : state) {
        sim::image_create(kDirImage, kDirLayout);
        auto t0 = std::chrono::steady_clock::now();
        if (!create_small_files(n, true) || list_small_files() != n) state.SkipWithError("long names failed");
        double l = seconds_since(t0);
        // The long names alone make the reported time; the short ones enter through the ratio,
        // where 2 means long names took twice as long.
        state.SetIterationTime(l);
        longs += l;
        sim::image_create(kDirImage, kDirLayout);
        t0 = std::chrono::steady_clock::now();
        if (!create_small_files(n, false) || list_small_files() != n) state.SkipWithError("short names failed");
        shorts += seconds_since(t0);
    }
    state.counters["long_over_short"] = longs / shorts;
}
BENCHMARK(BM_SmallFilesLongNames)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
