#include "comms/z5_serial_driver.h"

#include <initializer_list>

#include "comms/interrupt_mask.h"
#include "hw/regs.h"
#include "hw/uart.h"
#include "platform/monitor.h"

namespace {

namespace uart = hw::uart;
constexpr uint32_t kRxQueueBytes = 2400;
constexpr uint32_t kTxQueueBytes = 1200;
constexpr uint32_t kTicksPerSecond = 100;

using Masked = CInterruptMask;

}  // namespace

// The queues stay with the kernel: a driver outlives it at program exit,
// and nothing ever sends on them.
CZ5SerialDriver::~CZ5SerialDriver() {
    delete[] m_rxQueueStorage;
    delete[] m_txQueueStorage;
    delete m_pRx;
    delete m_pTx;
}

int CZ5SerialDriver::Initialize(int port, int baud, int dataBits, int lineFlags, int ringSize) {
    uint32_t size = ringSize > 0 ? uint32_t(ringSize) : 0;
    {
        Masked m;
        for (CRingBuffer** r : {&m_pRx, &m_pTx}) {
            if (*r && (*r)->Size() != (size > CRingBuffer::kMaxSize ? CRingBuffer::kMaxSize : size)) {
                delete *r;
                *r = nullptr;
            }
            if (!*r)
                *r = new CRingBuffer(size);
            else
                (*r)->Clear();
        }
        m_txStalled = false;
    }
    if (!m_queuesMade) {
        char rx[] = "QUEUE_RX_COMM_0", tx[] = "QUEUE_TX_COMM_0";
        rx[sizeof rx - 2] = tx[sizeof tx - 2] = char('0' + (port ? 1 : 0));
        m_rxQueueStorage = new uint32_t[kRxQueueBytes / 4];
        m_txQueueStorage = new uint32_t[kTxQueueBytes / 4];
        // Nothing sends on them; a failure to make them changes nothing.
        tx_queue_create(&m_rxQueue, rx, 1, m_rxQueueStorage, kRxQueueBytes);
        tx_queue_create(&m_txQueue, tx, 1, m_txQueueStorage, kTxQueueBytes);
        m_queuesMade = true;
    }
    m_base = port == 0 ? uart::kUart0Base : uart::kUart1Base;
    m_baud = baud > 0 ? uint32_t(baud) : 0;
    mon_cominit(port, baud, dataBits, lineFlags);
    if (m_pDirection && !m_pDirection->Bound()) m_pDirection->Bind(uint32_t(mon_getCS3ptr()));
    Masked m;
    m_idle = 1;
    SetCTRL(false);
    SetRTS(false);
    return 1;
}

uint32_t CZ5SerialDriver::DrainTicks() const {
    // Ten bit times a character; a rate refused upstream may arrive as 1.
    uint64_t baud = m_baud ? m_baud : 1;
    uint64_t ticks = uint64_t(m_pTx->Size()) * 10 * kTicksPerSecond / baud + 1;
    return ticks > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(ticks);
}

int CZ5SerialDriver::WriteChar(uint8_t c) {
    if (!m_pTx) return 1;
    uint32_t waited = 0;
    for (;;) {
        {
            Masked m;
            bool put = m_pTx->Put(c);
            if (put) m_txStalled = false;
            if (put || m_txStalled) {
                if (!put) m_txDropped++;
                reg_write8(m_base + uart::kIer, uint8_t(reg_read8(m_base + uart::kIer) | uart::kIerThre));
                return 1;
            }
            // Full: make sure the transmitter is draining before waiting.
            reg_write8(m_base + uart::kIer, uint8_t(reg_read8(m_base + uart::kIer) | uart::kIerThre));
        }
        // Interrupts are back on here; the sleep fails in interrupt context,
        // where the byte is dropped at once.
        if (waited >= DrainTicks() || tx_thread_sleep(1) != TX_SUCCESS) {
            Masked m;
            m_txStalled = true;
            m_txDropped++;
            return 1;
        }
        waited++;
    }
}

int CZ5SerialDriver::ReadChar(int* c) {
    *c = -1;
    if (!m_pRx) return 0;
    Masked m;
    uint8_t b;
    if (!m_pRx->Get(&b)) return 0;
    *c = b;
    return m_pRx->Count() > 0 ? 1 : 0;
}

void CZ5SerialDriver::RxIsr(uint8_t c) {
    if (m_pRx) m_pRx->Put(c);  // lost when the ring is full
    if (m_pEvents) tx_event_flags_set(m_pEvents, 1, TX_OR);
}

void CZ5SerialDriver::TxIsr() {
    if (!m_pTx || m_pTx->Count() == 0) {
        reg_write8(m_base + uart::kIer, uint8_t(reg_read8(m_base + uart::kIer) & ~uart::kIerThre));
        // The last character must be out before the line is turned round.
        for (uint32_t i = 0; i < kDrainPolls; i++)
            if (reg_read8(m_base + uart::kLsr) & uart::kLsrTemt) break;
        m_idle = 1;
        SetRTS(true);
        SetCTRL(false);
        return;
    }
    SetRTS(false);
    SetCTRL(true);
    m_idle = 0;
    uint8_t b;
    for (int n = 0; n < kTxBurst && m_pTx->Get(&b); n++) reg_write8(m_base + uart::kThr, b);
}

void CZ5SerialDriver::SetRTS(bool on) {
    if (!m_base) return;
    uint8_t mcr = reg_read8(m_base + uart::kMcr);
    reg_write8(m_base + uart::kMcr, on ? uint8_t(mcr | uart::kMcrRts) : uint8_t(mcr & ~uart::kMcrRts));
}

void CZ5SerialDriver::SetCTRL(bool on) {
    if (m_pDirection) m_pDirection->Set(m_slot, on);
}

bool CZ5SerialDriver::GetDCD() { return m_base && (reg_read8(m_base + uart::kMsr) & uart::kMsrDcd) != 0; }

void CZ5SerialDriver::WriteString(const char* s) {
    while (*s) WriteChar(uint8_t(*s++));
}
