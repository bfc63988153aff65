// The manager's start-up, the port set-up and the "Comm Tasks" loop. The
// port set-up rewrites CONFIG.XML through the command outlets, which the
// image fills (see docs/architecture.md).
#include <cstdio>
#include <cstdlib>

#include "comms/comm.h"
#include "comms/command_outlets.h"
#include "diagnostics/records/notifications.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "platform/monitor.h"
#include "xml/log_manager.h"

namespace {

constexpr unsigned char kLogComm = 11;
constexpr int kWatchdogOn = 255;

bool BaudAccepted(uint32_t baud) {
    static constexpr uint32_t kRates[] = {1200, 2400, 4800, 9600, 19200, 28800, 38400, 57600, 115200};
    for (uint32_t r : kRates)
        if (baud == r) return true;
    return false;
}

void Log(const char* text) { g_Log.AddEntry(kLogComm, const_cast<char*>(text)); }

const char* ProtocolName(uint8_t protocol) {
    static constexpr const char* kNames[] = {"?", "Plr", "RTD", "LVM", "DQ", "DEBUG", "DD"};
    return protocol < sizeof kNames / sizeof kNames[0] ? kNames[protocol] : "?";
}

}  // namespace

int CComm::Initialize() {
    // A second call finds its objects made in this kernel and keeps them.
    UINT st = tx_event_flags_create(&m_rxEvents, const_cast<CHAR*>("RX_EVENT_FLAGS"));
    if (st != TX_SUCCESS && !(m_made && st == TX_GROUP_ERROR)) {
        Log("tx_event_flags_create COMM ERROR");
        return 0;
    }
    for (CZ5SerialDriver& d : m_drivers) d.SetEventFlags(&m_rxEvents);
    if (!m_stack) m_stack = std::malloc(kStackSize);
    st = m_stack ? tx_thread_create(&m_thread, const_cast<CHAR*>("Comm Tasks"), CommThreadProc,
                                    ULONG(reinterpret_cast<uintptr_t>(this)), m_stack, kStackSize, kPriority, kPriority,
                                    TX_NO_TIME_SLICE, TX_DONT_START)
                 : TX_PTR_ERROR;
    if (st != TX_SUCCESS && !(m_made && st == TX_THREAD_ERROR)) {
        Log("tx_thread_create COMM ERROR");
        return 0;
    }
    m_made = true;
    uint8_t address = g_Peripheral.Address().GetAddress();
    if ((address == 0 || address == 1) && CheckForModem()) m_modemPresent = 1;
    return 1;
}

void CComm::ResumeCommTasks() {
    if (m_made) tx_thread_resume(&m_thread);
}

void CComm::CommThreadProc(ULONG self) {
    CComm* c = reinterpret_cast<CComm*>(uintptr_t(self));
    c->InitPorts();
    for (;;) c->ServiceOnce(c->WaitTicks());
}

ULONG CComm::WaitTicks() {
    CPlrApplicationLayer& app = m_commandSerial.App();
    if (!app.Holding()) return kWakeTicks;
    const ULONG left = app.HeldFor(tx_time_get());
    return left < kWakeTicks ? left : kWakeTicks;
}

void CComm::ServiceOnce(ULONG wait) {
    if (m_modemPresent && !m_drivers[0].GetDCD() && m_address != 0) InitModem(true);
    ULONG got = 0;
    tx_event_flags_get(&m_rxEvents, kRxEvent, TX_OR_CLEAR, &got, wait);
    // While the console's tunnel is open, driver 2's bytes are the tunnel's:
    // the stack serving serial port 2 (diagnostics 1, real-time data 2 in the
    // polling order) is left alone. A console on serial port 2 keeps it: it
    // is the way to type "quit" there.
    int skip = -1;
    if (g_DiagDB.DDTcpTunnel()) {
        SerialService two = m_service[1];
        skip = two == SerialService::kDiagnostics ? 1 : two == SerialService::kRealTimeData ? 2 : -1;
    }
    for (int i = 0; i < 4; i++)
        if (CProtocolStack* s = m_serialStacks[i]; s && i != skip)
            while (s->Poll()) {
            }
}

bool CComm::NetworkUp() { return m_networkStart && m_networkStart() != 0; }

void CComm::Attach(int port, SerialService service, CZ5SerialDriver& driver) {
    // The other protocols' stacks take their driver here as they arrive.
    if (service == SerialService::kCommand) m_commandSerial.ConfigureDriver(&driver);
    if (service == SerialService::kConsole) m_monitorSerial.ConfigureDriver(&driver);
    if (service == SerialService::kRealTimeData)
        m_ertdSerial.ConfigureDriver(&driver, g_Peripheral.Address().GetRTDAddress());
    // Its thread and timer are made once, whatever later set-ups find.
    if (service == SerialService::kDiagnostics && m_ddStack && !m_serialStacks[1]) {
        m_ddStack->ConfigureDriver(&driver);
        m_serialStacks[1] = m_ddStack;
    }
    m_service[port == 2 ? 1 : 0] = service;
}

