// The console's program-wide state: the TCP output redirection, the debug
// print into the TCP console, the flag a later-answered command holds the
// prompt with, and the DD tunnel switch.
#pragma once

#include <cstdint>

class CMonitorAppLayer;

// The boot monitor's output function while a TCP command runs; returns c.
int tcp_putchar(char c);
// At most kMonitorDataBytes formatted into the TCP console; nothing until a
// TCP console has seen its first byte.
void ip_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ArvaneCommandFinished();

namespace monitor_console {
constexpr uint32_t kMonitorDataBytes = 400;
// A command answered later: the console checks this many times, this far apart.
constexpr int kWaitChecks = 50;
constexpr unsigned long kWaitTicks = 10;
constexpr unsigned long kSettleTicks = 5;

// The console layer TCP output goes to (null until one saw a byte).
CMonitorAppLayer* Stack();
void SetStack(CMonitorAppLayer* layer);
bool FirstTcpByteSeen();
void NoteFirstTcpByte();
bool Processing();
void SetProcessing(bool on);
// Sends what tcp_putchar collected and has not yet sent.
void Flush();
// The tunnel to serial port 2, held by the display health.
bool TunnelOpen();
// Back to power-on (tests).
void Reset();
}  // namespace monitor_console
