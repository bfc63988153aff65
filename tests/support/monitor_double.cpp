// Monitor services as far as the interrupt code uses them, straight onto
// the simulated registers, answered through the simulated monitor's table.
#include "hw/board.h"
#include "hw/regs.h"
#include "hw/uic.h"
#include "support/monitor_environment.h"
#include "support/test_doubles.h"

namespace doubles {
std::vector<std::string>& trace() {
    static std::vector<std::string> t;
    return t;
}
unsigned msr_reads;
std::function<void()> on_pioclr;
}  // namespace doubles

namespace {

// The services the interrupt code calls, with the signatures the call layer
// casts them to.
unsigned long get_dcr(unsigned long dcrn) {
    if (dcrn == hw::uic::kMsr) doubles::msr_reads++;
    return dcr_read(uint32_t(dcrn));
}
void set_dcr(unsigned long dcrn, unsigned long value) { dcr_write(uint32_t(dcrn), uint32_t(value)); }
unsigned long read_write_cs3(int read, unsigned long value) {
    if (read) return reg_read16(hw::board::kCs3Control);
    reg_write16(hw::board::kCs3Control, uint16_t(value));
    return 0;
}
void watchdog2() { doubles::trace().push_back("watchdog2"); }
void pio_clr(int port, unsigned long mask) {
    if (doubles::on_pioclr) doubles::on_pioclr();
    doubles::trace().push_back("pioclr " + std::to_string(port) + " " + std::to_string(mask));
}
void app_exit(int value) { doubles::trace().push_back("appexit " + std::to_string(value)); }

using montest::service;
[[maybe_unused]] const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new montest::MonitorEnvironment({
        {mon::kGetDcr, service(get_dcr)},
        {mon::kSetDcr, service(set_dcr)},
        {mon::kReadWriteCS3, service(read_write_cs3)},
        {mon::kWatchdog2, service(watchdog2)},
        {mon::kPioClr, service(pio_clr)},
        {mon::kAppExit, service(app_exit)},
    }));

}  // namespace
