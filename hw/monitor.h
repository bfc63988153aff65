// The boot monitor's interface: the entry function, its service codes and
// statuses, and the types its services take, shared by the firmware's call
// layer and the monitor.
#pragma once

#include <cstdint>

#include "hw/uart.h"

namespace mon {

// The word holding the entry function's address.
constexpr uint32_t kEntryWord = 0xFFFFFFF4;
// Restart-reason byte: UART 0's scratch register, kept by the monitor.
constexpr uint32_t kRestartReasonReg = hw::uart::kUart0Base + hw::uart::kScr;
constexpr uint8_t kReasonCleanFlash = 0x01;

using Service = void (*)();
// entry(kFetch, code, Service* out, 0): 0 when the service exists.
// entry(kRedirect, output function or null, 0, 0): console output redirect.
using Entry = int (*)(int cmd, void* arg1, void* arg2, void* arg3);
constexpr int kFetch = 0;
constexpr int kRedirect = 300;

enum Code : int {
    kPutchar = 1,
    kGetchar = 2,
    kGotachar = 3,
    kPrintf = 5,
    kRestart = 8,
    kGetenv = 9,
    kSetenv = 10,
    kTfsAdd = 12,
    kTfsUnlink = 13,
    kTfsNext = 15,
    kTfsStat = 16,
    kTfsOpen = 19,
    kTfsIpmod = 23,
    kTfsCtrl = 24,
    kAddCommand = 25,
    kDoCommand = 26,
    kPioSet = 31,
    kPioClr = 32,
    kAppExit = 35,
    kVersion = 49,
    kGetTime = 50,
    kSetTime = 51,
    kComInit = 53,
    kAddress = 54,
    kWatchdog = 55,
    kProgEpld = 56,
    kGetTemp = 57,
    kSetDcr = 60,
    kGetDcr = 61,
    kEnaWatchdog = 62,
    kQnvVersion = 63,
    kEnaDs = 64,
    kReadWriteCS3 = 65,
    kCanInit = 67,
    kCanTx = 68,
    kCanRx = 69,
    kTfsChange = 70,
    kGetCS3Ptr = 71,
    kWatchdog2 = 72,
    // Board services of the key store: entropy from the board's source, and
    // the secret that the device keeps outside the flash file system.
    kGetRandom = 81,
    kDeviceSecret = 82,
};
// Bytes of the device secret.
constexpr int kDeviceSecretBytes = 32;

// Flash file status values.
constexpr int kTfsOk = 0;
constexpr int kTfsNoFile = -1;
constexpr int kTfsBadArg = -2;
constexpr int kTfsNameTooLong = -3;
constexpr int kTfsFlashFull = -4;
constexpr int kTfsTooBig = -5;     // open: unpacked content exceeds the caller's limit
constexpr int kTfsPackError = -6;  // no or failing compression routine
constexpr int kTfsNotInPlace = -7;
constexpr int kTfsDamaged = -8;  // header or content does not match its checksum
constexpr int kTfsNoRoom = -9;   // in-place file full

// mon_tfsctrl codes.
constexpr int kCtrlUsed = 2, kCtrlDead = 3, kCtrlFree = 10, kCtrlTime = 11, kCtrlFill = 20, kCtrlVolFree = 21,
              kCtrlVolCount = 22, kCtrlPack = 23;

}  // namespace mon

// Routines the firmware installs (mon_tfsctrl 11 and 23).
using tfs_time_fn = unsigned long (*)();
using tfs_time_format_fn = char* (*)(unsigned long time, char* buffer, int size);
// Output bytes this call produced; called repeatedly for one stream.
using tfs_compress_fn = int (*)(const unsigned char* in, int in_len, unsigned char* out, int last);
using tfs_decompress_fn = int (*)(const unsigned char* in, int in_len, unsigned char* out);

// A console command; a table of them ends with an all-zero entry.
struct monCommand {
    const char* name;
    int (*func)(int argc, char* argv[]);
    const char** helptxt;
    long flags;
};
using mon_output_fn = int (*)(char c);
