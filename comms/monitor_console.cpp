#include "comms/monitor_console.h"

#include <cstdarg>
#include <cstdio>

#include "comms/monitor_app_layer.h"
#include "diagnostics/records/notifications.h"

namespace {
// The console's shared output state, as the monitor's output function and
// the diagnostics' prints reach it without an object.
struct ConsoleState {
    CMonitorAppLayer* pStack = nullptr;
    bool firstTcpByte = false;
    volatile uint8_t bProcessingCommand = 0;
    char cMonitorData[monitor_console::kMonitorDataBytes]{};
    uint32_t count = 0;
};
ConsoleState& S() {
    static ConsoleState s;
    return s;
}
}  // namespace

namespace monitor_console {
CMonitorAppLayer* Stack() { return S().pStack; }
void SetStack(CMonitorAppLayer* layer) { S().pStack = layer; }
bool FirstTcpByteSeen() { return S().firstTcpByte; }
void NoteFirstTcpByte() { S().firstTcpByte = true; }
bool Processing() { return S().bProcessingCommand != 0; }
void SetProcessing(bool on) { S().bProcessingCommand = on ? 1 : 0; }
void Flush() {
    ConsoleState& s = S();
    if (s.count && s.pStack) s.pStack->Send(s.cMonitorData, s.count);
    s.count = 0;
}
bool TunnelOpen() { return g_DiagDB.DDTcpTunnel(); }
void Reset() {
    S().pStack = nullptr;
    S().firstTcpByte = false;
    S().bProcessingCommand = 0;
    S().count = 0;
    g_DiagDB.SetDDTcpTunnel(false);
}
}  // namespace monitor_console

int tcp_putchar(char c) {
    ConsoleState& s = S();
    s.cMonitorData[s.count++] = c;
    // A full buffer goes out as it is: a long output line is not lost.
    if (c == '\n' || c == '\r' || s.count == sizeof s.cMonitorData) monitor_console::Flush();
    return c;
}

void ip_printf(const char* format, ...) {
    ConsoleState& s = S();
    if (!s.pStack) return;
    // Collected monitor output goes first, so the two never interleave.
    monitor_console::Flush();
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(s.cMonitorData, sizeof s.cMonitorData, format, ap);
    va_end(ap);
    if (n < 0) return;
    uint32_t len = uint32_t(n) < sizeof s.cMonitorData ? uint32_t(n) : uint32_t(sizeof s.cMonitorData - 1);
    s.pStack->Send(s.cMonitorData, len);
}

void ArvaneCommandFinished() { monitor_console::SetProcessing(false); }
