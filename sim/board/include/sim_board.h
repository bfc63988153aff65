// The whole simulated board as the firmware sees it: every device model
// mapped on the register bus, with the injectable inputs tests drive.
#pragma once

#include <memory>
#include <string>

#include "hw/board.h"
#include "hw/uart.h"
#include "hw/uic.h"
#include "sim_board_regs.h"
#include "sim_sd.h"
#include "sim_uart.h"
#include "sim_host_link.h"
#include "sim_modem.h"
#include "sim_uic.h"

namespace sim {

// Joins a UART's line to a host endpoint ("pty", "tcp:PORT"): received bytes
// reach the model through the simulation's host posts; the UART stops
// sending when the link closes.
std::unique_ptr<HostLink> join_uart(const std::string& spec, Uart& uart, std::string* error = nullptr);

class Board {
public:
    Board();  // power-on state, mapped
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // A board restart: every model back to power-on state, except that
    // UART 0's scratch register keeps the restart reason.
    void restart();
    // Joins the UARTs to the host as the command line asks: --uart0/--uart1
    // "pty" (default), "tcp:PORT" or "none", or --uart0 "modem" (a modem
    // model on the line, its exchange printed). Prints each endpoint.
    void attach_host_endpoints();

    Uic& uic() { return uic_; }
    Uart& uart0() { return uart0_; }
    Uart& uart1() { return uart1_; }
    Register16& cs3() { return cs3_; }
    Register16& fpga_reset() { return fpga_reset_; }
    DmaStatus& dma() { return dma_; }
    // Puts a card, backed by the image file at `image`, in the SD slot.
    SdSlot& attach_sd_card(const std::string& image);
    SdSlot* sd() { return sd_.get(); }
    HostLink* link(int uart) { return links_[uart ? 1 : 0].get(); }
    // Puts a modem on UART 0's line (in place of a host endpoint).
    HayesModem& attach_modem();
    HayesModem* modem() { return modem_.get(); }

    // Injectable inputs.
    void set_power_fail(bool failed) { uic_.set_input(hw::uic::kPowerFail, failed); }
    void set_clock_input(bool level) { uic_.set_input(hw::uic::kClock, level); }
    void set_can_interrupt(bool asserted) { uic_.set_input(hw::uic::kCan, asserted); }
    void set_ethernet_sources(uint32_t bits, bool asserted) { uic_.set_input(bits & hw::uic::kEthernet, asserted); }
    // One period of the frequency input: the edge latches the status bit.
    void pulse_frequency_input() {
        uic_.set_input(hw::uic::kFrequency, true);
        uic_.set_input(hw::uic::kFrequency, false);
    }

private:
    Uic uic_;
    Uart uart0_{hw::uart::kUart0Base, &uic_, hw::uic::kUart0};
    Uart uart1_{hw::uart::kUart1Base, &uic_, hw::uic::kUart1};
    Register16 cs3_{hw::board::kCs3Control};
    Register16 fpga_reset_{hw::board::kFpgaReset};
    DmaStatus dma_{&uic_};
    std::unique_ptr<HostLink> links_[2];
    std::unique_ptr<SdSlot> sd_;
    std::unique_ptr<HayesModem> modem_;
};

}  // namespace sim
