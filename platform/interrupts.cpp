#include "platform/interrupts.h"

#include "hw/processor.h"
#include "platform/isr_hooks.h"
#include "platform/monitor.h"
#include "hw/regs.h"

volatile uint8_t bPacketReceived = 0;
volatile uint32_t gdwFrequencyCnt = 0;

namespace {

constexpr unsigned kIir = 2, kLsr = 5, kMsr = 6;
constexpr uint8_t kLsrDataReady = 0x01, kLsrTransmitterEmpty = 0x40;
constexpr unsigned long kCs3SerialTransmit = 0x0100;
constexpr uint32_t kFrequencyLimit = 1000;

// The drivers can swap UARTs, so the owner is looked up on every interrupt.
int driver_for(uint32_t base) {
    for (int d = 0; d < kSerialDrivers; d++)
        if (serial_driver_base(d) == base) return d;
    return -1;
}

void uart_service(uint32_t base) {
    for (;;) {
        uint8_t id = reg_read8(base + kIir);
        if (id & 0x01) return;
        // The upper bits only say whether the FIFOs are on.
        switch (id & 0x0F) {
            case 0x04:
            case 0x0C:
                while (reg_read8(base + kLsr) & kLsrDataReady) {
                    uint8_t c = reg_read8(base);
                    int d = driver_for(base);
                    if (d >= 0) serial_driver_rx_isr(d, c);
                }
                break;
            case 0x02: {
                int d = driver_for(base);
                if (d >= 0) serial_driver_tx_isr(d);
                break;
            }
            case 0x06: reg_read8(base + kLsr); break;
            case 0x00: reg_read8(base + kMsr); break;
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
    // the last bit is out.
    if (reg_read8(UART0_REGS + kLsr) & kLsrTransmitterEmpty) {
        unsigned long cs3 = mon_readnwriteCS3(1, 0);
        mon_readnwriteCS3(0, cs3 & ~kCs3SerialTransmit & 0xFFFF);
    }
    uint32_t msr = ppc_mfmsr();
    ppc_mtmsr(msr & ~MSR_EE);
    for (;;) {
        uint32_t pending = uint32_t(mon_getdcr(DCR_UIC0_MSR));
        bool again = false;
        if (pending & UIC0_MAL_SERR) nx_enet_SerrInt();
        if (pending & UIC0_MAL_TXEOB) {
            nx_enet_TxInt();
            again = true;
        }
        if (pending & UIC0_MAL_RXEOB) {
            mon_watchdog2();
            nx_enet_RxInt();
            bPacketReceived = 1;
            again = true;
        }
        if (pending & UIC0_MAL_TXDE) nx_enet_txdeInt();
        if (pending & UIC0_MAL_RXDE) nx_enet_rxdeInt();
        if (pending & UIC0_EMAC) nx_enet_EmacErr();
        dcr_write(DCR_UIC0_SR, UIC0_ETHERNET);
        if (pending & UIC0_PFAIL) power_fail();
        if (pending & UIC0_CLOCK) {
            clock_interrupt();
            mon_setdcr(DCR_UIC0_SR, UIC0_CLOCK);
            again = true;
        }
        if (pending & UIC0_UART0) {
            uart_service(UART0_REGS);
            mon_setdcr(DCR_UIC0_SR, UIC0_UART0);
            again = true;
        }
        if (pending & UIC0_UART1) {
            uart_service(UART1_REGS);
            mon_setdcr(DCR_UIC0_SR, UIC0_UART1);
            again = true;
        }
        if (pending & UIC0_CAN) {
            if (TX_EVENT_FLAGS_GROUP* f = peripheral_event_flags()) tx_event_flags_set(f, 1, TX_OR);
            mon_setdcr(DCR_UIC0_SR, UIC0_CAN);
            again = true;
        }
        if (pending & UIC0_FREQ) {
            gdwFrequencyCnt = gdwFrequencyCnt + 1;
            if (gdwFrequencyCnt >= kFrequencyLimit) dcr_write(DCR_UIC0_ER, dcr_read(DCR_UIC0_ER) & ~UIC0_FREQ);
            mon_setdcr(DCR_UIC0_SR, UIC0_FREQ);
            again = true;
        }
        if (pending & UIC0_DMA2) {
            sd_card_rx_isr(nullptr);
            mon_setdcr(DCR_DMA_SR, 0x22200000);
            mon_setdcr(DCR_UIC0_SR, UIC0_DMA2);
            continue;
        }
        if (!again) break;
    }
    ppc_mtmsr(msr);
}

void fit_handler() {
    DisplayFitFields d = display_fit_fields();
    if (!d.fit_ticks || !d.fit_divisor) return;
    *d.fit_ticks = uint16_t(*d.fit_ticks + 1);
    // "Reached" rather than "equal": a divisor lowered mid-count must not
    // let the count run round 65,536 before the next frame.
    if (*d.fit_ticks >= *d.fit_divisor) {
        if (d.events) tx_event_flags_set(d.events, 1, TX_OR);
        if (d.frame_periods) *d.frame_periods = uint8_t(*d.frame_periods + 1);
        *d.fit_ticks = 0;
    }
}

void CheckMacRX(unsigned long) {
    if (!bPacketReceived) nx_enet_reset();
    bPacketReceived = 0;
}
