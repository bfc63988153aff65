// The boot monitor's call layer: services bound by code through the entry
// function, each run under "MicromonitorMutex" except the watchdog kicks and
// the four that interrupt handlers call.
#include "platform/monitor.h"

#include <cstdarg>
#include <cstdint>

#include "hw/monitor.h"
#include "hw/regs.h"

// A ThreadX mutex nests for its owner, so a thread that holds it through monLock can still call
// the wrappers below.
TX_MUTEX g_MonitorMutex;

namespace {

// g_services is indexed by the code itself, slots 0 to 82, so a code above this must raise it
// first.
constexpr int kMaxCode = 82;
// Null until monConnect; neither mon_com nor svc checks for that, so monConnect must succeed
// before any service call.
mon::Entry g_entry = nullptr;
mon::Service g_services[kMaxCode + 1];

// A wrapper works only if its code is listed here: monConnect fills these slots and the others
// stay null.
constexpr int kBound[] = {
    mon::kPutchar,
    mon::kGetchar,
    mon::kGotachar,
    mon::kPrintf,
    mon::kRestart,
    mon::kGetenv,
    mon::kSetenv,
    mon::kTfsAdd,
    mon::kTfsUnlink,
    mon::kTfsNext,
    mon::kTfsStat,
    mon::kTfsOpen,
    mon::kTfsIpmod,
    mon::kTfsCtrl,
    mon::kAddCommand,
    mon::kDoCommand,
    mon::kPioSet,
    mon::kPioClr,
    mon::kAppExit,
    mon::kVersion,
    mon::kGetTime,
    mon::kSetTime,
    mon::kComInit,
    mon::kAddress,
    mon::kWatchdog,
    mon::kProgEpld,
    mon::kGetTemp,
    mon::kSetDcr,
    mon::kGetDcr,
    mon::kEnaWatchdog,
    mon::kQnvVersion,
    mon::kEnaDs,
    mon::kReadWriteCS3,
    mon::kCanInit,
    mon::kCanTx,
    mon::kCanRx,
    mon::kTfsChange,
    mon::kGetCS3Ptr,
    mon::kWatchdog2,
    mon::kGetRandom,
    mon::kDeviceSecret,
    // Board services nothing calls; bound all the same, so a monitor that
    // lacks one is refused at start like one that lacks any other.
    52,
    58,
    59,
    66,
    73,
    74,
    75,
    76,
    77,
    78,
    79,
    80,
};

// The cast is unchecked, so the signature each wrapper names has to match the monitor's service
// exactly; the compiler cannot tell.
template <class F>
F svc(int code) {
    return reinterpret_cast<F>(g_services[code]);
}

// Holds the mutex for the scope. In a return statement the service runs and its result is taken
// before the destructor unlocks.
struct Locked {
    Locked() { monLock(); }
    ~Locked() { monUnlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

}  // namespace

// Must run before the wrappers. The word at kEntryWord holds the entry function's bus address;
// through it each listed code is fetched into its own slot. The first refusal ends the search with
// -1 and leaves the rest unfilled, so the wrappers are not to be used after a failure.
int monConnect() {
    uint32_t word = reg_read32(mon::kEntryWord);
    g_entry = reinterpret_cast<mon::Entry>(bus_pointer(word, 1));
    for (int code : kBound) {
        if (g_entry(mon::kFetch, reinterpret_cast<void*>(intptr_t(code)), &g_services[code], nullptr) != 0) return -1;
    }
    return 0;
}

// Errors are ignored on purpose: before the mutex is created (and in
// interrupt context) the kernel refuses without blocking and the call runs.
void monLock() { tx_mutex_get(&g_MonitorMutex, TX_WAIT_FOREVER); }
void monUnlock() { tx_mutex_put(&g_MonitorMutex); }

// Calls the entry function directly with cmd, as monConnect does for kFetch, so no table slot is
// involved. The integers travel as pointer-sized values.
int mon_com(int cmd, mon_output_fn fn, long arg2, long arg3) {
    Locked l;
    return g_entry(cmd, reinterpret_cast<void*>(fn), reinterpret_cast<void*>(arg2), reinterpret_cast<void*>(arg3));
}

int mon_putchar(char c) {
    Locked l;
    return svc<int (*)(char)>(mon::kPutchar)(c);
}
int mon_getchar() {
    Locked l;
    return svc<int (*)()>(mon::kGetchar)();
}
int mon_gotachar() {
    Locked l;
    return svc<int (*)()>(mon::kGotachar)();
}
// The service takes a va_list, so the arguments are gathered here; va_end comes after the call,
// since the service reads them through ap.
int mon_printf(const char* fmt, ...) {
    Locked l;
    va_list ap;
    va_start(ap, fmt);
    int n = svc<int (*)(const char*, va_list)>(mon::kPrintf)(fmt, ap);
    va_end(ap);
    return n;
}
// If the service does not come back, the destructor never runs and the mutex stays taken.
void mon_restart(int value) {
    Locked l;
    svc<void (*)(int)>(mon::kRestart)(value);
}
// power_fail calls this from interrupt context, where the get is refused and the service runs
// unlocked.
void mon_appexit(int value) {
    Locked l;
    svc<void (*)(int)>(mon::kAppExit)(value);
}
void mon_pioset(int port, unsigned long mask) {
    Locked l;
    svc<void (*)(int, unsigned long)>(mon::kPioSet)(port, mask);
}
void mon_pioclr(int port, unsigned long mask) {
    Locked l;
    svc<void (*)(int, unsigned long)>(mon::kPioClr)(port, mask);
}
// The lock covers the lookup, not the caller's later reading of the returned text.
char* mon_getenv(const char* name) {
    Locked l;
    return svc<char* (*)(const char*)>(mon::kGetenv)(name);
}
int mon_setenv(const char* name, const char* text) {
    Locked l;
    return svc<int (*)(const char*, const char*)>(mon::kSetenv)(name, text);
}
int mon_tfsadd(const char* name, const char* info, const char* flags, const unsigned char* data, int size) {
    Locked l;
    return svc<int (*)(const char*, const char*, const char*, const unsigned char*, int)>(mon::kTfsAdd)(
        name, info, flags, data, size);
}
int mon_tfsunlink(const char* name) {
    Locked l;
    return svc<int (*)(const char*)>(mon::kTfsUnlink)(name);
}
// Each step of a walk locks on its own. To keep other threads' locked calls out between steps,
// hold monLock around the whole loop.
tfshdr* mon_tfsnext(tfshdr* previous) {
    Locked l;
    return svc<tfshdr* (*)(tfshdr*)>(mon::kTfsNext)(previous);
}
tfshdr* mon_tfsstat(const char* name) {
    Locked l;
    return svc<tfshdr* (*)(const char*)>(mon::kTfsStat)(name);
}
int mon_tfsopen(const char* name, long max_bytes, unsigned char* buffer) {
    Locked l;
    return svc<int (*)(const char*, long, unsigned char*)>(mon::kTfsOpen)(name, max_bytes, buffer);
}
int mon_tfsipmod(const char* name, const unsigned char* data, int offset, int size) {
    Locked l;
    return svc<int (*)(const char*, const unsigned char*, int, int)>(mon::kTfsIpmod)(name, data, offset, size);
}
long mon_tfsctrl(int code, long arg1, long arg2) {
    Locked l;
    return svc<long (*)(int, long, long)>(mon::kTfsCtrl)(code, arg1, arg2);
}
int mon_addcommand(monCommand* table) {
    Locked l;
    return svc<int (*)(monCommand*)>(mon::kAddCommand)(table);
}
int mon_docommand(const char* line, int verbose) {
    Locked l;
    return svc<int (*)(const char*, int)>(mon::kDoCommand)(line, verbose);
}
const char* mon_version() {
    Locked l;
    return svc<const char* (*)()>(mon::kVersion)();
}

// ---- board services ----
int mon_gettime(struct tm* t) {
    Locked l;
    return svc<int (*)(struct tm*)>(mon::kGetTime)(t);
}
int mon_settime(struct tm* t) {
    Locked l;
    return svc<int (*)(struct tm*)>(mon::kSetTime)(t);
}
int mon_cominit(int port, long baud, long data_bits, long line_flags) {
    Locked l;
    return svc<int (*)(int, long, long, long)>(mon::kComInit)(port, baud, data_bits, line_flags);
}
int mon_address() {
    Locked l;
    return svc<int (*)()>(mon::kAddress)();
}
// The service's second argument is fixed at 0 here, so callers cannot choose it.
int mon_progepld(const char* name) {
    Locked l;
    return svc<int (*)(const char*, int)>(mon::kProgEpld)(name, 0);
}
int mon_gettemp() {
    Locked l;
    return svc<int (*)()>(mon::kGetTemp)();
}
const char* mon_qnvversion() {
    Locked l;
    return svc<const char* (*)()>(mon::kQnvVersion)();
}
void mon_enads(int value) {
    Locked l;
    svc<void (*)(int)>(mon::kEnaDs)(value);
}
void mon_enawatchdog(int value) {
    Locked l;
    svc<void (*)(int)>(mon::kEnaWatchdog)(value);
}
int mon_caninit(int a, int b, int c) {
    Locked l;
    return svc<int (*)(int, int, int)>(mon::kCanInit)(a, b, c);
}
int mon_cantx(unsigned long id, int remote, int length, const unsigned char* data) {
    Locked l;
    return svc<int (*)(unsigned long, int, int, const unsigned char*)>(mon::kCanTx)(id, remote, length, data);
}
// Buffer and length pass through unchecked, so length must not exceed the room at buffer.
int mon_getrandom(unsigned char* buffer, int length) {
    Locked l;
    return svc<int (*)(unsigned char*, int)>(mon::kGetRandom)(buffer, length);
}
int mon_devicesecret(unsigned char* buffer, int length) {
    Locked l;
    return svc<int (*)(unsigned char*, int)>(mon::kDeviceSecret)(buffer, length);
}
int mon_canrx(unsigned long* id, int* remote, int* length, unsigned char* data) {
    Locked l;
    return svc<int (*)(unsigned long*, int*, int*, unsigned char*)>(mon::kCanRx)(id, remote, length, data);
}
int mon_tfschange(int client) {
    Locked l;
    return svc<int (*)(int)>(mon::kTfsChange)(client);
}
unsigned long mon_getCS3ptr() {
    Locked l;
    return svc<unsigned long (*)()>(mon::kGetCS3Ptr)();
}

// Without the mutex: watchdog kicks, and the services interrupt handlers use.
void mon_watchdog() { svc<void (*)()>(mon::kWatchdog)(); }
// The dispatcher kicks this before each Ethernet receive call; a lock would only be refused there.
void mon_watchdog2() { svc<void (*)()>(mon::kWatchdog2)(); }
// external() acknowledges sources through this; without the lock it adds no kernel call to the
// interrupt loop.
void mon_setdcr(unsigned long dcrn, unsigned long value) {
    svc<void (*)(unsigned long, unsigned long)>(mon::kSetDcr)(dcrn, value);
}
unsigned long mon_getdcr(unsigned long dcrn) { return svc<unsigned long (*)(unsigned long)>(mon::kGetDcr)(dcrn); }
// external() passes (1, 0) to fetch the value and (0, value) to store it; changing one bit
// therefore takes two calls.
unsigned long mon_readnwriteCS3(int read, unsigned long value) {
    return svc<unsigned long (*)(int, unsigned long)>(mon::kReadWriteCS3)(read, value);
}
