// The firmware's console commands, registered with the boot monitor.
#pragma once

#include "platform/monitor.h"

// The command table, ending with an all-zero entry.
monCommand* FirmwareCommandTable();
