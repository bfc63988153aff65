// Real-time kernel interface used by the firmware.
//
// This is the host stand-in's own declaration of the kernel calls. Control
// blocks are opaque to the firmware: it only allocates them (usually as
// members of its singletons) and hands their addresses to the kernel.
#pragma once

#include <cstddef>
#include <cstdint>

typedef char CHAR;
typedef unsigned char UCHAR;
typedef int INT;
typedef unsigned int UINT;
typedef long LONG;
// Wide enough for a pointer: thread and timer inputs carry object addresses.
typedef unsigned long ULONG;
typedef void VOID;

// Wait options, in ticks.
#define TX_NO_WAIT 0UL
#define TX_WAIT_FOREVER 0xFFFFFFFFUL

// Event flag options.
#define TX_OR 0U
#define TX_OR_CLEAR 1U
#define TX_AND 2U
#define TX_AND_CLEAR 3U

#define TX_NO_INHERIT 0U
#define TX_INHERIT 1U
#define TX_AUTO_START 1U
#define TX_DONT_START 0U
#define TX_AUTO_ACTIVATE 1U
#define TX_NO_ACTIVATE 0U
#define TX_NO_TIME_SLICE 0UL
#define TX_MAX_PRIORITIES 32U

// Interrupt posture for tx_interrupt_control.
#define TX_INT_DISABLE 0U
#define TX_INT_ENABLE 1U

// Completion statuses. 0 is success; the others are the kernel's values.
#define TX_SUCCESS 0x00U
#define TX_DELETED 0x01U
#define TX_POOL_ERROR 0x02U
#define TX_PTR_ERROR 0x03U
#define TX_WAIT_ERROR 0x04U
#define TX_SIZE_ERROR 0x05U
#define TX_GROUP_ERROR 0x06U
#define TX_NO_EVENTS 0x07U
#define TX_OPTION_ERROR 0x08U
#define TX_QUEUE_ERROR 0x09U
#define TX_QUEUE_EMPTY 0x0AU
#define TX_QUEUE_FULL 0x0BU
#define TX_SEMAPHORE_ERROR 0x0CU
#define TX_NO_INSTANCE 0x0DU
#define TX_THREAD_ERROR 0x0EU
#define TX_PRIORITY_ERROR 0x0FU
#define TX_NO_MEMORY 0x10U
#define TX_START_ERROR 0x10U
#define TX_DELETE_ERROR 0x11U
#define TX_RESUME_ERROR 0x12U
#define TX_CALLER_ERROR 0x13U
#define TX_SUSPEND_ERROR 0x14U
#define TX_TIMER_ERROR 0x15U
#define TX_TICK_ERROR 0x16U
#define TX_ACTIVATE_ERROR 0x17U
#define TX_THRESH_ERROR 0x18U
#define TX_SUSPEND_LIFTED 0x19U
#define TX_WAIT_ABORTED 0x1AU
#define TX_WAIT_ABORT_ERROR 0x1BU
#define TX_MUTEX_ERROR 0x1CU
#define TX_NOT_AVAILABLE 0x1DU
#define TX_NOT_OWNED 0x1EU
#define TX_INHERIT_ERROR 0x1FU

// Thread states reported by tx_thread_state.
#define TX_READY 0U
#define TX_COMPLETED 1U
#define TX_TERMINATED 2U
#define TX_SUSPENDED 3U
#define TX_SLEEP 4U
#define TX_QUEUE_SUSP 5U
#define TX_SEMAPHORE_SUSP 6U
#define TX_EVENT_FLAG 7U
#define TX_BLOCK_MEMORY 8U
#define TX_BYTE_MEMORY 9U
#define TX_MUTEX_SUSP 13U

// Control blocks. `impl` belongs to the kernel.
struct TX_THREAD {
    void* impl;
    const CHAR* tx_thread_name;
};
struct TX_MUTEX {
    void* impl;
    const CHAR* tx_mutex_name;
};
struct TX_SEMAPHORE {
    void* impl;
    const CHAR* tx_semaphore_name;
};
struct TX_EVENT_FLAGS_GROUP {
    void* impl;
    const CHAR* tx_event_flags_group_name;
};
struct TX_BYTE_POOL {
    void* impl;
    const CHAR* tx_byte_pool_name;
};
struct TX_TIMER {
    void* impl;
    const CHAR* tx_timer_name;
};
struct TX_QUEUE {
    void* impl;
    const CHAR* tx_queue_name;
};

