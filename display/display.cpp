#include "display/display.h"

#include "platform/monitor.h"

void CDisplay::Heartbeat() { mon_watchdog(); }
