#include "support/board.h"
#include "support/configured_objects.h"

#include "support/scratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "comms/comm.h"
#include "comms/plr_application_layer.h"
#include "content/playlist_manager.h"
#include "content/schedule_manager.h"
#include "diagnostics/records/notifications.h"
#include "display/display.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "platform/monitor.h"
#include "platform/system_manager.h"
#include "sim_host.h"
#include "sim_monitor.h"
#include "support/doc_store_memory.h"
#include "xml/config_file.h"
#include "xml/log_manager.h"
#include "xml/scratch_records.h"
#include "xml/system_file.h"

namespace fuzzboard {

namespace {

std::string g_dir;

void PowerOff() {
    sim::monitor::power_off();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

}  // namespace

void PowerOn() {
    if (!g_dir.empty()) return;
    g_dir = fuzzsupport::ScratchFolder("docs");
    sim::set_data_dir(g_dir);
    sim::monitor::Settings s;
    s.console = "none";
    s.flash_bytes = 256u * 1024u;
    sim::monitor::power_on(s);
    if (monConnect() != 0) {
        std::fprintf(stderr, "fuzz: the monitor's services did not bind\n");
        std::abort();
    }
    std::atexit(PowerOff);
}

void ResetDocuments() {
    docstore::mem::reset();
    support::ResetConfiguredObjects();
    // The display mode a reading keeps for an element without one starts
    // empty at power-on, not with the previous input's.
    CSystemFile::ForgetStoredDisplayMode();
    g_PlaylistManager.Clear();
    g_ScheduleManager.Schedule().RemoveAllEntries();
    g_ScheduleManager.StopSchedule();
    // An attribute left out keeps the previous element's value, also one of
    // the previous input.
    ScratchRecord<CCommEntry>() = CCommEntry();
    ScratchRecord<CConfig>() = CConfig();
    ScratchRecord<CPlaylistEntry>() = CPlaylistEntry();
    ScratchRecord<CScheduleEntry>() = CScheduleEntry();
}

}  // namespace fuzzboard

namespace fuzzboard {

std::string FlashText(const char* name) {
    auto it = docstore::mem::flash().find(name);
    if (it == docstore::mem::flash().end()) return {};
    const docstore::mem::FlashFile& f = it->second;
    // An in-place file holds what was appended so far.
    return f.inPlace ? f.data.substr(0, f.used) : f.data;
}

}  // namespace fuzzboard
