/*
 * Gives a connection a line editor for the monitor and, on TCP, a tunnel to a serial port.
 * ProcessData hands each byte to Edit or, while the tunnel is open, to Tunnel, which relays it and
 * the answer. A line end makes EndOfLine run the line, wait for its output, file it in the history
 * and prompt again. Editing, recall and running share one line buffer, which must stay zero after
 * its text because the monitor gets no length. TCP output is redirected only around a command.
 */
#include "comms/monitor_app_layer.h"

#include <cstring>

#include "comms/comm.h"
#include "comms/monitor_console.h"
#include "platform/monitor.h"

namespace {
constexpr char kPrompt[] = "Z6>";
constexpr char kNewLine[] = "\n\r";
// CR LF, 44 blanks, CR and the prompt: wipes the echoed escape sequence.
constexpr char kRecallClear[] = "\r\n                                            \rZ6>";
// CR LF is 2, the blanks 44, CR 1 and the prompt 3, which makes 50 without the terminator.
static_assert(sizeof kRecallClear - 1 == 50);
constexpr char kBackspace[] = "\b \b";
constexpr uint8_t kEsc = 27;
constexpr int kRedirect = 300;
}  // namespace

void CMonitorAppLayer::Send(const char* data, uint32_t length) {
    if (m_pLower && length) m_pLower->SendData(reinterpret_cast<uint8_t*>(const_cast<char*>(data)), length);
}
void CMonitorAppLayer::WriteString(const char* text) { Send(text, uint32_t(std::strlen(text))); }
void CMonitorAppLayer::WriteChar(char c) { Send(&c, 1); }

// A driver or event group set on this object takes the place of the one in g_Comm.
CSerialDriver* CMonitorAppLayer::TunnelDriver() { return m_tunnelDriver ? m_tunnelDriver : &g_Comm.Driver(1); }
TX_EVENT_FLAGS_GROUP* CMonitorAppLayer::TunnelEvents() { return m_tunnelEvents ? m_tunnelEvents : g_Comm.RxEvents(); }

void CMonitorAppLayer::ClearLine() {
    std::memset(m_line, 0, sizeof m_line);
    m_length = 0;
}

int CMonitorAppLayer::ProcessData(uint8_t* data, uint32_t length) {
    if (m_tcp && !monitor_console::FirstTcpByteSeen()) {
        monitor_console::NoteFirstTcpByte();
        monitor_console::SetStack(this);
        WriteString(kPrompt);
    }
    for (uint32_t i = 0; i < length; i++) {
        // Tested for every byte, since a command run by an earlier byte may have opened the
        // tunnel.
        if (m_tcp && monitor_console::TunnelOpen()) {
            // After quit the rest of the buffer is dropped, so an LF that came with the CR is not
            // taken as a line.
            if (!Tunnel(data[i])) break;
        } else {
            Edit(data[i]);
        }
    }
    return 0;
}

void CMonitorAppLayer::Edit(uint8_t c) {
    if (Escape(c)) return;
    if (c == '\r' || c == '\n') {
        EndOfLine();
        return;
    }
    if (c == 8) {
        // On an empty line nothing is sent, which keeps the prompt from being rubbed out.
        if (m_length) {
            m_line[--m_length] = 0;
            WriteString(kBackspace);
        }
        return;
    }
    // A full line drops the byte without an echo, so the screen still shows what will run.
    if (m_length >= kLineMax) return;
    m_line[m_length++] = char(c);
    WriteChar(char(c));
}

void CMonitorAppLayer::EndOfLine() {
    WriteString(kNewLine);
    if (m_tcp) mon_com(kRedirect, tcp_putchar, 0, 0);
    mon_docommand(m_line, 0);
    tx_thread_sleep(monitor_console::kSettleTicks);
    // The wait is bounded; a command still processing at its end has the flag cleared below.
    for (int i = 0; i < monitor_console::kWaitChecks && monitor_console::Processing(); i++)
        tx_thread_sleep(monitor_console::kWaitTicks);
    monitor_console::SetProcessing(false);
    if (m_tcp) {
        mon_com(kRedirect, nullptr, 0, 0);
        // Output without a line end would otherwise wait for the next command.
        monitor_console::Flush();
    }
    // The line must be filed before ClearLine wipes it. The recall position then returns to the
    // newest entry.
    CopyPreviousCommand(m_line, int(m_length));
    ClearLine();
    m_recall = 0;
    WriteString(kPrompt);
    // The command just run may have opened the tunnel; a CR goes to the far device at once, before
    // the user types anything.
    if (m_tcp && monitor_console::TunnelOpen()) TunnelDriver()->WriteChar('\r');
}

