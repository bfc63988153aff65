// A display-link output port's counters, kept by the packet layer and copied
// into the diagnostics database.
#pragma once

#include <cstdint>

// Per output port: counts, then the tick time of the last of each.
struct DIAG_STATUS_CNTRS {
    uint32_t goodReads;
    uint32_t timeouts;
    uint32_t softErrors;
    uint32_t hardErrors;
    uint32_t goodReadTime;
    uint32_t timeoutTime;
    uint32_t softErrorTime;
    uint32_t hardErrorTime;
};
