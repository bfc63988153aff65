/*
 * Wires the device models to the processor's address and DCR maps, to one another and to host
 * endpoints. Construction maps them, restart() resets the models with links and modem still
 * attached, and the destructor drops whatever holds pointers into the models before it unmaps
 * them. Host input passes through post_from_host before it reaches a model, while output goes
 * straight from the model's sink or tap to the link. These callbacks hold raw pointers, so a UART
 * or CAN bus must outlive its link.
 */
#include "sim_board.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "hw/display_link.h"
#include "hw/display_logic.h"
#include "hw/ebc.h"
#include "hw/iic.h"
#include "sim_host.h"

namespace sim {

std::unique_ptr<HostLink> join_uart(const std::string& spec, Uart& uart, std::string* error, const std::string& role) {
    Uart* u = &uart;
    // The posted closure takes its own copy of the bytes, because it may run after the callback's
    // argument is gone.
    auto link = HostLink::open(
        spec, [u](const std::vector<uint8_t>& bytes) { post_from_host([u, bytes] { u->receive(bytes); }); }, error,
        role);
    if (!link) return link;
    HostLink* l = link.get();
    uart.pace_input_by_fifo(true);
    uart.set_line_sink([l](const uint8_t* bytes, size_t n) { l->send(bytes, n); });
    // The sink holds the bare link pointer, so closing must take it off the UART, or the next
    // batch would go to a link that is gone.
    link->set_on_close([u] { u->set_line_sink(nullptr); });
    return link;
}

std::unique_ptr<HostLink> join_can(const std::string& spec, CanBus& bus, std::string* error, const std::string& role) {
    CanBus* b = &bus;
    // What the host sent after its last line end; a line longer than any
    // frame's is not kept, only marked to be skipped at its end.
    struct Line {
        std::string text;
        bool overlong = false;
    };
    // Kept across callbacks, since a line may come in pieces: "123#11" and then "22" with its
    // newline make one frame with data 11 22.
    auto partial = std::make_shared<Line>();
    auto link = HostLink::open(
        spec,
        [b, partial](const std::vector<uint8_t>& bytes) {
            constexpr size_t kLongest = 64;
            std::vector<CanFrame> frames;
            for (uint8_t c : bytes) {
                if (c != '\n') {
                    // The 64th character is still kept; the 65th marks the line, which is dropped
                    // whole at its newline, and the next starts clean.
                    if (partial->text.size() < kLongest)
                        partial->text += char(c);
                    else
                        partial->overlong = true;
                    continue;
                }
                CanFrame f;
                if (!partial->overlong &&
                    parse_can_line(reinterpret_cast<const uint8_t*>(partial->text.data()), partial->text.size(), &f))
                    frames.push_back(std::move(f));
                *partial = Line{};
            }
            // One post for the whole chunk keeps its frames in one deliver() call, and so in one
            // interrupt edge.
            if (!frames.empty()) post_from_host([b, frames] { b->deliver(frames); });
        },
        error, role);
    if (!link) return link;
    HostLink* l = link.get();
    int tap = bus.add_tap([l](const CanFrame& f) {
        for (char c : format_can_line(f) + "\n") l->send(uint8_t(c));
    });
    link->set_on_close([b, tap] { b->remove_tap(tap); });
    return link;
}

Board::Board() {
    bus_map(hw::uart::kUart0Base, hw::uart::kSize, &uart0_);
    bus_map(hw::uart::kUart1Base, hw::uart::kSize, &uart1_);
    bus_map(hw::board::kCs3Control, 2, &cs3_);
    bus_map(hw::board::kFpgaReset, 2, &fpga_reset_);
    bus_map(hw::board::kLightSensor, 2, &light_);
    set_board_can_bus(&can_);
    dcr_map(hw::uic::kSr, hw::uic::kDcrCount, &uic_);
    dcr_map(hw::dma::kStatus, 1, &dma_);
    bus_map(hw::board::kModuleType, 2, &module_type_);
    dcr_map(hw::ebc::kConfigAddress, 2, &ebc_);
    bus_map(hw::display_logic::kBase, DisplayLogic::kWindow, &display_logic_);
    bus_map(hw::display_link::kBase, DisplayLink::kWindow, &display_link_);
    bus_map(hw::iic::kBase, IicController::kWindow, &iic_);
    iic_bus_.attach(hw::iic::device_address(hw::iic::kDviReceiver), &dvi_receiver_);
    iic_bus_.attach(hw::iic::device_address(hw::iic::kClockGenerator), &clock_generator_);
    iic_bus_.attach(hw::iic::device_address(hw::iic::kVideoDecoder), &video_decoder_);
    iic_bus_.attach(hw::iic::device_address(hw::iic::kEdidEeprom), &edid_eeprom_);
    frame_memory_.set_on_frame([this] { face_.frame_done(); });
    face_.scale_by_dimming(&display_link_);
}

Board::~Board() {
    modem_.reset();
    sd_.reset();
    links_[0].reset();
    links_[1].reset();
    can_link_.reset();
    set_board_can_bus(nullptr);
    bus_unmap(&light_);
    bus_unmap(&uart0_);
    bus_unmap(&uart1_);
    bus_unmap(&cs3_);
    bus_unmap(&fpga_reset_);
    dcr_unmap(&uic_);
    dcr_unmap(&dma_);
    face_.stop();
    bus_unmap(&module_type_);
    dcr_unmap(&ebc_);
    bus_unmap(&display_logic_);
    bus_unmap(&display_link_);
    bus_unmap(&iic_);
    // Lowered at the end, so that a request still raised by this board does not stay on the
    // processor's input.
    set_external_interrupt_line(false);
}

void Board::restart() {
    uic_.reset();
    // UART 0 alone keeps its scratch register, so a value the firmware leaves there can be read
    // after the restart.
    uart0_.reset(true);
    uart1_.reset();
    cs3_.reset();
    fpga_reset_.reset();
    dma_.reset();
    module_type_.reset();
    ebc_.reset();
    ethernet_.reset();
    display_logic_.reset();
    display_link_.reset();
    frame_memory_.reset();
    display_dma_.reset();
    can_.reset();
    iic_.reset();
    dvi_receiver_.reset();
    clock_generator_.reset();
    video_decoder_.reset();
    edid_eeprom_.reset();
    if (sd_) {
        sd_->dma.reset();
        sd_->host.reset();
        sd_->card.reset();
    }
}

SdSlot& Board::attach_sd_card(const std::string& image) {
    // Explicit, because the assignment below would build the new slot before destroying the old
    // one, whose departure must come before the remapping. References from an earlier call end
    // here.
    sd_.reset();
    // A slot that left took channel 1's registers with it.
    display_dma_.map();
    sd_ = std::make_unique<SdSlot>(image, dma_);
    return *sd_;
}

HayesModem& Board::attach_modem() {
    links_[0].reset();
    modem_ = std::make_unique<HayesModem>(uart0_);
    return *modem_;
}

// Tries every endpoint even after a failure and returns the first failure's text, empty when there
// was none.
std::string Board::attach_host_endpoints() {
    std::string failed;
    Uart* uarts[2] = {&uart0_, &uart1_};
    for (int i = 0; i < 2; i++) {
        uarts[i]->keep_transmitted(false);
        std::string spec = host_option(i ? "uart1" : "uart0", "pty");
        // Only UART 0 takes "modem"; for UART 1 the word goes on to join_uart() like any other
        // spec.
        if (i == 0 && spec == "modem") {
            attach_modem().set_trace([](const std::string& line) {
                std::printf("modem: %s\n", line.c_str());
                std::fflush(stdout);
            });
            std::printf("UART 0: modem\n");
            continue;
        }
        std::string error;
        links_[i] = join_uart(spec, *uarts[i], &error, i ? "uart1" : "uart0");
        if (links_[i])
            std::printf("UART %d: %s\n", i, links_[i]->name().c_str());
        else if (!error.empty() && failed.empty())
            failed = "UART " + std::to_string(i) + ": " + error;
    }
    std::string error;
    can_link_ = join_can(host_option("can", "none"), can_, &error, "can");
    if (can_link_)
        std::printf("CAN: %s\n", can_link_->name().c_str());
    else if (!error.empty() && failed.empty())
        failed = "CAN: " + error;
    // Text that is no number gives 0, and only the low 16 bits are kept: 65936 becomes 400.
    light_.set(uint16_t(std::strtoul(host_option("light-level", "400").c_str(), nullptr, 10)));
    std::fflush(stdout);
    return failed;
}

}  // namespace sim
