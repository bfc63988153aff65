// What the network set-up's tests need beside the document globals (which
// hold byte pool 0): the FPGA revision and the console string writer, captured.
#include <string>
#include <vector>

#include "platform/isr_hooks.h"
#include "tx_api.h"

uint8_t gbyZ5Revision = 2;

std::vector<std::string>& net_console_lines() {
    static std::vector<std::string> lines;
    return lines;
}
void console_write_string(const char* s) { net_console_lines().push_back(s); }
