// The monitor's own use of the two UARTs: the line set-up of its UART
// service, and a console polled on a UART's registers while "idev -d0
// console" has moved it there.
#pragma once

namespace sim::monitor {

// Divisor, 8 data bits, FIFOs on (trigger at one byte), the received-data
// interrupt, and the UART's interrupt-controller source set up and enabled.
void uart_line_setup(int port, long baud, long data_bits);
// The divisor for `baud`; the line settings stay.
void uart_set_baud(int port, long baud);
// Polled console I/O on UART `port`.
void uart_console_put(int port, char c);
bool uart_console_ready(int port);
int uart_console_get(int port);  // waits for a byte

}  // namespace sim::monitor
