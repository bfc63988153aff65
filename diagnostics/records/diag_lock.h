// The diagnostics' short lock: what two threads or a thread and a timer
// both touch (the display link's request queue and polling state, the HTTP
// client's due list and schedule) is changed with interrupts off, a few
// copies at a time.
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
