/*
 * Passes on the table from MonitorCommandTable() unchanged, keeping its terminating entry.
 */
#include "comms/console_commands.h"

#include "comms/monitor_commands.h"

monCommand* FirmwareCommandTable() { return MonitorCommandTable(); }
