#include "support/serial_drivers_double.h"

#include "platform/isr_hooks.h"

namespace serial_double {
CZ5SerialDriver* drivers[2];
const CSerialDirection* direction;
}  // namespace serial_double

using serial_double::drivers;

uint32_t serial_driver_base(int d) { return drivers[d] ? drivers[d]->Base() : 0; }
void serial_driver_rx_isr(int d, uint8_t c) {
    if (drivers[d]) drivers[d]->RxIsr(c);
}
void serial_driver_tx_isr(int d) {
    if (drivers[d]) drivers[d]->TxIsr();
}
bool serial_transmitting() { return serial_double::direction && serial_double::direction->AnySending(); }
