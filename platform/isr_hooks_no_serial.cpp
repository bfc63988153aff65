// The serial entries of an image without the communication manager (the
// card's tests and benchmark): no driver owns either UART.
#include "platform/isr_hooks.h"

uint32_t serial_driver_base(int) { return 0; }
void serial_driver_rx_isr(int, uint8_t) {}
void serial_driver_tx_isr(int) {}
bool serial_transmitting() { return false; }
