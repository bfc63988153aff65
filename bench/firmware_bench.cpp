// The booted firmware in virtual time, heartbeat loop only: simulated
// seconds per wall second, and how much of it the fixed-interval interrupt
// costs (the same span again with that timer stopped from outside).
// Usage: bench_firmware [simulated seconds, default 60]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fpga_model.h"
#include "fx_card.h"
#include "hw/processor.h"
#include "platform/monitor.h"
#include "sim_board.h"
#include "sim_host.h"
#include "sim_kernel.h"
#include "sim_monitor.h"
#include "tx_api.h"

extern "C" void tx_application_define(void*);

namespace {

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Span {
    double wall;
    double cpu;
    uint64_t voluntary_switches;
};

Span run_simulated(double seconds) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    double c0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    for (double done = 0; done < seconds; done += 1) sim::run_for_ns(1'000'000'000ULL);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &after);
    return {wall, cpu_seconds() - c0, uint64_t(after.ru_nvcsw - before.ru_nvcsw)};
}

void report(const char* what, double seconds, const Span& s) {
    std::printf("%-34s %.0f sim s in %.2f wall s (%.2f CPU s, %llu voluntary switches): %.1f sim s per wall s\n",
                what, seconds, s.wall, s.cpu, static_cast<unsigned long long>(s.voluntary_switches),
                seconds / s.wall);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    char tmpl[] = "/tmp/signfw-fwbench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    sim::set_data_dir(dir);

    std::string console;
    sim::monitor::set_console_sink([&](char c) { console += c; });
    sim::monitor::Settings settings;
    settings.console = "none";
    settings.flash_bytes = 8u * 1024u * 1024u;
    sim::monitor::power_on(settings);
    if (monConnect() != 0) return 1;
    // The board as signfw brings it up: a default card in the slot.
    sim::Board board;
    sim::image_ensure_default(sim::card_image_path());
    board.attach_sd_card(sim::card_image_path()).host.set_card_present(true);
    sim::fpga::install();
    sim::monitor::set_fpga_loader(sim::fpga::program);

    sim::KernelOptions o;
    o.low_level_init = _tx_initialize_low_level;
    o.application_define = tx_application_define;
    o.free_memory_bytes = 8u * 1024u * 1024u;
    sim::kernel_boot(o);
    auto b0 = std::chrono::steady_clock::now();
    // Start-up time follows the card's command count (each command's settle
    // loops cost simulated time): run until the line ends, within a minute.
    auto booted = [&] {
        size_t at = console.find("Executing");
        return at != std::string::npos && console.find('\n', at) != std::string::npos;
    };
    uint64_t boot_ticks = 0;
    for (; !booted() && boot_ticks < 6000; boot_ticks += 10) sim::run_ticks(10);
    double boot_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - b0).count();
    if (!booted()) {
        std::fprintf(stderr, "the firmware did not reach its heartbeat loop:\n%s\n", console.c_str());
        sim::kernel_shutdown();
        return 1;
    }
    std::printf("boot to the heartbeat loop (%.1f sim s): %.2f wall s\n", double(boot_ticks) / 100.0, boot_wall);

    report("heartbeat loop", seconds, run_simulated(seconds));
    // The world is stopped here: the fixed-interval timer can be switched off
    // from outside to see what the rest costs.
    ppc_mtspr(SPR_TCR, ppc_mfspr(SPR_TCR) & ~TCR_FIE);
    report("  the same, fixed-interval timer off", seconds, run_simulated(seconds));

    sim::kernel_shutdown();
    sim::fpga::uninstall();
    sim::monitor::power_off();
    sim::monitor::set_console_sink(nullptr);
    std::string rm = "rm -rf " + dir;
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    return 0;
}
