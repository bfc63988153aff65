// Prints gamma tables, one line of 256 decimal entries each: for each gamma
// on the command line the computed table, or with "--file PATH" the table
// the firmware loads from that host file put in a simulated board's flash.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diagnostics/drivers/gamma.h"
#include "hw/ebc.h"
#include "hw/regs.h"
#include "platform/monitor.h"
#include "sim_board.h"
#include "sim_host.h"
#include "sim_monitor.h"

namespace {

int LoadFile(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    char dir[] = "/tmp/gamma-probe-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    sim::set_data_dir(dir);
    sim::monitor::Settings s;
    s.console = "none";
    s.flash_bytes = 1u << 20;
    sim::monitor::power_on(s);
    if (monConnect() != 0) return 2;
    sim::Board board;
    dcr_write(hw::ebc::kConfigAddress, hw::ebc::kBank6Config);
    dcr_write(hw::ebc::kConfigData, hw::ebc::kBank6ConfigDisplayLink);
    dcr_write(hw::ebc::kConfigAddress, hw::ebc::kBank6Access);
    dcr_write(hw::ebc::kConfigData, hw::ebc::kBank6AccessDisplayLink);
    if (mon_tfsadd("GAMMA.HEX", nullptr, nullptr, bytes.data(), int(bytes.size())) != 0) return 2;
    int result = CGamma().SendGammaTableFile("GAMMA.HEX", 0);
    const std::vector<uint32_t>& t = board.display_link().gamma_table();
    for (size_t i = 0; i < t.size(); i++) std::printf(i ? " %u" : "%u", unsigned(t[i]));
    std::printf("\nresult %d\n", result);
    sim::monitor::power_off();
    std::string rm = std::string("rm -rf ") + dir;
    return std::system(rm.c_str()) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--file") == 0) return LoadFile(argv[2]);
    for (int a = 1; a < argc; a++) {
        float g = std::strtof(argv[a], nullptr);
        for (unsigned i = 0; i < 256; i++) std::printf(i ? " %u" : "%u", unsigned(CGamma::Entry(i, g)));
        std::printf("\n");
    }
    return 0;
}
