// The maintenance console: edits a typed line, hands it to the boot
// monitor's command interpreter and, on a TCP transport, collects the
// monitor's output for the connection while the command runs. Over TCP it
// can also tunnel to the device on serial port 2.
#pragma once

#include <cstdint>

#include "comms/protocol.h"
#include "comms/serial_driver.h"
#include "tx_api.h"

class CMonitorAppLayer : public CProtocol {
public:
    static constexpr uint32_t kLineChars = 128;
    // One place is kept for the terminator: typing stops here, unechoed.
    static constexpr uint32_t kLineMax = kLineChars - 1;
    static constexpr int kHistory = 5;
    static constexpr uint32_t kRelayBytes = 900;
    static constexpr ULONG kRelayWait = 10;

    CMonitorAppLayer() = default;
    int Poll() override { return 0; }
    int SendData(uint8_t*, uint32_t) override { return 0; }
    // Always 0.
    int ProcessData(uint8_t* data, uint32_t length) override;

    void CopyPreviousCommand(const char* line, int length);
    void WriteString(const char* text);
    void WriteChar(char c);

    void SetTcp(bool on) { m_tcp = on ? 1 : 0; }
    bool Tcp() const { return m_tcp != 0; }
    // The tunnel's far end: serial driver 2 and the event its bytes raise.
    // Unset, the communication manager's are used.
    void SetTunnelPort(CSerialDriver* driver, TX_EVENT_FLAGS_GROUP* events) {
        m_tunnelDriver = driver;
        m_tunnelEvents = events;
    }
    // Sends through the transport below.
    void Send(const char* data, uint32_t length);

    const char* Line() const { return m_line; }
    uint32_t LineLength() const { return m_length; }
    const char* History(int i) const { return m_history[i].text; }
    uint32_t HistoryLength(int i) const { return m_history[i].length; }

private:
    struct Entry {
        char text[kLineChars];
        uint32_t length;
    };
    void EndOfLine();
    void Edit(uint8_t c);
    // true when c belongs to an escape sequence (a terminal's cursor and
    // function keys), which is kept out of the line.
    bool Escape(uint8_t c);
    // Replaces the line by the next stored one, newest first.
    void Recall();
    // false when the rest of the block is to be dropped.
    bool Tunnel(uint8_t c);
    void ClearLine();
    CSerialDriver* TunnelDriver();
    TX_EVENT_FLAGS_GROUP* TunnelEvents();

    char m_line[kLineChars]{};
    uint32_t m_length = 0;
    uint8_t m_tcp = 0;
    Entry m_history[kHistory]{};
    uint32_t m_recall = 0;
    // Where an escape sequence being typed stands.
    enum class Esc : uint8_t { None, Start, Csi, CsiParams, Ss3 };
    Esc m_escape = Esc::None;
    char m_lastFour[4]{};
    CSerialDriver* m_tunnelDriver = nullptr;
    TX_EVENT_FLAGS_GROUP* m_tunnelEvents = nullptr;
};
