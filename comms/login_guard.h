// Failed logins on one command-protocol connection: after a few in a row,
// the answer to each further login waits, longer each time up to a bound,
// so a password cannot be guessed at the speed of the link. A burst of
// failures (one after another, with less than kQuietTicks between them)
// is logged once, at its first failure; the credential never is.
#pragma once

#include <cstdint>

#include "tx_api.h"

class CLoginGuard {
public:
    static constexpr uint32_t kFreeFailures = 3;  // answered at once
    static constexpr ULONG kFirstDelay = 100;     // ticks, then doubling
    static constexpr ULONG kMaxDelay = 800;       // ticks
    static constexpr ULONG kQuietTicks = 30000;   // 5 minutes without a failure ends a burst

    // How long the answer to a login arriving at `now` waits.
    ULONG DelayBefore(ULONG now) const;
    // A login failed at `now`: true when it starts a burst (log it).
    bool Failed(ULONG now);
    // A login succeeded: the count starts again.
    void Succeeded() { m_failures = 0; }
    uint32_t Failures() const { return m_failures; }

private:
    bool Quiet(ULONG now) const { return m_failures == 0 || ULONG(now - m_lastFailure) >= kQuietTicks; }

    uint32_t m_failures = 0;
    ULONG m_lastFailure = 0;
};
