// The booted firmware in virtual time: simulated seconds per wall second
// with the heartbeat loop only, how much of it the fixed-interval interrupt
// costs (the same span again with that timer stopped from outside), and the
// same firmware showing a held text message at its frame rate, with what
// each frame costs.
// Usage: bench_firmware [simulated seconds per span, default 60]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/playlist_manager.h"
#include "display/z5display.h"
#include "fpga_model.h"
#include "fx_api.h"
#include "fx_card.h"
#include "hw/processor.h"
#include "mains_counter.h"
#include "platform/monitor.h"
#include "sim_board.h"
#include "sim_face.h"
#include "sim_host.h"
#include "sim_kernel.h"
#include "sim_monitor.h"
#include "sim_netstack.h"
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
    std::printf("%-38s %.0f sim s in %.2f wall s (%.2f CPU s, %llu voluntary switches): %.1f sim s per wall s\n", what,
                seconds, s.wall, s.cpu, static_cast<unsigned long long>(s.voluntary_switches), seconds / s.wall);
}

// One frame of two lines, held far longer than any span: the steady cost of
// a sign showing a message, with no reload in the way.
constexpr char kMessageName[] = "BENCH.Z5M";
constexpr char kMessage[] = "<MS><FR ht=\"36000\"><WD>Bench message<BR/>held at 120 Hz</WD></FR></MS>";
// Frames per second of the default configuration.
constexpr double kFrameRate = 120.0;

// Copies the message onto the card image, as a host does with the card in a
// reader before the sign is powered on.
bool put_on_card(const std::string& image, const char* name, const char* text) {
    sim::ImageDisk disk;
    disk.path = image;
    FX_MEDIA media{};
    std::vector<UCHAR> cache(8192);
    if (fx_media_open(&media, const_cast<CHAR*>("SD CARD"), sim::image_disk_driver, &disk, cache.data(),
                      ULONG(cache.size())) != FX_SUCCESS)
        return false;
    FX_FILE f{};
    bool ok = fx_file_create(&media, const_cast<CHAR*>(name)) == FX_SUCCESS &&
              fx_file_open(&media, &f, const_cast<CHAR*>(name), FX_OPEN_FOR_WRITE) == FX_SUCCESS;
    if (ok) {
        ok = fx_file_write(&f, const_cast<char*>(text), ULONG(std::strlen(text))) == FX_SUCCESS;
        ok = fx_file_close(&f) == FX_SUCCESS && ok;
    }
    ok = fx_media_close(&media) == FX_SUCCESS && ok;
    return ok;
}

// A port on 127.0.0.1 that nobody holds now, of the given socket type.
uint16_t free_port(int type) {
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// Lit pixels of the face, leaving out the last two columns (the heartbeat's).
size_t lit_pixels(sim::Board& board) {
    sim::FaceFormat f = board.face().format();
    std::vector<uint8_t> rgb =
        sim::face_rgb(sim::unmap_face(board.frame_memory().data(), board.frame_memory().size(), f), f);
    size_t lit = 0;
    for (int y = 0; y < f.rows; ++y)
        for (int x = 0; x + 2 < f.columns; ++x) {
            size_t at = (size_t(y) * size_t(f.columns) + size_t(x)) * 3;
            if (at + 2 < rgb.size() && (rgb[at] | rgb[at + 1] | rgb[at + 2])) ++lit;
        }
    return lit;
}

// The message is on the face: the display holds it, and it has pixels lit.
bool message_shown(sim::Board& board, std::string* why) {
    const char* shown = g_Display.GetCurrentMessageName();
    size_t lit = lit_pixels(board);
    if (std::strcmp(shown ? shown : "", kMessageName) != 0 || g_Display.GetDisplayState() != CDisplay::kStateHold ||
        lit == 0) {
        *why = std::string("display shows \"") + (shown ? shown : "") + "\" in state " +
               std::to_string(g_Display.GetDisplayState()) + " with " + std::to_string(lit) + " pixels lit";
        return false;
    }
    return true;
}

// The message span: the entry goes into the playlist as PLAYLIST.XML's
// reader puts it at start-up, and the display, finding no message at each
// step, picks it up (once its boot screens are done). 0, or 1 when the
// message is not held on the face at the display's rate.
int message_span(sim::Board& board, double seconds) {
    CPlaylistEntry entry;
    std::snprintf(entry.name, sizeof entry.name, "%s", kMessageName);
    entry.id = 1;
    if (!g_PlaylistManager.AddEntry(reinterpret_cast<unsigned char*>(&entry))) {
        std::fprintf(stderr, "the playlist took no entry\n");
        return 1;
    }
    std::string why;
    bool shown = false;
    for (int s = 0; s < 120 && !(shown = message_shown(board, &why)); ++s) sim::run_for_ns(1'000'000'000ULL);
    if (!shown) {
        std::fprintf(stderr, "the message is not shown: %s\n", why.c_str());
        return 1;
    }
    unsigned frames0 = board.frame_memory().frames();
    Span span = run_simulated(seconds);
    double frames = double(board.frame_memory().frames() - frames0);
    if (!message_shown(board, &why)) {
        std::fprintf(stderr, "the message was not held: %s\n", why.c_str());
        return 1;
    }
    // Short of one frame in ten: the display fell behind its rate.
    if (frames < seconds * kFrameRate * 0.9) {
        std::fprintf(stderr, "only %.0f frames in %.0f sim s\n", frames, seconds);
        return 1;
    }
    report("  with a text message shown", seconds, span);
    std::printf("    %.1f frames per sim s, %.2f voluntary switches and %.1f wall us per frame, %zu pixels lit\n",
                frames / seconds, double(span.voluntary_switches) / frames, span.wall * 1e6 / frames,
                lit_pixels(board));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    // Each figure shows as it is measured, before any failure's text.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
    // The board as signfw brings it up: the mains input the clock checks, a
    // default card in the slot, and the factory configuration's network
    // ports (TCP 3001, UDP 3002) on free host ports rather than their own.
    sim::net::set_port_map({{3001, free_port(SOCK_STREAM)}, {3002, free_port(SOCK_DGRAM)}});
    sim::Board board;
    sim::MainsCounter mains(60);
    sim::image_ensure_default(sim::card_image_path());
    if (!put_on_card(sim::card_image_path(), kMessageName, kMessage)) {
        std::fprintf(stderr, "could not put %s on the card\n", kMessageName);
        return 1;
    }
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
    ppc_mtspr(SPR_TCR, ppc_mfspr(SPR_TCR) | TCR_FIE);

    int rc = message_span(board, seconds);

    sim::kernel_shutdown();
    sim::net::reset();
    sim::fpga::uninstall();
    sim::monitor::power_off();
    sim::monitor::set_console_sink(nullptr);
    std::string rm = "rm -rf " + dir;
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    return rc;
}
