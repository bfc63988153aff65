// The restart reason the boot monitor reads at the next start: UART 0's
// scratch byte, which survives the restart.
#pragma once

#include <cstdint>

uint8_t restart_reason();
void set_restart_reason(uint8_t value);
// Asks the monitor to clean flash up at the next restart.
void request_flash_cleanup();
