/*
 * Keeps one shared tick count, stored without a range check.
 */
#include "net/tcp_timeout.h"

namespace {
uint32_t tcp_timeout = 9000;  // 90 s
}

void server_thread_set_tcp_timeout(uint32_t ticks) { tcp_timeout = ticks; }
uint32_t server_thread_get_tcp_timeout() { return tcp_timeout; }
