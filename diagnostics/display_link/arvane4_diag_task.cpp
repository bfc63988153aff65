// The display-link polling on a thread of its own.
#include "diagnostics/display_link/arvane4_diag_task.h"

#include <cstdint>

#include "diagnostics/display_link/arvane4_diagnostics_app.h"
#include "platform/monitor.h"

// The object's address travels as the thread's argument, so the task must stay in place once this
// succeeds.
bool CArvane4DiagTask::Init() {
    UINT st = tx_thread_create(&m_thread, const_cast<CHAR*>("Arvane4 Diagnostics Thread"), Thread,
                               ULONG(reinterpret_cast<uintptr_t>(this)), m_stack, kStackBytes, kPriority, kPriority,
                               TX_NO_TIME_SLICE, TX_AUTO_START);
    if (st != TX_SUCCESS) {
        mon_printf("failed to create arvane task\n");
        return false;
    }
    return true;
}

void CArvane4DiagTask::RunTask() {
    // Without an application the step does nothing and the thread keeps running.
    if (m_app) m_app->DiagnosticTaskAPP();
}

void CArvane4DiagTask::Thread(ULONG self) {
    CArvane4DiagTask* task = reinterpret_cast<CArvane4DiagTask*>(uintptr_t(self));
    tx_thread_sleep(kStartDelay);
    for (;;) {
        task->RunTask();
        // The sleep starts after the step ends, so a long step stretches the cycle and missed
        // ticks are not made up.
        tx_thread_sleep(1);
    }
}
