// A thread of its own for the display-link polling: after a start-up pause
// it steps the application once a tick. The display task steps it in this
// system; this is the stand-alone way.
#pragma once

#include <cstdint>

#include "tx_api.h"

class CArvane4DiagnosticsAPP;

class CArvane4DiagTask {
public:
    static constexpr UINT kPriority = 16;
    static constexpr ULONG kStackBytes = 1024;
    static constexpr ULONG kStartDelay = 2000;  // ticks

    explicit CArvane4DiagTask(CArvane4DiagnosticsAPP* app) : m_app(app) {}
    virtual ~CArvane4DiagTask() = default;
    CArvane4DiagTask(const CArvane4DiagTask&) = delete;
    CArvane4DiagTask& operator=(const CArvane4DiagTask&) = delete;

    // Creates and starts "Arvane4 Diagnostics Thread"; false when it could
    // not be created (printed).
    bool Init();
    // One step of the application.
    void RunTask();

private:
    static void Thread(ULONG self);

    CArvane4DiagnosticsAPP* m_app;
    TX_THREAD m_thread{};
    // The stack lives as long as the task: the thread never ends.
    alignas(8) uint8_t m_stack[kStackBytes] = {};
};
