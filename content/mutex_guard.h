// Holds a kernel mutex for one scope, waiting forever. The kernel's mutexes
// may be taken again by their owner, so a guarded operation may call another.
// Where there is no mutex to take (the document tests run without the
// kernel), the scope runs unguarded.
#pragma once

#include "tx_api.h"

class CMutexGuard {
public:
    explicit CMutexGuard(TX_MUTEX& m) : m_mutex(m), m_held(tx_mutex_get(&m, TX_WAIT_FOREVER) == TX_SUCCESS) {}
    ~CMutexGuard() {
        if (m_held) tx_mutex_put(&m_mutex);
    }
    CMutexGuard(const CMutexGuard&) = delete;
    CMutexGuard& operator=(const CMutexGuard&) = delete;

private:
    TX_MUTEX& m_mutex;
    bool m_held;
};
