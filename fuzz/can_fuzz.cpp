// Frames from the CAN endpoint, as the host writes them: lines that read as
// frames go to the peripherals as the peripheral task hands them over, and
// also to a module diagnostics node whose storage exists.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "mains_counter.h"
#include "peripherals/peripheral.h"
#include "platform/monitor.h"
#include "sim_can.h"
#include "sim_host.h"
#include "sim_monitor.h"
#include "support/check.h"
#include "support/scratch.h"

namespace {

std::string g_dir;

void PowerOff() {
    // The simulator stops before its data folder is removed. The error code form keeps a failed
    // removal from throwing during exit.
    sim::monitor::power_off();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

void PowerOn() {
    // A set g_dir also marks the simulator as running, so later inputs return here.
    if (!g_dir.empty()) return;
    g_dir = fuzzsupport::ScratchFolder("can");
    sim::set_data_dir(g_dir);
    sim::monitor::Settings s;
    s.console = "none";
    s.flash_bytes = 64u * 1024u;
    sim::monitor::power_on(s);
    FUZZ_CHECK(monConnect() == 0, "the monitor's services bind");
    // Registered after g_dir was constructed, so it runs before that string is destroyed.
    std::atexit(PowerOff);
}

// Puts the peripherals back to fresh objects, so that an input's result does not depend on the
// frames of earlier inputs.
void Reset(CDiagnostics& withStorage) {
    g_Peripheral.Temperature() = CTemperature();
    g_Peripheral.Light() = CLight();
    g_Peripheral.GPS() = CGPS();
    g_Peripheral.Humidity() = CHumidity();
    g_Peripheral.Diagnostics() = CDiagnostics();
    g_Peripheral.IOBoard() = CDcioBoard();
    g_Peripheral.Clock() = CClock();
    g_Peripheral.Clock().SetClockSource(4);  // GPS frames are taken
    withStorage = CDiagnostics();
    FUZZ_CHECK(withStorage.SetModuleInfo(4, 4, 8, 8), "a small sign");
    withStorage.Init();
    withStorage.AllocateFace2();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    PowerOn();
    // The clock checks the mains counter when the GPS sets it.
    static sim::MainsCounter mains(60);
    static CDiagnostics withStorage;
    Reset(withStorage);
    size_t start = 0;
    // Runs one step past the data so that a last line without a newline is handled too; the size
    // test comes first, so data[size] is not read.
    for (size_t i = 0; i <= size; i++) {
        if (i < size && data[i] != '\n') continue;
        sim::CanFrame f;
        if (sim::parse_can_line(data + start, i - start, &f)) {
            FUZZ_CHECK(f.data.size() <= 8 && f.id <= 0x1FFFFFFF, "a frame's limits");
            // Zeroed, so a frame shorter than eight bytes is followed by zeros and not leftovers.
            uint8_t bytes[8] = {};
            for (size_t k = 0; k < f.data.size(); k++) bytes[k] = f.data[k];
            g_Peripheral.Process(f.id, f.remote, uint8_t(f.data.size()), bytes);
            // The id is fixed here, so each parsed frame's bytes reach this node whatever id the
            // line gave.
            withStorage.Process(0xC0, false, uint8_t(f.data.size()), bytes);
            std::string back = sim::format_can_line(f);
            sim::CanFrame again;
            FUZZ_CHECK(sim::parse_can_line(reinterpret_cast<const uint8_t*>(back.data()), back.size(), &again) &&
                           again.id == f.id && again.remote == f.remote && again.data == f.data,
                       "a written line reads back");
        }
        start = i + 1;
    }
    CLight& l = g_Peripheral.Light();
    FUZZ_CHECK(l.GetSignBrightness() >= 1 && l.GetSignBrightness() <= 100, "brightness in range");
    return 0;
}
