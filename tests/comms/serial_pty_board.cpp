// A board whose UART 0 is joined to a pseudo-terminal, served by the UART
// driver at the rate given on the command line, in wall time: every byte
// that arrives goes back plus one. Prints the terminal's path and the
// UART's divisor, then runs until its standard input closes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "comms/z5_serial_driver.h"
#include "platform/monitor.h"
#include "sim_board.h"
#include "sim_host.h"
#include "sim_kernel.h"
#include "sim_monitor.h"
#include "support/serial_drivers_double.h"
#include "tx_api.h"

namespace {

// main builds the monitor, the board and its terminal link, and gives the driver its direction
// object, event group and slot in the double, all before the kernel boots. The serve thread then
// initializes the driver and echoes. g_board, g_pty and g_baud carry main's results into that
// thread, so they must be set before kernel_boot.
CZ5SerialDriver g_driver;
CSerialDirection g_direction;
TX_EVENT_FLAGS_GROUP g_events;
TX_THREAD g_thread;
alignas(8) unsigned char g_stack[8192];
int g_baud = 115200;
sim::Board* g_board;
std::string g_pty;

void serve(ULONG) {
    tx_event_flags_create(&g_events, const_cast<CHAR*>("RX_EVENT_FLAGS"));
    g_driver.Initialize(0, g_baud, 8, 0x1121, 4096);
    std::printf("%s %u\n", g_pty.c_str(), unsigned(g_board->uart0().divisor()));
    std::fflush(stdout);
    for (;;) {
        ULONG got = 0;
        // One flag may stand for several bytes, so the loop below reads until c comes back
        // negative. Without a flag the wait ends after 10 ticks and the ring is read all the same.
        tx_event_flags_get(&g_events, 1, TX_OR_CLEAR, &got, 10);
        int c = -1;
        do {
            g_driver.ReadChar(&c);
            // The cast wraps: 'a' goes back as 'b', and 0xFF as 0x00.
            if (c >= 0) g_driver.WriteChar(uint8_t(c + 1));
        } while (c >= 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_baud = std::atoi(argv[1]);
    char dir[] = "/tmp/signfw-serial-pty-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    sim::set_data_dir(dir);
    sim::monitor::Settings s;
    s.console = "none";
    sim::monitor::power_on(s);
    if (monConnect() != 0) return 1;
    sim::Board board;
    g_board = &board;
    std::string error;
    auto link = sim::join_uart("pty", board.uart0(), &error);
    if (!link) {
        std::fprintf(stderr, "no pseudo-terminal: %s\n", error.c_str());
        return 1;
    }
    g_pty = link->name();
    g_driver.SetDirection(&g_direction, 0);
    g_driver.SetEventFlags(&g_events);
    serial_double::drivers[0] = &g_driver;
    serial_double::direction = &g_direction;
    // read gives 0 at end of input and -1 on an error; either one requests the stop that main
    // waits for.
    std::thread([] {
        char b;
        while (read(0, &b, 1) > 0) {
        }
        sim::request_stop(0);
    }).detach();
    sim::KernelOptions o;
    o.mode = sim::TimeMode::Wall;
    o.low_level_init = _tx_initialize_low_level;
    o.application_define = [](void*) {
        tx_thread_create(&g_thread, const_cast<CHAR*>("serve"), serve, 0, g_stack, sizeof g_stack, 5, 5,
                         TX_NO_TIME_SLICE, TX_AUTO_START);
    };
    sim::kernel_boot(o);
    sim::wait_for_stop();
    sim::kernel_shutdown();
    link.reset();
    sim::monitor::power_off();
    std::string rm = std::string("rm -rf ") + dir;
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
