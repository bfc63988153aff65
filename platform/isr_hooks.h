// Interrupt-side entry points of drivers that live in other parts of the
// firmware. The dispatcher calls these plain functions; each owning driver
// provides the body (isr_hooks.cpp holds the do-nothing ones until then).
#pragma once

#include <cstdint>

#include "tx_api.h"

// The two serial drivers of g_Comm, by index 0 and 1: the UART register base
// each one drives now (they can swap UARTs), and its RxIsr/TxIsr.
constexpr int kSerialDrivers = 2;
uint32_t serial_driver_base(int driver);  // 0: no driver
void serial_driver_rx_isr(int driver, uint8_t c);
void serial_driver_tx_isr(int driver);
// Whether either driver is still sending (the RS-485 direction bit they share).
bool serial_transmitting();

// CClock::Interrupt of the clock in g_Peripheral.
void clock_interrupt();
// "PERIPERAL_EVENT_FLAGS", or null before the peripheral task made it.
TX_EVENT_FLAGS_GROUP* peripheral_event_flags();
// The console stack's CMonitorSerialStack::WriteString.
void console_write_string(const char* s);

// SD card DMA completion.
void sd_card_rx_isr(void* ctx);

// Ethernet driver.
void nx_enet_SerrInt();
void nx_enet_TxInt();
void nx_enet_RxInt();
void nx_enet_txdeInt();
void nx_enet_rxdeInt();
void nx_enet_EmacErr();
void nx_enet_reset();
// The six Ethernet sources handled in a loop until none is pending, each
// pass acknowledged, outside the board's own dispatcher.
void nx_ppc405_ISR();

// The display's fixed-interval pacing fields in g_Display; all null until
// the display exists.
struct DisplayFitFields {
    uint16_t* fit_ticks = nullptr;
    const uint16_t* fit_divisor = nullptr;
    uint8_t* frame_periods = nullptr;
    TX_EVENT_FLAGS_GROUP* events = nullptr;  // "DISPLAY_EVENT_FLAGS"
};
DisplayFitFields display_fit_fields();
