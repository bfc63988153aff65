/*
 * Drains received CAN frames in a ThreadX task and offers each one to the sensor nodes in turn
 * until one takes it. Init stores the services, makes the event flags, starts the controller and
 * then the task. The task sleeps on the frame flag, and ProcessWaitingFrames then fetches frames
 * until none is left, passing each to Process. Polls go the other way, from a kind number to the
 * node that sends them. The free functions at the end reach the one g_Peripheral object and its
 * clock.
 */
#include "peripherals/peripheral.h"

#include "platform/isr_hooks.h"
#include "platform/monitor.h"

namespace {
constexpr uint8_t kLogKernel = 11;
}

void CPeripheral::Log(const char* text) {
    if (m_services.log) m_services.log(kLogKernel, text);
}

UINT CPeripheral::Init(const PeripheralServices& services) {
    m_services = services;
    UINT st = tx_event_flags_create(&m_events, const_cast<CHAR*>("PERIPERAL_EVENT_FLAGS"));
    if (st != TX_SUCCESS) {
        Log("tx_event_flags_create PERIPHERAL ERROR");
        return st;
    }
    // Set before the controller starts below, so that EventFlags() already returns the group when
    // the first frame arrives.
    m_eventsMade = true;
    // The controller takes frames from now on, so none is lost before the
    // schedule's own start of it.
    mon_caninit(1, 6, 200);
    VOID* stack = nullptr;
    // Without a pool the status becomes TX_PTR_ERROR and Init ends here, as it does when the pool
    // has no room: the flags exist and the controller runs, but there is no task.
    st = m_services.pool ? tx_byte_allocate(m_services.pool, &stack, kStackBytes, TX_NO_WAIT) : TX_PTR_ERROR;
    if (st != TX_SUCCESS) {
        Log("tx_byte_allocate PERIPHERAL ERROR");
        return st;
    }
    st = tx_thread_create(&m_thread, const_cast<CHAR*>("Peripheral Task"), PeripheralThreadProc,
                          ULONG(reinterpret_cast<uintptr_t>(this)), stack, kStackBytes, 9, 9, TX_NO_TIME_SLICE,
                          TX_AUTO_START);
    if (st != TX_SUCCESS) Log("tx_thread_create Peripheral ERROR");
    return st;
}

void CPeripheral::PeripheralThreadProc(ULONG self) {
    CPeripheral* p = reinterpret_cast<CPeripheral*>(uintptr_t(self));
    for (;;) {
        ULONG got = 0;
        // The status is not needed: after kWaitTicks without a flag the frames are fetched all the
        // same, so a missed signal only delays them. The flag is cleared before the fetching, so a
        // frame arriving meanwhile sets it again and ends the next wait at once.
        tx_event_flags_get(&p->m_events, kFrameEvent, TX_OR_CLEAR, &got, kWaitTicks);
        p->ProcessWaitingFrames();
    }
}

int CPeripheral::ProcessWaitingFrames() {
    int n = 0;
    // Every waiting frame: one interrupt may stand for several.
    for (;;) {
        unsigned long id = 0;
        int remote = 0, length = 0;
        uint8_t data[CCANNode::kFrameBytes] = {};
        if (!mon_canrx(&id, &remote, &length, data)) return n;
        n++;
        // Keeps the length within the 0 to 8 bytes of a classic CAN frame: -1 becomes 0 and 12
        // becomes 8.
        if (length < 0) length = 0;
        Process(uint32_t(id), remote != 0, uint8_t(length > 8 ? 8 : length), data);
    }
}

int CPeripheral::Process(uint32_t id, bool remote, uint8_t length, uint8_t* frame) {
    CCANNode* order[] = {&m_temperature, &m_light, &m_gps, &m_humidity, &m_diagnostics, &m_ioBoard};
    for (CCANNode* n : order)
        if (n->Process(id, remote, length, frame)) return 1;
    return 0;
}

// The argument reaches only kind 5, as its single payload byte. Kind 3 sends a fixed 3 there, and
// the other kinds send no payload.
void CPeripheral::Poll(uint8_t kind, uint32_t id, uint8_t command, uint8_t argument) {
    uint8_t payload[1];
    switch (kind) {
        case 1: m_temperature.Poll(id, command, nullptr, 0); break;
        case 2: m_light.Poll(id, command, nullptr, 0); break;
        case 3:
            payload[0] = 3;
            m_gps.Poll(id, command, payload, 1);
            break;
        case 4: m_humidity.Poll(id, command, nullptr, 0); break;
        case 5:
            payload[0] = argument;
            m_diagnostics.Poll(id, command, payload, 1);
            break;
        case 6: m_ioBoard.Poll(id, command, nullptr, 0); break;
        default: break;
    }
}

TX_EVENT_FLAGS_GROUP* peripheral_event_flags() { return g_Peripheral.EventFlags(); }
// The clock input's interrupt.
void clock_interrupt() { g_Peripheral.Clock().Interrupt(); }

void clock_poll_gps_node(uint32_t nodeId) { g_Peripheral.Poll(3, nodeId, 0, 0); }

namespace {

// The system's clock as its SNTP client reads and sets it: the one held here.
class CSystemSntpClock final : public CSntpClock {
public:
    int64_t GetGMTime() override { return g_Peripheral.Clock().GetGMTime(false); }
    void SetGMTime(int64_t gmt) override { g_Peripheral.Clock().SetGMTime(gmt); }
    const char* SntpPrimary() override { return g_Peripheral.Clock().SntpPrimary(); }
    const char* SntpSecondary() override { return g_Peripheral.Clock().SntpSecondary(); }
};

}  // namespace

CSntpClock& sntp_system_clock() {
    // No state of its own: every call goes to g_Peripheral's clock.
    static CSystemSntpClock clock;
    return clock;
}