// A sequence's bytes are held back until it ends: cursor-up (ESC [ A) is
// then echoed and recalls a line; any other (the other arrows, Home, the
// function keys) is dropped, since this editor has no cursor to move and the
// bytes would otherwise become part of the command. A control byte cuts a
// sequence short and is edited as itself.
bool CMonitorAppLayer::Escape(uint8_t c) {
    // An ESC starts a new sequence even in the middle of another.
    if (c == kEsc) {
        m_escape = Esc::Start;
        return true;
    }
    if (m_escape == Esc::None) return false;
    if (c < 0x20 || c == 0x7f) {
        m_escape = Esc::None;
        return false;
    }
    switch (m_escape) {
        case Esc::Start: m_escape = c == '[' ? Esc::Csi : c == 'O' ? Esc::Ss3 : Esc::None; return true;
        case Esc::Csi:
        case Esc::CsiParams:
            if (c >= 0x40 && c <= 0x7e) {
                // Read before the state is reset. In ESC [ 1 ; 5 A the digits have moved the state
                // to CsiParams, so its final A is dropped and not taken as cursor-up.
                bool up = c == 'A' && m_escape == Esc::Csi;
                m_escape = Esc::None;
                if (up) {
                    WriteString("\x1b[A");
                    Recall();
                    WriteString(kRecallClear);
                    Send(m_line, m_length);
                }
            } else {
                m_escape = Esc::CsiParams;
            }
            return true;
        default: m_escape = Esc::None; return true;
    }
}

void CMonitorAppLayer::Recall() {
    const Entry& e = m_history[m_recall];
    ClearLine();
    m_length = e.length < kLineMax ? e.length : kLineMax;
    std::memcpy(m_line, e.text, m_length);
    // Each further cursor-up goes one entry older and wraps from the oldest to the newest.
    m_recall = (m_recall + 1) % kHistory;
}

void CMonitorAppLayer::CopyPreviousCommand(const char* line, int length) {
    if (length <= 0) return;
    uint32_t n = uint32_t(length) < kLineMax ? uint32_t(length) : kLineMax;
    // Only the newest entry is compared: A, A is kept once, but A, B, A three times.
    if (m_history[0].length == n && std::memcmp(m_history[0].text, line, n) == 0) return;
    for (int i = kHistory - 1; i > 0; i--) m_history[i] = m_history[i - 1];
    std::memset(m_history[0].text, 0, kLineChars);
    std::memcpy(m_history[0].text, line, n);
    m_history[0].length = n;
}

bool CMonitorAppLayer::Tunnel(uint8_t c) {
    if (c != '\r' && c != '\n') {
        // Keeps the last four characters in lower case, so QUIT works too. They have already gone
        // to the far device when the line end is tested; only that line end is held back.
        std::memmove(m_lastFour, m_lastFour + 1, 3);
        m_lastFour[3] = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else if (std::memcmp(m_lastFour, "quit", 4) == 0) {
        mon_docommand("quit", 0);
        mon_com(kRedirect, nullptr, 0, 0);
        monitor_console::Flush();
        ClearLine();
        // Otherwise the first line end in a later tunnel would match the old quit.
        std::memset(m_lastFour, 0, sizeof m_lastFour);
        WriteString(kNewLine);
        WriteString(kPrompt);
        return false;
    }
    CSerialDriver* d = TunnelDriver();
    d->WriteChar(c);
    char buffer[kRelayBytes];
    uint32_t n = 0;
    bool any = false;
    ULONG got = 0;
    // Each receive event is cleared as it is taken and the driver read until empty; the loop ends
    // when a wait passes without a new event.
    while (tx_event_flags_get(TunnelEvents(), CComm::kRxEvent, TX_OR_CLEAR, &got, kRelayWait) == TX_SUCCESS) {
        int b = -1;
        for (;;) {
            int more = d->ReadChar(&b);
            if (b < 0) break;
            any = true;
            buffer[n++] = char(b);
            if (n == sizeof buffer) {
                Send(buffer, n);
                n = 0;
            }
            if (!more) break;
        }
    }
    if (n) Send(buffer, n);
    // With no answer from the far device, the character comes back with a '*' to show that it was
    // sent.
    if (!any) {
        const char echo[2] = {char(c), '*'};
        Send(echo, 2);
    }
    return true;
}
