// A database's mutex, created once under its name. It is the object's own:
// a copy of the database does not share it, and starts without one.
#pragma once

#include "tx_api.h"

struct CDiagMutex {
    TX_MUTEX cb{};
    bool created = false;
    CDiagMutex() = default;
    CDiagMutex(const CDiagMutex&) {}
    CDiagMutex& operator=(const CDiagMutex&) { return *this; }
};
