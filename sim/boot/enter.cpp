// The kernel entry as the firmware's main calls it: boots on the wall clock
// and returns once the host stops the board (SIGINT, SIGTERM); when the
// firmware ends its run through the monitor (restart, exit, watchdog) the
// monitor runs it again in this process.
#include <pthread.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_clock.h"
#include "board_network.h"
#include "fpga_model.h"
#include "fx_card.h"
#include "hw/iic.h"
#include "mains_counter.h"
#include "sim_board.h"
#include "sim_data_folder.h"
#include "sim_display_nodes.h"
#include "sim_host.h"
#include "sim_host_link.h"
#include "sim_image_file.h"
#include "sim_kernel.h"
#include "sim_monitor.h"
#include "sim_options.h"
#include "sim_sd.h"
#include "sim_wall_clock.h"
#include "tx_api.h"

namespace {

// A stop signal ends the process, also when it arrives while the firmware
// restarts: the restart is then not run, or the signal is kept pending for
// the image that runs next (pending signals survive exec; they stay blocked).
std::mutex g_signal_m;
bool g_signalled = false;
bool g_running_again = false;

void watch_signals(sigset_t set) {
    int sig = 0;
    sigwait(&set, &sig);
    std::lock_guard<std::mutex> g(g_signal_m);
    if (g_running_again) {
        kill(getpid(), sig);
        return;
    }
    g_signalled = true;
    sim::request_stop(0);
}

// How long a stop waits for the firmware's threads to come to a point where
// they can stop (each does at its next kernel call, register access or
// monitor call).
constexpr uint64_t kStopWaitNs = 500'000'000;
constexpr uint64_t kIdleLeadNs = 20'000'000;  // as far as a busy thread may run ahead

// The card image as the board finds it: an empty one is made again, as a
// missing one is; anything else odd about it is said before the boot.
void prepare_card(const std::string& path) {
    if (sim::image_file_size(path).value_or(1) == 0) {
        std::fprintf(stderr, "SD card: %s was empty; a new card is made\n", path.c_str());
        sim::remove_image_file(path);
    }
    if (sim::image_ensure_default(path) != 0) std::fprintf(stderr, "SD card: cannot make %s\n", path.c_str());
    std::string notice = sim::card_image_notice(path);
    if (!notice.empty()) std::fprintf(stderr, "SD card: %s\n", notice.c_str());
}

}  // namespace

