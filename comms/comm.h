// The communication manager: the two serial drivers, the table of
// configured ports, the "Comm Tasks" thread that sets the ports up and polls
// the serial stacks, and the modem on serial port 1.
#pragma once

#include <cstdint>

#include "comms/comm_ports.h"
#include "comms/driver_stack.h"
#include "comms/ertd_stacks.h"
#include "comms/monitor_serial_stack.h"
#include "comms/monitor_tcp_stack.h"
#include "comms/plr_serial_stack.h"
#include "comms/plr_tcp_stack.h"
#include "comms/protocol.h"
#include "comms/serial_direction.h"
#include "comms/z5_serial_driver.h"
#include "tx_api.h"

// What a serial port serves once the ports are set up.
enum class SerialService : uint8_t { kNone, kCommand, kRealTimeData, kConsole, kDiagnostics };

class CComm {
public:
    static constexpr int kMaxEntries = CCommPorts::kMaxEntries;
    static constexpr int kModemInitMax = CCommPorts::kModemInitMax;
    static constexpr int kRingSize = 65535;
    static constexpr int kDataBits = 8;
    static constexpr int kLineFlags = 0x1121;
    static constexpr ULONG kStackSize = 10000;
    static constexpr UINT kPriority = 10;
    static constexpr ULONG kWakeTicks = 1000;
    static constexpr ULONG kRxEvent = 1;

    CComm();
    // After the kernel has stopped (tests, the end of the program).
    virtual ~CComm();
    CComm(const CComm&) = delete;
    CComm& operator=(const CComm&) = delete;

    // The port table, as CONFIG.XML fills it and the writer reads it back.
    bool AddEntry(const CCommEntry* entry) { return m_ports.AddEntry(entry); }
    const CCommEntry* GetEntry(int index) const { return m_ports.GetEntry(index); }
    void SetModemInitString(const char* text) { m_ports.SetModemInitString(text); }
    const char* GetModemInitString() const { return m_ports.GetModemInitString(); }
    CCommPorts& Ports() { return m_ports; }

    // Start-up: "RX_EVENT_FLAGS", "Comm Tasks" (suspended) and the modem
    // probe; 1 on success. A second call makes nothing twice.
    int Initialize();
    // Lets "Comm Tasks" run: it sets the ports up, then polls.
    void ResumeCommTasks();
    // Sets up every configured port (the thread's first act).
    void InitPorts();
    // Whether a modem on serial port 1 echoes "AT".
    bool CheckForModem();
    // Sends the modem its command string; false when it does not echo it
    // or answers without carrier.
    bool InitModem(bool reset);
    // false: the boot monitor's console to UART 0 and the drivers' UARTs
    // swapped; true: back. Each only from the other state.
    void DebugSerialPort(bool restore);
    // One round of the thread's loop after the set-up: the modem check, the
    // wait for received bytes (at most `wait` ticks), the serial stacks polled.
    void ServiceOnce(ULONG wait);
    // How long the thread's next round may wait for received bytes: the
    // wake-up interval, or less when a held login is due sooner.
    ULONG WaitTicks();

    CZ5SerialDriver& Driver(int i) { return m_drivers[i & 1]; }
    const CSerialDirection& Direction() const { return m_direction; }
    TX_EVENT_FLAGS_GROUP* RxEvents() { return &m_rxEvents; }
    bool ModemPresent() const { return m_modemPresent != 0; }
    bool ConsoleSwapped() const { return m_consoleSwapped != 0; }
    // Serial port 1 or 2.
    SerialService ServiceOf(int port) const { return m_service[port == 2 ? 1 : 0]; }
    CPlrSerialStack& CommandSerialStack() { return m_commandSerial; }
    // The network set-up sits above the manager: the start-up hands it its
    // entry before "Comm Tasks" runs (1 = network up). Without one the
    // network is down and TCP and UDP ports are skipped.
    using NetworkStart = int (*)();
    void SetNetworkStart(NetworkStart start) { m_networkStart = start; }
    // The display-driver diagnostics stack (it sits above the manager): the
    // first serial port set to its protocol gets it.
    void SetDiagnosticsStack(CDriverStack* stack) { m_ddStack = stack; }

private:
    static void CommThreadProc(ULONG self);
    void SetUpSerial(CCommEntry& e, uint8_t address);
    void SetUpTcp(const CCommEntry& e, uint8_t address);
    void Attach(int port, SerialService service, CZ5SerialDriver& driver);
    bool NetworkUp();
    // Whether this serial port may carry the DD protocol: only the first of
    // a set-up does (the link is one per system).
    bool TakeDiagnosticsPort();

    CCommPorts m_ports;
    uint8_t m_modemPresent = 0;
    // The serial stacks in polling order: command, display-driver
    // diagnostics, real-time data, console; null until their protocols are
    // in the image.
    CProtocolStack* m_serialStacks[4] = {&m_commandSerial, nullptr, &m_ertdSerial, &m_monitorSerial};
    CPlrSerialStack m_commandSerial;
    CERTDSerialStack m_ertdSerial;
    CERTDTcpStack m_ertdTcp;
    CERTDUdpStack m_ertdUdp;
    CMonitorSerialStack m_monitorSerial;
    CPlrTcpStack m_commandTcp;
    CMonitorTcpStack m_monitorTcp;
    NetworkStart m_networkStart = nullptr;
    CDriverStack* m_ddStack = nullptr;
    bool m_ddPortTaken = false;
    CSerialDirection m_direction;
    CZ5SerialDriver m_drivers[2];
    TX_EVENT_FLAGS_GROUP m_rxEvents{};
    TX_THREAD m_thread{};
    void* m_stack = nullptr;  // taken from the heap once
    bool m_made = false;      // Initialize has made the kernel objects
    SerialService m_service[2] = {};
    uint8_t m_consoleSwapped = 0;
    uint8_t m_address = 0;  // the sign address InitPorts read
};

extern CComm g_Comm;
