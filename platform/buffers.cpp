/*
 * Lends three work buffers, cut from one static block, each guarded by its own ThreadX mutex.
 * InitBuffers must come first; a Get then waits for the mutex, and the thread that got the buffer
 * gives it back with the matching Put.
 */
#include "platform/buffers.h"

#include "tx_api.h"

namespace {

// One block of their own, in order, outside the heap and the byte pool.
alignas(32) uint8_t g_buffer_memory[kBuffer1Size + kBuffer2Size + kBuffer3Size];

TX_MUTEX g_buff1_mutex;
TX_MUTEX g_buff2_mutex;
TX_MUTEX g_buff3_mutex;

// A ThreadX mutex counts nested gets by its owner, so a thread that gets a buffer twice must put
// it twice.
uint8_t* get(TX_MUTEX* m, uint8_t* buffer) { return tx_mutex_get(m, TX_WAIT_FOREVER) == TX_SUCCESS ? buffer : nullptr; }

int put(TX_MUTEX* m) { return tx_mutex_put(m) == TX_SUCCESS ? 1 : 0; }

}  // namespace

uint8_t* const gpbuffer1 = g_buffer_memory;
uint8_t* const gpbuffer2 = g_buffer_memory + kBuffer1Size;
uint8_t* const gpbuffer3 = g_buffer_memory + kBuffer1Size + kBuffer2Size;

void InitBuffers() {
    tx_mutex_create(&g_buff1_mutex, "Buff1 Mutex", TX_NO_INHERIT);
    tx_mutex_create(&g_buff2_mutex, "Buff2 Mutex", TX_NO_INHERIT);
    tx_mutex_create(&g_buff3_mutex, "Buff3 Mutex", TX_NO_INHERIT);
}

uint8_t* GetBuffer1() { return get(&g_buff1_mutex, gpbuffer1); }
uint8_t* GetBuffer2() { return get(&g_buff2_mutex, gpbuffer2); }
uint8_t* GetBuffer3() { return get(&g_buff3_mutex, gpbuffer3); }
int PutBuffer1() { return put(&g_buff1_mutex); }
int PutBuffer2() { return put(&g_buff2_mutex); }
int PutBuffer3() { return put(&g_buff3_mutex); }
