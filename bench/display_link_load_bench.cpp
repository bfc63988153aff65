// The display link's two loads in host time: the largest translation table
// the file store takes (a 3 MiB file, 460,000 data words, made by
// tools/ttable.py) checked and sent, and a full node boot load
// (ten passes of 0x3FFFE FIFO writes, about 2.6 million register writes).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/system/arvane4_bootload.h"
#include "diagnostics/system/arvane_translation.h"
#include "display/display_driver.h"
#include "hw/display_link.h"
#include "platform/monitor.h"
#include "sim_board.h"
#include "sim_host.h"
#include "sim_monitor.h"

namespace {

constexpr int kDataWords = 460000;
constexpr char kTable[] = "TRANSLATIONTABLE.HEX";
constexpr char kImage[] = "NODE.HEX";

// The display is only 8 x 8, as the link is what gets measured. The output buffer must have its
// size before Configure, which takes its address and length.
struct Rig {
    sim::Board board;
    CDisplayDriver driver;
    std::vector<uint8_t> output;
    Rig() {
        driver.SetHooks({[](const char*) { return 1; }, nullptr});
        output.assign(CDisplayDriver::OutputBufferSize(8, 8, 24), 0);
        driver.Configure(output.data(), 8, 8, 24, 220, 0, 0, nullptr, 0, 0, output.size());
    }
};

// Both benchmarks call this, and the library may enter a benchmark function more than once; the
// flag keeps the wipe and the power-on to the first call.
void PowerOn() {
    static bool on = false;
    if (on) return;
    on = true;
    std::system("rm -rf /tmp/display_link_load_bench && mkdir -p /tmp/display_link_load_bench");
    sim::set_data_dir("/tmp/display_link_load_bench");
    sim::monitor::Settings s;
    s.console = "none";
    s.flash_bytes = 8u << 20;
    sim::monitor::power_on(s);
    monConnect();
}

// The largest table, made once by the independent maker.
bool StoreLargestTable() {
    // False when the maker script fails or the store refuses the file.
    const std::string dir = "/tmp/display_link_load_bench";
    {
        // The inner block closes the stream, so the JSON is flushed to disk before python3 reads
        // it.
        std::ofstream j(dir + "/t.json");
        j << R"({"ports": [{"port": 0, "start": 0, "end": 1048575, "mlcs": 8, "modules": 64},
                           {"port": 1, "start": 1048576, "end": 2097151, "reverse": true, "mlcs": 8}],
                 "data": [)";
        // The unsigned product wraps at 32 bits and the mask keeps the low 24: i = 1 gives
        // 0x3779B1, i = 2 gives 0x6EF362. The multiplier is odd, so no two of these words are
        // equal.
        for (int i = 0; i < kDataWords; i++) j << (i ? "," : "") << (i * 2654435761u & 0xFFFFFF);
        j << "]}";
    }
    // TTABLE_PY has to be a string literal macro, since it is joined to its neighbours at compile
    // time.
    std::string cmd = "python3 " TTABLE_PY " make " + dir + "/t.json " + dir + "/t.hex";
    if (std::system(cmd.c_str()) != 0) return false;
    std::ifstream in(dir + "/t.hex", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string t = text.str();
    // Removes the copy an earlier call stored, as this function runs again on each entry to the
    // benchmark.
    mon_tfsunlink(kTable);
    return mon_tfsadd(kTable, nullptr, "", reinterpret_cast<const unsigned char*>(t.data()), int(t.size())) == 0;
}

void BM_TranslationTable_Largest(benchmark::State& state) {
    PowerOn();
    Rig rig;
    // Making and storing the table comes before the loop, so it is not timed.
    if (!StoreLargestTable()) return state.SkipWithError("no table");
    CArvaneTranslation table;
    table.Attach(&rig.driver, nullptr, nullptr);
    for (auto _ : state) {
        if (table.SendTranslationTable(kTable, 0) != 0) return state.SkipWithError("the table did not load");
    }
    state.counters["words"] = double(rig.board.display_link().translation().words);
    state.counters["file_bytes"] = double(tfs::size(mon_tfsstat(kTable)));
}

void BM_BootLoad_TenPasses(benchmark::State& state) {
    PowerOn();
    Rig rig;
    // Intel HEX: sixteen data bytes, a start address record and the end record. Each record's
    // bytes sum to zero modulo 256; in the first, 0x10 + 0x78 of data + the checksum 0x78 = 0x100.
    const std::string image = ":10000000000102030405060708090A0B0C0D0E0F78\r\n:04000005DEADBEEFBF\r\n:00000001FF\r\n";
    mon_tfsunlink(kImage);
    mon_tfsadd(kImage, nullptr, "", reinterpret_cast<const unsigned char*>(image.data()), int(image.size()));
    CArvane4Bootload loader;
    loader.Attach(&rig.driver, nullptr, nullptr, nullptr);
    for (auto _ : state) {
        loader.Send_Bootloader_Frames(kImage, 0);
        state.PauseTiming();
        // Runs after every load, with the clock stopped, before the next load begins.
        loader.Bootload_Complete();
        state.ResumeTiming();
    }
    const auto& passes = rig.board.display_link().boot_passes();
    // The size test comes first, so back() is not reached on an empty list. Only the last pass's
    // length is compared.
    if (passes.size() < 10 || passes.back().words != hw::display_link::kBootPassWords)
        state.SkipWithError("the passes were not sent");
    // Worked out from the constants for one load, not counted during the run.
    state.counters["fifo_writes"] = double(hw::display_link::kBootPasses) * hw::display_link::kBootPassWords;
}

// Three fixed iterations replace the library's own search for a repeat count, which keeps these
// long loads short.
BENCHMARK(BM_TranslationTable_Largest)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BootLoad_TenPasses)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
