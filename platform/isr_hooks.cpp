// Do-nothing interrupt hooks for drivers not yet in the image. Each driver
// replaces its own entries when it arrives.
#include "platform/isr_hooks.h"

// Weak: where the peripherals are linked (the image), the clock's own is
// taken (CClock::Interrupt of g_Peripheral's clock).
__attribute__((weak)) void clock_interrupt() {}
// Weak: where the peripherals are linked (the image), theirs is taken; the
// card-only programs keep this one.
__attribute__((weak)) TX_EVENT_FLAGS_GROUP* peripheral_event_flags() { return nullptr; }
// Weak: the images with the communication manager print on its console.
__attribute__((weak)) void console_write_string(const char*) {}
// Weak: where the Ethernet driver is linked (the image), its handlers are
// taken; the programs without it keep these.
__attribute__((weak)) void nx_enet_SerrInt() {}
__attribute__((weak)) void nx_enet_TxInt() {}
__attribute__((weak)) void nx_enet_RxInt() {}
__attribute__((weak)) void nx_enet_txdeInt() {}
__attribute__((weak)) void nx_enet_rxdeInt() {}
__attribute__((weak)) void nx_enet_EmacErr() {}
__attribute__((weak)) void nx_enet_reset() {}
// Weak: the image's display provides its own (display/system_outlets.cpp).
__attribute__((weak)) DisplayFitFields display_fit_fields() { return {}; }
