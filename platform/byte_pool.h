// The application's byte pool, for thread stacks; made at start-up and
// defined with the other singletons.
#pragma once

#include "tx_api.h"

extern TX_BYTE_POOL g_BytePool;
