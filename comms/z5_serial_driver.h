// Interrupt-driven driver of one of the processor's two UARTs. The UART's
// interrupts fill the receive ring and empty the transmit ring; the protocol
// thread reads and writes the rings with the interrupt controller masked.
#pragma once

#include <cstdint>

#include "comms/serial_direction.h"
#include "comms/serial_driver.h"
#include "tx_api.h"

class CZ5SerialDriver : public CSerialDriver {
public:
    static constexpr int kTxBurst = 15;  // one less than the UART's FIFO
    static constexpr uint32_t kDrainPolls = 200000;

    CZ5SerialDriver() = default;
    ~CZ5SerialDriver() override;

    // 1 when the byte was queued or, the ring staying full, dropped and counted.
    int WriteChar(uint8_t c) override;
    int ReadChar(int* c) override;
    // port 0: UART 0, any other value: UART 1. A second call keeps the rings
    // (emptied) and the queues, and sets the line up again.
    int Initialize(int port, int baud, int dataBits, int lineFlags, int ringSize) override;

    // Interrupt side, called by the dispatcher.
    virtual void TxIsr();
    virtual void RxIsr(uint8_t c);

    void SetRTS(bool on);
    void SetCTRL(bool on);
    bool GetDCD();
    void WriteString(const char* s);

    // The owner's wiring: the event-flag group RxIsr signals (value 1), and
    // the direction line both drivers share with this driver's slot in it.
    void SetEventFlags(TX_EVENT_FLAGS_GROUP* flags) { m_pEvents = flags; }
    void SetDirection(CSerialDirection* direction, int slot) {
        m_pDirection = direction;
        m_slot = slot;
    }
    // The UART register base this driver serves now; 0 before Initialize.
    uint32_t Base() const { return m_base; }
    void SetBase(uint32_t base) { m_base = base; }
    bool Idle() const { return m_idle != 0; }
    // Bytes dropped because the transmit ring stayed full.
    uint32_t TxDropped() const { return m_txDropped; }

private:
    // Ticks a writer waits for room: about the time the whole ring takes to
    // go out at the port's rate.
    uint32_t DrainTicks() const;

    volatile uint8_t m_idle = 1;
    TX_QUEUE m_rxQueue{};
    TX_QUEUE m_txQueue{};
    bool m_queuesMade = false;
    uint32_t* m_rxQueueStorage = nullptr;
    uint32_t* m_txQueueStorage = nullptr;
    TX_EVENT_FLAGS_GROUP* m_pEvents = nullptr;
    CSerialDirection* m_pDirection = nullptr;
    int m_slot = 0;
    uint32_t m_base = 0;
    uint32_t m_baud = 0;
    uint32_t m_txDropped = 0;
    bool m_txStalled = false;  // a wait for room ran out; drop until room appears
};
