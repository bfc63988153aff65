/*
 * Spaces out answers to repeated failed logins: after three failures the next answer waits 100
 * ticks, then 200, 400 and at most 800.
 */
#include "comms/login_guard.h"

ULONG CLoginGuard::DelayBefore(ULONG now) const {
    if (Quiet(now) || m_failures < kFreeFailures) return 0;
    const uint32_t steps = m_failures - kFreeFailures;
    return steps >= 4 ? kMaxDelay : ULONG(kFirstDelay << steps) < kMaxDelay ? ULONG(kFirstDelay << steps) : kMaxDelay;
}

bool CLoginGuard::Failed(ULONG now) {
    // Read before the count and time it depends on are changed.
    const bool starts = Quiet(now);
    if (starts) m_failures = 0;
    ++m_failures;
    m_lastFailure = now;
    return starts;
}
