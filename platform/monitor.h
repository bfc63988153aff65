// The boot monitor's services as the firmware calls them (bound by service
// code through monConnect). Every service but the watchdog kicks runs under
// "MicromonitorMutex"; mon_getdcr, mon_setdcr, mon_readnwriteCS3 and
// mon_watchdog2 also work from interrupt context without it.
#pragma once

#include <cstdint>
#include <ctime>

// Binds the service table; 0 on success.
int monConnect();
void monLock();
void monUnlock();

// ---- standard services ----
int mon_putchar(char c);
int mon_getchar();
int mon_gotachar();
int mon_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void mon_restart(int value);
void mon_appexit(int value);
void mon_pioset(int port, unsigned long mask);
void mon_pioclr(int port, unsigned long mask);

// ---- board services ----
// Board clock: broken-down local standard time. 0 on success.
int mon_gettime(struct tm* t);
int mon_settime(struct tm* t);
void mon_enads(int value);
void mon_watchdog();
void mon_watchdog2();
void mon_enawatchdog(int value);
void mon_setdcr(unsigned long dcrn, unsigned long value);
unsigned long mon_getdcr(unsigned long dcrn);
// read != 0: returns the 16-bit chip-select-3 control register; else writes value.
unsigned long mon_readnwriteCS3(int read, unsigned long value);
