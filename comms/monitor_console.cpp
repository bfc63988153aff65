#include "comms/monitor_console.h"

#include <cstdarg>
#include <cstdio>

#include "comms/monitor_app_layer.h"
#include "diagnostics/notifications.h"

namespace {
// The console's shared output state, as the monitor's output function and
// the diagnostics' prints reach it without an object.
struct ConsoleState {
    CMonitorAppLayer* stack = nullptr;
    bool firstTcpByte = false;
    volatile uint8_t processing = 0;
    char data[monitor_console::kMonitorDataBytes]{};
    uint32_t count = 0;
};
ConsoleState& S() {
    static ConsoleState s;
    return s;
}
}  // namespace

namespace monitor_console {
CMonitorAppLayer* Stack() { return S().stack; }
void SetStack(CMonitorAppLayer* layer) { S().stack = layer; }
bool FirstTcpByteSeen() { return S().firstTcpByte; }
void NoteFirstTcpByte() { S().firstTcpByte = true; }
bool Processing() { return S().processing != 0; }
void SetProcessing(bool on) { S().processing = on ? 1 : 0; }
void Flush() {
    ConsoleState& s = S();
    if (s.count && s.stack) s.stack->Send(s.data, s.count);
    s.count = 0;
}
bool TunnelOpen() { return g_DiagDB.DDTcpTunnel(); }
void Reset() {
    S().stack = nullptr;
    S().firstTcpByte = false;
    S().processing = 0;
    S().count = 0;
    g_DiagDB.SetDDTcpTunnel(false);
}
}  // namespace monitor_console

int tcp_putchar(char c) {
    ConsoleState& s = S();
    s.data[s.count++] = c;
    // A full buffer goes out as it is: a long output line is not lost.
    if (c == '\n' || c == '\r' || s.count == sizeof s.data) monitor_console::Flush();
    return c;
}

void ip_printf(const char* format, ...) {
    ConsoleState& s = S();
    if (!s.stack) return;
    // Collected monitor output goes first, so the two never interleave.
    monitor_console::Flush();
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(s.data, sizeof s.data, format, ap);
    va_end(ap);
    if (n < 0) return;
    uint32_t len = uint32_t(n) < sizeof s.data ? uint32_t(n) : uint32_t(sizeof s.data - 1);
    s.stack->Send(s.data, len);
}

void ArvaneCommandFinished() { monitor_console::SetProcessing(false); }