extern "C" {

void tx_kernel_enter(void);
// Supplied by the application: runs once, before any thread, with the first
// free memory above the kernel's own.
void tx_application_define(void* first_unused_memory);
// Supplied by the board port: vectors and tick set-up, before the above.
void _tx_initialize_low_level(void);
// The tick: called by the programmable-interval timer's handler.
void _tx_timer_interrupt(void);

UINT tx_thread_create(TX_THREAD* thread, const CHAR* name, VOID (*entry)(ULONG), ULONG input, VOID* stack_start,
                      ULONG stack_size, UINT priority, UINT preempt_threshold, ULONG time_slice, UINT auto_start);
UINT tx_thread_delete(TX_THREAD* thread);
UINT tx_thread_resume(TX_THREAD* thread);
UINT tx_thread_suspend(TX_THREAD* thread);
UINT tx_thread_sleep(ULONG ticks);
UINT tx_thread_terminate(TX_THREAD* thread);
UINT tx_thread_wait_abort(TX_THREAD* thread);
UINT tx_thread_preemption_change(TX_THREAD* thread, UINT new_threshold, UINT* old_threshold);
UINT tx_thread_priority_change(TX_THREAD* thread, UINT new_priority, UINT* old_priority);
UINT tx_thread_relinquish_status(void);
VOID tx_thread_relinquish(void);
TX_THREAD* tx_thread_identify(void);
UINT tx_thread_state(TX_THREAD* thread, UINT* state);

UINT tx_mutex_create(TX_MUTEX* mutex, const CHAR* name, UINT inherit);
UINT tx_mutex_delete(TX_MUTEX* mutex);
UINT tx_mutex_get(TX_MUTEX* mutex, ULONG wait_option);
UINT tx_mutex_put(TX_MUTEX* mutex);

UINT tx_semaphore_create(TX_SEMAPHORE* semaphore, const CHAR* name, ULONG initial_count);
UINT tx_semaphore_delete(TX_SEMAPHORE* semaphore);
UINT tx_semaphore_get(TX_SEMAPHORE* semaphore, ULONG wait_option);
UINT tx_semaphore_put(TX_SEMAPHORE* semaphore);

UINT tx_event_flags_create(TX_EVENT_FLAGS_GROUP* group, const CHAR* name);
UINT tx_event_flags_delete(TX_EVENT_FLAGS_GROUP* group);
UINT tx_event_flags_set(TX_EVENT_FLAGS_GROUP* group, ULONG flags, UINT set_option);
UINT tx_event_flags_get(TX_EVENT_FLAGS_GROUP* group, ULONG requested, UINT get_option, ULONG* actual,
                        ULONG wait_option);

UINT tx_byte_pool_create(TX_BYTE_POOL* pool, const CHAR* name, VOID* start, ULONG size);
UINT tx_byte_pool_delete(TX_BYTE_POOL* pool);
UINT tx_byte_allocate(TX_BYTE_POOL* pool, VOID** memory, ULONG size, ULONG wait_option);
UINT tx_byte_release(VOID* memory);

UINT tx_timer_create(TX_TIMER* timer, const CHAR* name, VOID (*expiration)(ULONG), ULONG input, ULONG initial_ticks,
                     ULONG reschedule_ticks, UINT auto_activate);
UINT tx_timer_delete(TX_TIMER* timer);
UINT tx_timer_activate(TX_TIMER* timer);
UINT tx_timer_deactivate(TX_TIMER* timer);
UINT tx_timer_change(TX_TIMER* timer, ULONG initial_ticks, ULONG reschedule_ticks);

UINT tx_queue_create(TX_QUEUE* queue, const CHAR* name, UINT message_size_words, VOID* start, ULONG size);
UINT tx_queue_delete(TX_QUEUE* queue);

ULONG tx_time_get(void);
VOID tx_time_set(ULONG new_time);

// Returns the previous posture (TX_INT_ENABLE or TX_INT_DISABLE).
UINT tx_interrupt_control(UINT new_posture);

}  // extern "C"