bool CComm::TakeDiagnosticsPort() {
    if (m_ddPortTaken) {
        Log("DD PROTOCOL ON A SECOND SERIAL PORT: SKIPPED");
        return false;
    }
    m_ddPortTaken = true;
    return true;
}

void CComm::InitPorts() {
    mon_enawatchdog(0);
    m_ddPortTaken = false;
    m_address = g_Peripheral.Address().GetAddress();
    bool net = NetworkUp();
    if (m_address == 0) m_ports.Entry(0)->protocol = 5;
    if (m_address == 255) {
        // The board's way back in when the password is lost.
        g_Enet.SetAuthentication(false);
        Log("ADDRESS 255: AUTHENTICATION OFF");
        ResolveCommandOutlets(nullptr)->WriteConfigFile();
    }
    uint8_t field[40];
    if (CPlrApplicationLayer::PasswordField(g_Enet.authPassword, field)) Log("PASSWORD CUT TO 20 CHARACTERS");
    if (g_Enet.GetAuthentication() && !g_Enet.authPassword[0]) Log("AUTHENTICATION ON WITH AN EMPTY PASSWORD");
    for (int i = 0; CCommEntry* e = m_ports.Entry(i); i++) {
        if (e->type == 1 || e->type == 3)
            SetUpSerial(*e, m_address);
        else if (e->type == 2 && net)
            SetUpTcp(*e, m_address);
        // UDP carries only the real-time-data protocol.
        else if (e->type == 4 && net && e->protocol == 2)
            m_ertdUdp.ConfigureDriver(e->num, g_Peripheral.Address().GetRTDAddress());
    }
    mon_enawatchdog(kWatchdogOn);
}

void CComm::SetUpTcp(const CCommEntry& e, uint8_t address) {
    // Other protocols' TCP stacks attach here as they arrive.
    if (e.protocol == 5) {
        m_monitorTcp.ConfigureDriver(e.num);
        return;
    }
    if (e.protocol == 2) {
        m_ertdTcp.ConfigureDriver(e.num, g_Peripheral.Address().GetRTDAddress());
        return;
    }
    if (e.protocol != 1) return;
    m_commandTcp.Link().Configure(address, false, g_Enet.GetAuthentication());
    m_commandTcp.ConfigureDriver(e.num);
}

void CComm::SetUpSerial(CCommEntry& e, uint8_t address) {
    // A refused rate becomes the port's default; 1 only marks it on the way.
    if (!BaudAccepted(e.baud)) e.baud = 1;
    auto rate = [&e](uint32_t fallback) {
        if (e.baud == 1) e.baud = fallback;
        return int(e.baud);
    };
    if (e.num == 1) {
        CZ5SerialDriver& d = m_drivers[0];
        switch (e.protocol) {
            case 3: rate(9600); return;
            case 4: rate(CCommPorts::kSerial1Baud); return;
            case 5:
                d.Initialize(0, rate(CCommPorts::kSerial1Baud), kDataBits, kLineFlags, kRingSize);
                if (!m_modemPresent) {
                    Attach(1, SerialService::kConsole, d);
                    mon_docommand("idev -d0 console", 0);
                }
                return;
            case 6:
                if (!TakeDiagnosticsPort()) return;
                d.Initialize(0, rate(CCommPorts::kSerial1Baud), kDataBits, kLineFlags, kRingSize);
                Attach(1, SerialService::kDiagnostics, d);
                return;
            default:
                m_commandSerial.Link().Configure(address, false, g_Enet.GetAuthentication());
                d.Initialize(0, rate(CCommPorts::kSerial1Baud), kDataBits, kLineFlags, kRingSize);
                if (address == 1 && m_modemPresent) {
                    m_modemPresent = 0;
                    InitModem(true);
                }
                Attach(1, SerialService::kCommand, d);
                return;
        }
    }
    if (e.num == 2) {
        CZ5SerialDriver& d = m_drivers[1];
        if (e.protocol == 5 && m_ports.Entry(0)->protocol != 5) {
            d.Initialize(1, int(CCommPorts::kSerial2Baud), kDataBits, kLineFlags, kRingSize);
            rate(CCommPorts::kSerial2Baud);
            Attach(2, SerialService::kConsole, d);
            mon_docommand("idev -d1 console", 0);
        } else if (e.protocol == 6) {
            if (!TakeDiagnosticsPort()) return;
            d.Initialize(1, rate(CCommPorts::kSerial2Baud), kDataBits, kLineFlags, kRingSize);
            Attach(2, SerialService::kDiagnostics, d);
        } else {
            // Port 2 has no command stack: any other protocol named for it
            // (Plr, say) gets the real-time-data protocol, which the log says.
            if (e.protocol != 2) {
                char text[48];
                std::snprintf(text, sizeof text, "SERIAL PORT 2 ENTRY %s: SERVES RTD", ProtocolName(e.protocol));
                Log(text);
            }
            d.Initialize(1, rate(CCommPorts::kSerial2Baud), kDataBits, kLineFlags, kRingSize);
            Attach(2, SerialService::kRealTimeData, d);
        }
        return;
    }
    e.type = 0;
}
