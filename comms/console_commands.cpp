#include "comms/console_commands.h"

namespace {
monCommand g_table[] = {{nullptr, nullptr, nullptr, 0}};
}

monCommand* FirmwareCommandTable() { return g_table; }
