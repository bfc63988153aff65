// DMA channel 1 carries both the SD card's transmit path and the display
// logic's register block. Whoever programs it holds this lock from the
// start of a transfer until its end.
#pragma once

#include "tx_api.h"

// "DMA1 Mutex": created by the application start. Before that (and outside
// a thread) the lock is not taken: nothing else can run.
extern TX_MUTEX g_DmaChannel1Mutex;

class CDmaChannel1Lock {
public:
    CDmaChannel1Lock() : m_held(tx_mutex_get(&g_DmaChannel1Mutex, TX_WAIT_FOREVER) == TX_SUCCESS) {}
    ~CDmaChannel1Lock() {
        if (m_held) tx_mutex_put(&g_DmaChannel1Mutex);
    }
    CDmaChannel1Lock(const CDmaChannel1Lock&) = delete;
    CDmaChannel1Lock& operator=(const CDmaChannel1Lock&) = delete;

private:
    bool m_held;
};
