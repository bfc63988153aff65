// The display health over the factory layout: one ten-minute evaluation
// reads every module's, MLC's and DD's counters (about 2,000 values under
// the database's mutex) on the diagnostics thread; and DIAGDB.BIN, which a
// host may ask for at any time.
#include <benchmark/benchmark.h>

#include <vector>

#include "diagnostics/records/diag_value_outlets.h"
#include "diagnostics/records/notifications.h"
#include "hw/byteorder.h"
#include "support/diag_layout.h"

namespace {

struct QuietOutlets : CDiagValueOutlets {
    void Log(uint8_t, const char*) override {}
};

void BM_FactoryEvaluation(benchmark::State& state) {
    QuietOutlets outlets;
    CNotifications db;
    db.CreateDatabase(DiagLayout::Factory().b, 16, 16);
    db.SetValueOutlets(&outlets);
    db.Init();
    db.SetDBReady();
    db.SetLogging(true);
    uint32_t n = 0;
    for (auto _ : state) {
        // Some growth each time, so the grading and logging run too.
        unsigned char* p = db.GetDataBaseMemory(0, uint16_t(n % 429), 2, 2, 10, nullptr, nullptr, nullptr, nullptr);
        bo::put_be32(p, n++);
        benchmark::DoNotOptimize(db.GetDisplayHealth());
    }
    state.counters["modules"] = db.GetNumMods(0);
    state.counters["mlcs"] = db.GetNumMLCs(0);
}
BENCHMARK(BM_FactoryEvaluation);

void BM_FactoryFileImage(benchmark::State& state) {
    CDiagDatabase db;
    db.CreateDatabase(DiagLayout::Factory().b, 16, 16);
    std::vector<unsigned char> out(db.GetFileSize());
    unsigned long n = 0;
    for (auto _ : state) {
        db.GetFileData(out.data(), &n, out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_FactoryFileImage);

}  // namespace

BENCHMARK_MAIN();
