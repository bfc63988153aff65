/*
 * Defines the one mutex that all CDmaChannel1Lock objects share.
 */
#include "platform/dma_channel1.h"

TX_MUTEX g_DmaChannel1Mutex;
