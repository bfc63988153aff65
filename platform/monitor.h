// The boot monitor's services as the firmware calls them (bound by service
// code through monConnect). Every service but the watchdog kicks runs under
// "MicromonitorMutex"; mon_getdcr, mon_setdcr, mon_readnwriteCS3 and
// mon_watchdog2 also work from interrupt context without it.
#pragma once

#include <cstdint>
#include <ctime>

#include "hw/monitor.h"
#include "hw/tfs_header.h"
#include "tx_api.h"

// Binds the service table; 0 on success.
int monConnect();
void monLock();
void monUnlock();
// "MicromonitorMutex": created by the application start (no priority
// inheritance); until then the services run without it.
extern TX_MUTEX g_MonitorMutex;

// ---- standard services ----
int mon_putchar(char c);
int mon_getchar();
int mon_gotachar();
int mon_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void mon_restart(int value);
void mon_appexit(int value);
void mon_pioset(int port, unsigned long mask);
void mon_pioclr(int port, unsigned long mask);
char* mon_getenv(const char* name);
// Null text removes the variable.
int mon_setenv(const char* name, const char* text);
// flags: letters of tfs::kFlagLetters. 0 = stored (replacing a file of that
// name); null data with "i" reserves an in-place file reading 0xFF.
int mon_tfsadd(const char* name, const char* info, const char* flags, const unsigned char* data, int size);
int mon_tfsunlink(const char* name);
tfshdr* mon_tfsnext(tfshdr* previous);  // null: the first header
tfshdr* mon_tfsstat(const char* name);
// Whole content, decompressed, into buffer; writes at most max_bytes.
// Bytes written, or a negative status (mon::kTfsTooBig beyond max_bytes).
int mon_tfsopen(const char* name, long max_bytes, unsigned char* buffer);
// offset -1 appends; 0 = done, -9 = no room.
int mon_tfsipmod(const char* name, const unsigned char* data, int offset, int size);
// Function arguments of codes 11 and 23 are passed cast to long.
long mon_tfsctrl(int code, long arg1, long arg2);
// Table ends with an all-zero entry.
int mon_addcommand(monCommand* table);
int mon_docommand(const char* line, int verbose);
const char* mon_version();  // begins with the build date "Mmm dd yyyy"
// cmd 300: redirect console output to fn until called with null.
int mon_com(int cmd, mon_output_fn fn, long arg2, long arg3);

// ---- board services ----
// Board clock: broken-down local standard time. 0 on success.
int mon_gettime(struct tm* t);
int mon_settime(struct tm* t);
int mon_cominit(int port, long baud, long data_bits, long line_flags);
int mon_address();
int mon_progepld(const char* name);
int mon_gettemp();
const char* mon_qnvversion();
int mon_caninit(int a, int b, int c);
int mon_cantx(unsigned long id, int remote, int length, const unsigned char* data);
int mon_canrx(unsigned long* id, int* remote, int* length, unsigned char* data);
int mon_tfschange(int client);
unsigned long mon_getCS3ptr();
void mon_enads(int value);
void mon_watchdog();
void mon_watchdog2();
void mon_enawatchdog(int value);
void mon_setdcr(unsigned long dcrn, unsigned long value);
unsigned long mon_getdcr(unsigned long dcrn);
// read != 0: returns the 16-bit chip-select-3 control register; else writes value.
unsigned long mon_readnwriteCS3(int read, unsigned long value);
// Fills buffer with length bytes from the board's entropy source; 0 on
// success.
int mon_getrandom(unsigned char* buffer, int length);
// The device's secret (mon::kDeviceSecretBytes bytes), made once and kept
// outside the flash file system; 0 on success.
int mon_devicesecret(unsigned char* buffer, int length);
