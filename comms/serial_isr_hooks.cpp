// The dispatcher's entries into the two serial drivers of g_Comm, and the
// debug print on the serial console.
#include "comms/comm.h"
#include "comms/monitor_serial_stack.h"
#include "platform/isr_hooks.h"

uint32_t serial_driver_base(int driver) { return g_Comm.Driver(driver).Base(); }
void serial_driver_rx_isr(int driver, uint8_t c) { g_Comm.Driver(driver).RxIsr(c); }
void serial_driver_tx_isr(int driver) { g_Comm.Driver(driver).TxIsr(); }
bool serial_transmitting() { return g_Comm.Direction().AnySending(); }
void console_write_string(const char* s) { CMonitorSerialStack::WriteString(s); }
