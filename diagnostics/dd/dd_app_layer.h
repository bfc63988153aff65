// The display drivers' diagnostics task: every 5 seconds it may read each
// DD's blocks, its MLCs' and its modules' into the diagnostics database, and
// at fixed multiples of that it runs the display-health checks. Requests go
// down through the DD link layer; their reply payloads come back up here.
#pragma once

#include <cstdint>

#include "comms/protocol.h"
#include "tx_api.h"

class CDiagScheduleEntry;

class CDDAppLayer : public CProtocol {
public:
    static constexpr ULONG kTimerBit = 1;
    static constexpr ULONG kTimerTicks = 500;
    static constexpr ULONG kStackBytes = 2048;
    static constexpr UINT kPriority = 16;
    static constexpr uint32_t kFastPeriod = 1, kSlowPeriod = 12;
    static constexpr uint32_t kHealthPeriod = 120, kMaintenancePeriod = 12;
    enum Format : uint8_t { kBytes = 9, kWords = 10, kDoubleWords = 12 };

    CDDAppLayer() = default;
    // Stores the port, then creates the layer's "DIAGNOSTIC_EVENT_FLAGS",
    // its thread "Diagnostics Tasks" and its timer "Diagnostic Timer". Once:
    // they are never deleted, so the layer must outlive the kernel.
    UINT ConfigureDriver(unsigned char port);

    int Poll() override { return 0; }
    int SendData(uint8_t*, uint32_t) override { return 0; }
    // A reply payload into the outstanding request's destination, under the
    // database's lock; when the lock cannot be had in kMutexWait ticks the
    // values are dropped (and counted). -1.
    int ProcessData(uint8_t* payload, uint32_t length) override;

    void Task();
    int GetAllData();
    int DDDisconnect();
    int DDConnect(unsigned char a, unsigned char b, unsigned char c);
    int SendCommand(unsigned char level, unsigned char block, unsigned short row, unsigned short column,
                    unsigned short offset, unsigned char kind, unsigned char format, unsigned short count);
    int WriteCommand(CDiagScheduleEntry&) { return 1; }

    // Where the next reply goes: capacity is the bytes from destination the
    // reply may fill, stride in 16-bit words (bytes for format 9).
    void SetDestination(unsigned char* destination, uint32_t capacity, uint16_t stride, uint8_t format);

    uint32_t PollPeriod() const { return m_pollPeriod; }
    bool Connected() const { return m_connected != 0; }
    // Timer expiries counted towards the next pass and health check.
    uint32_t PollCounter() const { return m_pollCounter; }
    uint32_t HealthCounter() const { return m_healthCounter; }
    // Replies whose values were dropped because the database's lock could
    // not be had.
    uint32_t DroppedReplies() const { return m_droppedReplies; }

private:
    static void DiagThreadProc(ULONG self);
    static void DiagTimerExpiration(ULONG self);
    int Send(int length);

    uint8_t m_port = 0;
    TX_EVENT_FLAGS_GROUP m_events{};  // "DIAGNOSTIC_EVENT_FLAGS": kTimerBit, set by the timer
    TX_TIMER m_timer{};
    TX_THREAD m_thread{};
    char m_command[256] = {};
    unsigned char* volatile m_destination = nullptr;
    volatile uint32_t m_capacity = 0;
    volatile uint16_t m_stride = 0;
    volatile uint8_t m_format = 0;
    uint8_t m_connected = 0;
    // The thread's stack: the layer's own, as long-lived as the layer.
    alignas(8) uint8_t m_stack[kStackBytes] = {};
    uint32_t m_pollPeriod = kFastPeriod;
    uint32_t m_pollCounter = 0, m_healthCounter = 0, m_maintenanceCounter = 0;
    uint32_t m_droppedReplies = 0;  // counted on the "Comm Tasks" thread
};
