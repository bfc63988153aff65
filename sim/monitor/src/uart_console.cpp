#include "uart_console.h"

#include "hw/regs.h"
#include "hw/uart.h"
#include "hw/uic.h"
#include "sim_bus.h"

namespace sim::monitor {

namespace {

namespace uart = hw::uart;
// A transmitter that never empties does not hang the console for good.
constexpr int kPutPolls = 100000;

uint32_t base(int port) { return port ? uart::kUart1Base : uart::kUart0Base; }

}  // namespace

void uart_set_baud(int port, long baud) {
    uint32_t b = base(port);
    if (!sim::bus_claimed(b)) return;  // a monitor tested without the board
    long div = baud > 0 ? long(uart::kClockHz / 16) / baud : 0xFFFF;
    if (div < 1) div = 1;
    if (div > 0xFFFF) div = 0xFFFF;
    uint8_t lcr = uint8_t(reg_read8(b + uart::kLcr) & ~uart::kLcrDlab);
    reg_write8(b + uart::kLcr, uint8_t(lcr | uart::kLcrDlab));
    reg_write8(b + uart::kDll, uint8_t(div & 0xFF));
    reg_write8(b + uart::kDlm, uint8_t(div >> 8));
    reg_write8(b + uart::kLcr, lcr);
}

void uart_line_setup(int port, long baud, long data_bits) {
    uint32_t b = base(port);
    if (!sim::bus_claimed(b)) return;  // a monitor tested without the board
    long bits = data_bits >= 5 && data_bits <= 8 ? data_bits - 5 : 3;
    reg_write8(b + uart::kLcr, uint8_t(bits));  // one stop bit, no parity
    uart_set_baud(port, baud);
    // FIFOs on and emptied; the receive interrupt at eight characters (or a
    // time-out), so a stream costs one interrupt per eight bytes, not each.
    reg_write8(b + uart::kFcr, 0x87);
    reg_write8(b + uart::kIer, uint8_t((reg_read8(b + uart::kIer) & uart::kIerThre) | 0x01));
    uint32_t bit = port ? hw::uic::kUart1 : hw::uic::kUart0;
    dcr_write(hw::uic::kPr, dcr_read(hw::uic::kPr) | bit);   // active high
    dcr_write(hw::uic::kTr, dcr_read(hw::uic::kTr) & ~bit);  // level
    dcr_write(hw::uic::kSr, bit);
    dcr_write(hw::uic::kEr, dcr_read(hw::uic::kEr) | bit);
}

void uart_console_put(int port, char c) {
    uint32_t b = base(port);
    for (int i = 0; i < kPutPolls && !(reg_read8(b + uart::kLsr) & uart::kLsrThre); i++) {
    }
    reg_write8(b + uart::kThr, uint8_t(c));
}

bool uart_console_ready(int port) { return (reg_read8(base(port) + uart::kLsr) & uart::kLsrDr) != 0; }

int uart_console_get(int port) {
    while (!uart_console_ready(port)) {
    }
    return reg_read8(base(port) + uart::kRbr);
}

}  // namespace sim::monitor
