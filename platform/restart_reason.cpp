/*
 * Keeps the reason in a one-byte register; the clean-up request ORs in its bit, leaving the
 * others.
 */
#include "platform/restart_reason.h"

#include "hw/monitor.h"
#include "hw/regs.h"

uint8_t restart_reason() { return reg_read8(mon::kRestartReasonReg); }
void set_restart_reason(uint8_t value) { reg_write8(mon::kRestartReasonReg, value); }
void request_flash_cleanup() { set_restart_reason(uint8_t(restart_reason() | mon::kReasonCleanFlash)); }
