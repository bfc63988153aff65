#include "platform/isr_hooks.h"

#include "hw/uart.h"
#include "support/test_doubles.h"

namespace doubles {
uint32_t serial_bases[2];
std::function<void()> on_sd_card;
uint16_t fit_ticks, fit_divisor;
uint8_t frame_periods;
TX_EVENT_FLAGS_GROUP* display_events;
void reset() {
    trace().clear();
    serial_bases[0] = hw::uart::kUart0Base;
    serial_bases[1] = hw::uart::kUart1Base;
    msr_reads = 0;
    on_pioclr = nullptr;
    on_sd_card = nullptr;
    fit_ticks = 0;
    fit_divisor = 1;
    frame_periods = 0;
    display_events = nullptr;
}
}  // namespace doubles

using doubles::trace;

// d must be 0 or 1. The bases are zero until reset() sets them.
uint32_t serial_driver_base(int d) { return doubles::serial_bases[d]; }
void serial_driver_rx_isr(int d, uint8_t c) { trace().push_back("rx" + std::to_string(d) + " " + char(c)); }
void serial_driver_tx_isr(int d) { trace().push_back("tx" + std::to_string(d)); }
bool serial_transmitting() { return false; }
void clock_interrupt() { trace().push_back("clock"); }
TX_EVENT_FLAGS_GROUP* peripheral_event_flags() {
    trace().push_back("can");
    return nullptr;
}
void console_write_string(const char* s) { trace().push_back(std::string("console ") + s); }
void sd_card_rx_isr(void*) {
    trace().push_back("sd");
    // Runs after "sd" is logged, so whatever the hook causes follows it in the trace.
    if (doubles::on_sd_card) doubles::on_sd_card();
}
void nx_enet_SerrInt() { trace().push_back("SerrInt"); }
void nx_enet_TxInt() { trace().push_back("TxInt"); }
void nx_enet_RxInt() { trace().push_back("RxInt"); }
void nx_enet_txdeInt() { trace().push_back("txdeInt"); }
void nx_enet_rxdeInt() { trace().push_back("rxdeInt"); }
void nx_enet_EmacErr() { trace().push_back("EmacErr"); }
void nx_enet_reset() { trace().push_back("reset"); }
DisplayFitFields display_fit_fields() {
    // Passes the addresses of the globals, so writes through them are visible to the test.
    return {&doubles::fit_ticks, &doubles::fit_divisor, &doubles::frame_periods, doubles::display_events};
}
