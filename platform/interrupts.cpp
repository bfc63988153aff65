/*
 * Serves the board's shared external interrupt and paces display frames from the fixed-interval
 * timer. external() reads the pending sources, runs the matching driver hooks, acknowledges, and
 * reads again until a pass finds nothing that asks for another look. UART bytes reach whichever
 * serial driver holds that UART at the moment. bPacketReceived links the receive branch to
 * CheckMacRX, which resets the Ethernet controller after a silent interval.
 */
#include "platform/interrupts.h"

#include "hw/board.h"
#include "hw/dma.h"
#include "hw/processor.h"
#include "hw/regs.h"
#include "hw/uart.h"
#include "hw/uic.h"
#include "platform/isr_hooks.h"
#include "platform/monitor.h"

volatile uint8_t bPacketReceived = 0;
volatile uint32_t gdwFrequencyCnt = 0;

namespace {

namespace uart = hw::uart;
namespace uic = hw::uic;
constexpr uint32_t kFrequencyLimit = 1000;

// The drivers can swap UARTs, so the owner is looked up on every interrupt.
int driver_for(uint32_t base) {
    for (int d = 0; d < kSerialDrivers; d++)
        if (serial_driver_base(d) == base) return d;
    // Neither driver holds this UART; a received byte is then read and dropped, which still clears
    // the request.
    return -1;
}

void uart_service(uint32_t base) {
    for (;;) {
        uint8_t id = reg_read8(base + uart::kIir);
        if (id & uart::kIirNone) return;
        // The upper bits only say whether the FIFOs are on.
        switch (id & uart::kIirIdMask) {
            case uart::kIirRxData:
            case uart::kIirCharTimeout:
                // Empties the whole FIFO, since one interrupt can stand for several bytes.
                while (reg_read8(base + uart::kLsr) & uart::kLsrDr) {
                    uint8_t c = reg_read8(base + uart::kRbr);
                    int d = driver_for(base);
                    if (d >= 0) serial_driver_rx_isr(d, c);
                }
                break;
            case uart::kIirThre: {
                int d = driver_for(base);
                if (d >= 0) serial_driver_tx_isr(d);
                break;
            }
            // Reading the status register is what clears these two causes; without it the loop
            // would see them again.
            case uart::kIirLineStatus: reg_read8(base + uart::kLsr); break;
            case uart::kIirModemStatus: reg_read8(base + uart::kMsr); break;
            default: break;
        }
    }
}

[[noreturn]] void power_fail() {
    for (;;) {
        mon_pioclr(0, 0x12);
        mon_appexit(0);
        console_write_string("+5V Error\r\n");
    }
}

}  // namespace

void external() {
    // The RS-485 driver enable follows UART 0's transmitter: release it once
    // the last bit is out, unless a driver (of either port) is still sending.
    if ((reg_read8(uart::kUart0Base + uart::kLsr) & uart::kLsrTemt) && !serial_transmitting()) {
        // Read with (1, 0), then written back with one bit cleared, so that the other CS3 bits
        // keep their state.
        unsigned long cs3 = mon_readnwriteCS3(1, 0);
        mon_readnwriteCS3(0, cs3 & ~static_cast<unsigned long>(hw::board::kCs3SerialTransmit) & 0xFFFF);
    }
    uint32_t msr = ppc_mfmsr();
    ppc_mtmsr(msr & ~MSR_EE);
    for (;;) {
        uint32_t pending = uint32_t(mon_getdcr(uic::kMsr));
        bool again = false;
        if (pending & uic::kMalSerr) nx_enet_SerrInt();
        if (pending & uic::kMalTxEob) {
            nx_enet_TxInt();
            again = true;
        }
        if (pending & uic::kMalRxEob) {
            mon_watchdog2();
            nx_enet_RxInt();
            bPacketReceived = 1;
            again = true;
        }
        if (pending & uic::kMalTxDe) nx_enet_txdeInt();
        if (pending & uic::kMalRxDe) nx_enet_rxdeInt();
        if (pending & uic::kEmac) nx_enet_EmacErr();
        dcr_write(uic::kSr, uic::kEthernet);
        // Does not return, so no later source is served once this bit is seen.
        if (pending & uic::kPowerFail) power_fail();
        if (pending & uic::kClock) {
            clock_interrupt();
            mon_setdcr(uic::kSr, uic::kClock);
            again = true;
        }
        if (pending & uic::kUart0) {
            uart_service(uart::kUart0Base);
            mon_setdcr(uic::kSr, uic::kUart0);
            again = true;
        }
        if (pending & uic::kUart1) {
            uart_service(uart::kUart1Base);
            mon_setdcr(uic::kSr, uic::kUart1);
            again = true;
        }
        if (pending & uic::kCan) {
            if (TX_EVENT_FLAGS_GROUP* f = peripheral_event_flags()) tx_event_flags_set(f, 1, TX_OR);
            mon_setdcr(uic::kSr, uic::kCan);
            again = true;
        }
        if (pending & uic::kFrequency) {
            gdwFrequencyCnt = gdwFrequencyCnt + 1;
            // The 1000th interrupt masks its own source, so a fast input cannot hold the processor
            // in this loop for ever.
            if (gdwFrequencyCnt >= kFrequencyLimit) dcr_write(uic::kEr, dcr_read(uic::kEr) & ~uic::kFrequency);
            mon_setdcr(uic::kSr, uic::kFrequency);
            again = true;
        }
        if (pending & uic::kDma2) {
            sd_card_rx_isr(nullptr);
            mon_setdcr(hw::dma::kStatus, hw::dma::kCh2Ack);
            mon_setdcr(uic::kSr, uic::kDma2);
            continue;
        }
        // The Ethernet sources that leave again false end the loop after one pass if they come
        // alone.
        if (!again) break;
    }
    ppc_mtmsr(msr);
}

// With a divisor of 4, ticks 1 to 3 only count and the 4th signals the display and restarts at 0;
// a divisor of 0 or 1 signals on every tick.
void fit_handler() {
    DisplayFitFields d = display_fit_fields();
    if (!d.fit_ticks || !d.fit_divisor) return;
    *d.fit_ticks = uint16_t(*d.fit_ticks + 1);
    // "Reached" rather than "equal": a divisor lowered mid-count must not
    // let the count run round 65,536 before the next frame.
    if (*d.fit_ticks >= *d.fit_divisor) {
        // The event group may still be null while the counters exist; the frame is counted all the
        // same.
        if (d.events) tx_event_flags_set(d.events, 1, TX_OR);
        if (d.frame_periods) *d.frame_periods = uint8_t(*d.frame_periods + 1);
        *d.fit_ticks = 0;
    }
}

void CheckMacRX(unsigned long) {
    if (!bPacketReceived) nx_enet_reset();
    bPacketReceived = 0;
}
