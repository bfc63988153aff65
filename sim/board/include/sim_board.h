// The whole simulated board as the firmware sees it: every device model
// mapped on the register bus, with the injectable inputs tests drive.
#pragma once

#include <memory>
#include <string>

#include "hw/board.h"
#include "hw/uart.h"
#include "hw/uic.h"
#include "sim_board_regs.h"
#include "sim_can.h"
#include "sim_clock_generator.h"
#include "sim_display_dma.h"
#include "sim_display_link.h"
#include "sim_display_logic.h"
#include "sim_dvi_receiver.h"
#include "sim_ebc.h"
#include "sim_edid_eeprom.h"
#include "sim_ethernet.h"
#include "sim_face_writer.h"
#include "sim_frame_memory.h"
#include "sim_host_link.h"
#include "sim_iic.h"
#include "sim_iic_bus.h"
#include "sim_modem.h"
#include "sim_sd.h"
#include "sim_uart.h"
#include "sim_uic.h"
#include "sim_video_decoder.h"

namespace sim {

// Joins a UART's line to a host endpoint ("pty", "tcp:PORT"): received bytes
// reach the model through the simulation's host posts; the UART stops
// sending when the link closes. A `role` makes it a connector that outlives
// the board's restarts (HostLink::open).
std::unique_ptr<HostLink> join_uart(const std::string& spec, Uart& uart, std::string* error = nullptr,
                                    const std::string& role = "");
// Joins the CAN bus to a host endpoint carrying candump-style lines
// (sim_can.h): the host's lines arrive as frames, the sign's frames go out
// as lines; lines that do not read as a frame are skipped.
std::unique_ptr<HostLink> join_can(const std::string& spec, CanBus& bus, std::string* error = nullptr,
                                   const std::string& role = "");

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
    // model on the line, its exchange printed), and the CAN bus to --can
    // (default "none"); sets the light sensor from --light-level. Prints
    // each endpoint. Returns what could not be opened ("" when all were),
    // e.g. a TCP port the host already uses.
    std::string attach_host_endpoints();

    Uic& uic() { return uic_; }
    Uart& uart0() { return uart0_; }
    Uart& uart1() { return uart1_; }
    Register16& cs3() { return cs3_; }
    Register16& fpga_reset() { return fpga_reset_; }
    CanBus& can() { return can_; }
    // The on-board light sensor's reading (kept across restarts: it is light).
    void set_light_level(uint16_t level) { light_.set(level); }
    DmaStatus& dma() { return dma_; }
    Register16& module_type() { return module_type_; }
    Ebc& ebc() { return ebc_; }
    Ethernet& ethernet() { return ethernet_; }
    DisplayLogic& display_logic() { return display_logic_; }
    DisplayLink& display_link() { return display_link_; }
    DisplayDma& display_dma() { return display_dma_; }
    FrameMemory& frame_memory() { return frame_memory_; }
    FaceWriter& face() { return face_; }
    // The IIC controller and its bus, with the video input's devices at
    // their addresses (hw::iic); a test attaches its own targets to the bus.
    IicController& iic() { return iic_; }
    IicBus& iic_bus() { return iic_bus_; }
    DviReceiver& dvi_receiver() { return dvi_receiver_; }
    ClockGenerator& clock_generator() { return clock_generator_; }
    VideoDecoder& video_decoder() { return video_decoder_; }
    EdidEeprom& edid_eeprom() { return edid_eeprom_; }
    // Keeps the sign face as face.png in `folder` (and, with a `frames`
    // folder, every changed frame numbered there).
    void show_face(const std::string& folder, const std::string& frames = "") { face_.start(folder, frames); }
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
    Register16 module_type_{hw::board::kModuleType};
    Ebc ebc_;
    Ethernet ethernet_{&uic_};
    DisplayLogic display_logic_;
    DisplayLink display_link_{&ebc_};
    FrameMemory frame_memory_;
    DisplayDma display_dma_{dma_, display_logic_, frame_memory_};
    FaceWriter face_{display_logic_, frame_memory_};
    CanBus can_{&uic_};
    IicBus iic_bus_;
    IicController iic_{iic_bus_};
    DviReceiver dvi_receiver_;
    ClockGenerator clock_generator_;
    VideoDecoder video_decoder_;
    EdidEeprom edid_eeprom_;
    Register16 light_{hw::board::kLightSensor};
    std::unique_ptr<HostLink> links_[2];
    std::unique_ptr<HostLink> can_link_;
    std::unique_ptr<SdSlot> sd_;
    std::unique_ptr<HayesModem> modem_;
};

}  // namespace sim
