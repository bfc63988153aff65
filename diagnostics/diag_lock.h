// The short lock of the display-link diagnostics: what the display task and
// the console's thread both touch (the request queue, the polling state) is
// changed with interrupts off, a few copies at a time.
#pragma once

#include "tx_api.h"

class CDiagLock {
public:
    CDiagLock() : m_old(tx_interrupt_control(TX_INT_DISABLE)) {}
    ~CDiagLock() { tx_interrupt_control(m_old); }
    CDiagLock(const CDiagLock&) = delete;
    CDiagLock& operator=(const CDiagLock&) = delete;

private:
    UINT m_old;
};