extern "C" void tx_kernel_enter(void) {
    sim::accept_host_options();
    // Held for the whole run, restarts included (they run in this process).
    sim::DataFolderClaim claim(sim::data_dir());
    if (!claim.held()) {
        std::fprintf(stderr, "signfw: %s\n", claim.error().c_str());
        std::exit(1);
    }

    // Signals are taken by one watcher thread; every other thread, kernel
    // threads included, inherits the blocked mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(watch_signals, set).detach();

    sim::DisplayNodes nodes;     // outlives the board that answers from it
    nodes.set_recording(false);  // a long run keeps no log of requests
    sim::Board board;
    // The mains input the clock checks whenever it is set.
    sim::MainsCounter mains(60);
    // A connector the host cannot give is refused like a folder in use: the
    // board would otherwise run without a line its user asked for.
    if (std::string failed = board.attach_host_endpoints(); !failed.empty()) {
        std::fprintf(stderr, "signfw: %s\n", failed.c_str());
        std::fflush(nullptr);
        std::_Exit(1);
    }
    // "--time-scale N": the board's clock runs N times the host's, so that
    // what takes minutes of board time (the display health's ten-minute
    // evaluation) can be watched from outside in seconds; a busy board falls
    // behind it. "--clock": the host moves it on (board_clock.h). Without
    // either the kernel keeps the host's own clock.
    uint64_t scale = std::strtoull(sim::host_option("time-scale", "1").c_str(), nullptr, 10);
    std::string clock_spec = sim::host_option("clock", "none");
    static std::unique_ptr<sim::BoardClock> clock;  // outlives the kernel's threads
    // Like the board's other connectors it is handed to the run after a restart.
    std::unique_ptr<sim::ClockControl> control;
    if (scale > 1 || clock_spec != "none") {
        clock = std::make_unique<sim::BoardClock>(scale);
        std::string error;
        control = sim::ClockControl::open(clock_spec, *clock, &error);
        if (control) {
            std::printf("Clock: %s\n", control->name().c_str());
            std::fflush(stdout);
        } else if (!error.empty()) {
            std::fprintf(stderr, "signfw: clock: %s\n", error.c_str());
            std::fflush(nullptr);
            std::_Exit(1);
        }
    }
    board.face().show_unscaled(sim::host_option("face", "light") == "frame");
    board.show_face(sim::data_dir(), sim::host_option("frames"));
    // The display's nodes answer the display link; display-nodes.txt in the
    // data folder describes a particular display.
    std::vector<std::string> refused;
    nodes.load(sim::data_dir() + "/display-nodes.txt", &refused);
    for (const std::string& line : refused) std::fprintf(stderr, "%s\n", line.c_str());
    // What the firmware wrote to the nodes, for whoever checks a display's
    // configuration from outside.
    if (!nodes.open_log(sim::data_dir() + "/display-nodes.log"))
        std::fprintf(stderr, "display nodes: cannot write %s/display-nodes.log\n", sim::data_dir().c_str());
    board.display_link().set_diag_node(&nodes);
    board.display_logic().modules().describe(nodes.specs(sim::kModuleNodeType));
    // The board comes with a card unless told to run without one; the slot
    // itself is always there.
    bool card = sim::host_option("card", "default") != "none";
    if (card) prepare_card(sim::card_image_path());
    board.attach_sd_card(sim::card_image_path()).host.set_card_present(card);
    // The video input's EEPROM is edid.bin, so what the firmware programmed
    // can be read on the host; "--edid none" leaves the bus without it.
    if (sim::host_option("edid", "default") == "none")
        board.iic_bus().attach(hw::iic::device_address(hw::iic::kEdidEeprom), nullptr);
    else if (!board.edid_eeprom().back_with_file(sim::data_dir() + "/edid.bin"))
        std::fprintf(stderr, "EDID: cannot use %s/edid.bin; the EEPROM is blank\n", sim::data_dir().c_str());
    sim::monitor::power_on(sim::monitor::settings_from_host());
    if (!sim::monitor::console_error().empty()) {
        std::fprintf(stderr, "signfw: monitor console: %s\n", sim::monitor::console_error().c_str());
        std::fflush(nullptr);
        std::_Exit(1);
    }
    if (!sim::attach_board_network(board)) {
        std::fflush(nullptr);
        std::_Exit(1);
    }
    sim::fpga::install();
    sim::monitor::set_fpga_loader(sim::fpga::program);
    sim::KernelOptions options;
    options.mode = sim::TimeMode::Wall;
    options.low_level_init = _tx_initialize_low_level;
    options.application_define = tx_application_define;
    options.free_memory_bytes = 8u * 1024u * 1024u;
    if (clock) options.wall_clock = clock.get();
    // A stop from the host ends the board within a second, whatever its
    // threads do (kStopWaitNs).
    options.shutdown_wait_ns = kStopWaitNs;
    // On the host's own clock the idle board takes a frame's transfers with
    // the frame (a clock the host moves keeps every event at its time).
    if (!clock) options.idle_lead_ns = kIdleLeadNs;
    sim::kernel_boot(options);
    sim::wait_for_stop();
    sim::kernel_shutdown();
    std::vector<std::string> left = sim::abandoned_threads();
    for (const std::string& name : left)
        std::fprintf(stderr, "signfw: thread \"%s\" did not stop and is left behind\n", name.c_str());
    // A monitor restart starts the firmware again in a fresh process image,
    // unless a stop signal came first.
    bool again;
    {
        std::lock_guard<std::mutex> g(g_signal_m);
        again = !g_signalled;
        g_running_again = again;
    }
    // The host's clock lines go to the next run too, the one being answered
    // with them (its links are handed over first, so none comes in after).
    if (again && control && sim::monitor::restart_asked()) {
        sim::HostLink::hand_over_all();
        control->carry_over();
    }
    // A thread left running may still write to the board's devices: the
    // process ends (or runs again) as it stands, its images whole, rather
    // than taking the board down under that thread.
    if (!left.empty()) {
        sim::hold_image_files();
        if (again && sim::monitor::restart_asked()) sim::host_restart();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    if (again) sim::monitor::restart_if_asked();
    sim::monitor::power_off();
}
