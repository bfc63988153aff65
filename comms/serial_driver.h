// A character device with a transmit and a receive ring.
#pragma once

#include <cstdint>

#include "comms/ring_buffer.h"

class CSerialDriver {
public:
    // 1 (also when the byte had to be dropped).
    virtual int WriteChar(uint8_t c) = 0;
    // *c = the byte, or -1 when none waits; 1 while more bytes wait, else 0.
    virtual int ReadChar(int* c) = 0;
    virtual int Initialize(int port, int baud, int dataBits, int lineFlags, int ringSize) = 0;
    virtual ~CSerialDriver() = default;

    virtual uint32_t GetRxFree() { return m_pRx ? m_pRx->Size() - m_pRx->Count() : 0; }
    virtual uint32_t GetRxSize() { return m_pRx ? m_pRx->Size() : 0; }
    virtual void Flush() {
        if (m_pTx) m_pTx->Clear();
        if (m_pRx) m_pRx->Clear();
    }

protected:
    CSerialDriver() = default;
    CSerialDriver(const CSerialDriver&) = delete;
    CSerialDriver& operator=(const CSerialDriver&) = delete;

    CRingBuffer* m_pTx = nullptr;
    CRingBuffer* m_pRx = nullptr;
};
