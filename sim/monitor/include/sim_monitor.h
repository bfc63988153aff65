// The boot-monitor substitute: control for the simulated board and tests.
// Its services are reached by the firmware only through the entry word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "hw/monitor.h"

namespace sim::monitor {

struct Settings {
    uint32_t flash_bytes = 16u * 1024u * 1024u;
    uint32_t volatile_bytes = 2u * 1024u * 1024u;
    uint64_t watchdog_period_ns = 5'000'000'000ull;
    // "stdio" (the terminal), "pty" (a pseudo-terminal), "tcp:PORT"
    // (127.0.0.1) or "none" (tests).
    std::string console = "stdio";
    // The Ethernet address set in the environment (ETHERADD) at power-on;
    // empty: the environment keeps its own, or takes kFactoryEtherAddress
    // when it has none, as a board leaves the factory with one.
    std::string ether_address;
};
// Locally administered, so it clashes with no maker's address.
constexpr const char* kFactoryEtherAddress = "02:53:46:57:00:01";
// Settings from the command line: --flash-bytes, --console, --mac (the
// board also reads --address and --board-temp at power-on).
Settings settings_from_host();

// Powers the monitor on: loads flash, environment and kept state from
// sim::data_dir() (cleaning flash up when the restart reason asks for it) and
// maps the entry word, the restart-reason byte and the board control register.
// Flash files whose header or content fails its checksum are named on the
// console.
void power_on(const Settings& s = Settings{});
void power_off();

enum class End { Running, Restart, AppExit, Watchdog };
// Called when the firmware ends its run. The default (wall mode) stops the
// kernel and the board starts the firmware again or exits. Tests install a
// hook that throws, so the calling service never returns.
using EndHook = std::function<void(End how, int value)>;
void set_end_hook(EndHook hook);
// How the previous run ended and its value (kept in the data folder).
End last_end();
int last_value();
// signfw: after the kernel stopped, re-executes the firmware when the
// firmware ended its run (any End: the monitor always starts the application
// again); returns when the run was stopped from the host.
void restart_if_asked();
// Whether the firmware ended its run (restart_if_asked would run it again).
bool restart_asked();

// A variable of the environment as the firmware reads it (after power_on);
// false when it is not set.
bool environment_value(const std::string& name, std::string* value);

// Why the console's host endpoint could not be opened at power-on ("" when
// it was, or none was asked for).
const std::string& console_error();

// Console for tests: output sink (null: the terminal) and input.
void set_console_sink(std::function<void(char)> sink);
void push_console_input(const std::string& text);

// Board settings.
void set_version(const std::string& text);
void set_address(int address);
void set_temperature(int celsius);
void set_board_time(time_t local_standard_seconds);
uint32_t pio_bits(int port);
struct CanFrame {
    unsigned long id;
    int remote;
    std::vector<uint8_t> data;
};
// The newest frames the transmit service sent, oldest first: at most
// kSentCanFramesKept, so a long run's memory stays bounded; the count of all
// frames sent since power-on tells a test where its own begin.
constexpr size_t kSentCanFramesKept = 4096;
std::vector<CanFrame> sent_can_frames();
uint64_t sent_can_frame_count();
void inject_can_frame(const CanFrame& f);
// FPGA model: accepts an image or not (default: any non-empty image).
void set_fpga_loader(std::function<bool(const std::string& name, const std::vector<uint8_t>& image)> loader);
std::string fpga_loaded_name();

// Tests: the fetch of service `code` answers fn instead (null: the monitor's
// own again). Returns the service the fetch answered until now (null: none).
// Only later fetches see it (monConnect binds the table); power_on and
// power_off drop every override.
mon::Service override_service(int code, mon::Service fn);

// Crash testing of flash writes (see flash_image.h).
void crash_after_flash_writes(long n);

constexpr int kStopRestart = 0x5200;

}  // namespace sim::monitor
