// The display link's packet layer: a queue of requests waiting to go out and
// one of replies waiting to be read, the diagnostic FIFO of the display
// logic, the reply header check, retries and per-port transfer counters.
// Stepped once per display tick; the polling application is its only user.
#pragma once

#include <cstdint>

#include "diagnostics/display_link/diag_queue.h"
#include "diagnostics/records/diag_packet.h"

class CArvane4DiagnosticsMAC {
public:
    enum : uint32_t { kIdle = 0, kWaiting = 1, kSoftWait = 2 };
    enum : int { kGood = 0, kHardError = 16, kSoftError = 32 };
    static constexpr int32_t kQueueFull = 9;  // the tenth place is for time-out replies
    static constexpr uint32_t kReplyWaitTicks = 5;
    static constexpr uint32_t kSoftWaitTicks = 10;
    static constexpr uint8_t kSoftLimit = 70;
    static constexpr int kPorts = 2;

    CArvane4DiagnosticsMAC() = default;
    virtual ~CArvane4DiagnosticsMAC() = default;

    // 0 queued, 1 no display-link logic, 2 request queue full. Copies the
    // request. Safe from any thread.
    int SendDiagnosticRequest(const Diagnostic_Packet_Tx* request);
    // One step of the transfer state machine (display task only).
    void DiagnosticTask();
    bool ReceiveBufferEmpty() const { return m_rxQueue.IsEmpty(); }
    void ReadDiagnosticBuffer(Diagnostic_Packet_Rx* out) { m_rxQueue.Dequeue(out); }

    void Reset_EPLD_Diag_Fifo();
    void Set_Diagnostic_Port(unsigned short port);
    unsigned char Read_Diagnostic_Port() const;

    const DIAG_STATUS_CNTRS& Counters(int port) const { return m_counters[port & 1]; }
    uint32_t State() const { return m_state; }
    int32_t RequestCount() const;
    int32_t ReplyCount() const { return m_rxQueue.Count(); }
    void SetHardRetryLimit(uint32_t limit) { m_hardLimit = limit; }
    uint32_t HardRetryLimit() const { return m_hardLimit; }
    // Time-out replies lost because the reply queue was full.
    uint32_t DroppedReplies() const { return m_droppedReplies; }
    // The display-link logic is loaded.
    static bool LinkPresent();

protected:
    // Both queues emptied (the request queue under its lock).
    void ClearQueues();

    void Write_Diagnostics();
    int ReceiveDiagnostics();
    bool ProcessDiagnostics();
    int Verify_Diagnostic_Header();
    void Display_Snooper_Result() const;

private:
    void Start(uint32_t now);
    void Send(uint32_t now);
    void Fail(uint32_t now);
    void Push(uint32_t word);
    void WriteControl(uint32_t mode);
    bool TakeRequest(Diagnostic_Packet_Tx* out);
    DIAG_STATUS_CNTRS* PortCounters();

    DIAG_STATUS_CNTRS m_counters[kPorts] = {};
    uint32_t m_state = kIdle;
    Queue<Diagnostic_Packet_Tx> m_txQueue;
    Queue<Diagnostic_Packet_Rx> m_rxQueue;
    Diagnostic_Packet_Rx m_reply = {};
    Diagnostic_Packet_Tx m_request = {};
    uint32_t m_control = 0;  // port-select mask << 8 | mode, as last written
    uint32_t m_hardLimit = 4;
    uint32_t m_sendTime = 0;
    uint8_t m_hardCount = 0;
    uint8_t m_softCount = 0;
    uint32_t m_droppedReplies = 0;
};
