// The images the firmware carries: the FPGA logic files and the boot monitor.
#pragma once

#include <cstdint>

#include "platform/logic_revision.h"

// Stores the carried boot monitor in flash when the running one is older than
// the carried one's build date; non-zero then (the caller restarts). Also
// installs the flash file system's compression routines.
int program_bootloader();
// Programs the FPGA from flash file `name`, first replacing an old carried
// logic file; 1 when the FPGA was programmed.
int get_logic(const char* name);
// Sets gbyZ5Revision to 2.

// Day number of a monitor version text ("Mmm dd yyyy ..."), every month 31
// days; -1 when its month is no English month name.
long monitor_build_day(const char* version);
constexpr long kCarriedMonitorDay = 2844;  // October 10, 2007
