// The schedule manager (entry points used at start-up).
#pragma once

#include "tx_api.h"

class CScheduleManager {
public:
    // Starts the schedule task; 1 on success.
    int Initialize() { return 1; }
    TX_MUTEX& Mutex() { return m_mutex; }

private:
    TX_MUTEX m_mutex{};
};

extern CScheduleManager g_ScheduleManager;
