// The modem on serial port 1, and the console swap of the display's
// serial-port screen.
#include <initializer_list>

#include "comms/comm.h"
#include "comms/interrupt_mask.h"
#include "hw/board.h"
#include "hw/delay.h"
#include "hw/uart.h"
#include "platform/monitor.h"

namespace {

constexpr uint32_t kProbePolls = 200000;
constexpr int kDiscardMax = 300;
constexpr uint32_t kEchoReads = 2000000;
constexpr uint32_t kAnswerReads = 400000;

// The modem line is pulsed with waits counted in watchdog-service calls. A
// call costs about four rounds of the counting loop; the watchdog is kicked
// between slices of the wait so that a long one does not set it off.
constexpr uint32_t kIterationsPerCall = 4;
constexpr uint32_t kCallsPerSlice = 250000;

void WatchdogWait(uint32_t calls) {
    while (calls > 0) {
        uint32_t n = calls < kCallsPerSlice ? calls : kCallsPerSlice;
        spin_delay(n * kIterationsPerCall);
        mon_watchdog();
        calls -= n;
    }
}

void SetModemLine(unsigned long kept, bool on) { mon_readnwriteCS3(0, on ? (kept | hw::board::kCs3ModemLine) : kept); }

}  // namespace

bool CComm::CheckForModem() {
    mon_docommand("idev -d0 console", 0);
    for (int i = 0; i < kDiscardMax && mon_gotachar(); i++) mon_getchar();
    uint32_t polls = 0;
    for (char c : {'A', 'T', '\r'}) {
        mon_putchar(c);
        while (polls < kProbePolls) {
            polls++;
            mon_watchdog();
            if (!mon_gotachar()) continue;
            if (mon_getchar() != static_cast<unsigned char>(c)) {
                mon_putchar('\n');
                mon_docommand("idev -d1 console", 0);
                return false;
            }
            break;
        }
    }
    // The line feed of a probe that ran out goes to the modem's line, as
    // after a wrong echo: the boot console stays as it was.
    bool answered = polls < kProbePolls;
    if (!answered) mon_putchar('\n');
    mon_docommand("idev -d1 console", 0);
    return answered;
}

bool CComm::InitModem(bool reset) {
    CZ5SerialDriver& d = m_drivers[0];
    if (reset) {
        unsigned long kept = mon_readnwriteCS3(1, 0) & 0xFFFF & ~static_cast<unsigned long>(hw::board::kCs3ModemLine);
        SetModemLine(kept, true);
        WatchdogWait(1000);
        SetModemLine(kept, false);
        WatchdogWait(500000);
        SetModemLine(kept, true);
        WatchdogWait(10000000);
    }
    for (const char* p = m_ports.GetModemInitString(); *p; p++) {
        uint8_t sent = uint8_t(*p);
        d.WriteChar(sent);
        bool echoed = false;
        for (uint32_t i = 0; i < kEchoReads && !echoed; i++) {
            int c = -1;
            d.ReadChar(&c);
            echoed = c == sent;
        }
        if (!echoed) return false;
        mon_putchar(char(sent));
    }
    mon_putchar('\n');
    for (uint32_t i = 0; i < kAnswerReads; i++) {
        int c = -1;
        d.ReadChar(&c);
        if (c == '0' || c == 'O') {
            if (!d.GetDCD()) return false;
            m_modemPresent = 1;
            mon_printf("Modem Initialized\n\r");
            m_ports.Entry(0)->type = 3;
            return true;
        }
        mon_watchdog();
    }
    mon_printf("Modem Init Failed\n\r");
    m_ports.Entry(0)->type = 3;
    return false;
}

void CComm::DebugSerialPort(bool restore) {
    if (restore == (m_consoleSwapped == 0)) return;
    {
        CInterruptMask m;
        m_drivers[0].SetBase(restore ? hw::uart::kUart0Base : hw::uart::kUart1Base);
        m_drivers[1].SetBase(restore ? hw::uart::kUart1Base : hw::uart::kUart0Base);
    }
    mon_docommand(restore ? "idev -d1 console" : "idev -d0 console", 0);
    m_consoleSwapped = restore ? 0 : 1;
}
