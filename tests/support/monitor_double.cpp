// Monitor services as far as the interrupt code uses them, straight onto
// the simulated registers.
#include "platform/monitor.h"
#include "hw/board.h"
#include "hw/regs.h"
#include "hw/uic.h"
#include "support/test_doubles.h"

namespace doubles {
std::vector<std::string>& trace() {
    static std::vector<std::string> t;
    return t;
}
unsigned msr_reads;
std::function<void()> on_pioclr;
}  // namespace doubles

unsigned long mon_getdcr(unsigned long dcrn) {
    if (dcrn == hw::uic::kMsr) doubles::msr_reads++;
    return dcr_read(uint32_t(dcrn));
}
void mon_setdcr(unsigned long dcrn, unsigned long value) { dcr_write(uint32_t(dcrn), uint32_t(value)); }
unsigned long mon_readnwriteCS3(int read, unsigned long value) {
    if (read) return reg_read16(hw::board::kCs3Control);
    reg_write16(hw::board::kCs3Control, uint16_t(value));
    return 0;
}
void mon_watchdog2() { doubles::trace().push_back("watchdog2"); }
void mon_pioclr(int port, unsigned long mask) {
    if (doubles::on_pioclr) doubles::on_pioclr();
    doubles::trace().push_back("pioclr " + std::to_string(port) + " " + std::to_string(mask));
}
void mon_appexit(int value) { doubles::trace().push_back("appexit " + std::to_string(value)); }
