// The TCP server's receive wait for a served connection, in ticks.
#pragma once

#include <cstdint>

void server_thread_set_tcp_timeout(uint32_t ticks);
uint32_t server_thread_get_tcp_timeout();
