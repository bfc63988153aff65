/*
 * Keeps the process's one scratch folder in g_dir and runs the simulated monitor over it.
 * UseFlashFolder has to come first, because the other functions work on the path it sets.
 */
#include "support/flash_store.h"

#include <cstdlib>
#include <filesystem>

#include "platform/monitor.h"
#include "sim_host.h"
#include "sim_monitor.h"
#include "support/scratch.h"

namespace fuzzsupport {

namespace {

std::string g_dir;

void Remove() {
    // Powered off first, so the monitor is not running over a folder that is being deleted.
    sim::monitor::power_off();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

}  // namespace

void UseFlashFolder(const char* what) {
    g_dir = ScratchFolder(what);
    sim::set_data_dir(g_dir);
    std::atexit(Remove);
}

const std::string& FlashFolder() { return g_dir; }

void EmptyFlashFolder() {
    std::error_code ec;
    // Only the entries go; the folder stays because the monitor's data directory still points at
    // it.
    for (const auto& e : std::filesystem::directory_iterator(g_dir, ec)) std::filesystem::remove_all(e.path(), ec);
}

void PowerOnFlash(uint32_t flashBytes) {
    sim::monitor::Settings s;
    s.console = "none";
    s.flash_bytes = flashBytes;
    s.volatile_bytes = 16 * 1024;
    sim::monitor::power_on(s);
    if (monConnect() != 0) std::abort();
}

}  // namespace fuzzsupport
