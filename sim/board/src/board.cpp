#include "sim_board.h"

#include <cstdio>

#include "hw/display_link.h"
#include "hw/display_logic.h"
#include "hw/ebc.h"
#include "sim_host.h"

namespace sim {

std::unique_ptr<HostLink> join_uart(const std::string& spec, Uart& uart, std::string* error) {
    Uart* u = &uart;
    auto link = HostLink::open(
        spec, [u](const std::vector<uint8_t>& bytes) { post_from_host([u, bytes] { u->receive(bytes); }); }, error);
    if (!link) return link;
    HostLink* l = link.get();
    uart.set_sink([l](uint8_t c) { l->send(c); });
    link->set_on_close([u] { u->set_sink(nullptr); });
    return link;
}

Board::Board() {
    bus_map(hw::uart::kUart0Base, hw::uart::kSize, &uart0_);
    bus_map(hw::uart::kUart1Base, hw::uart::kSize, &uart1_);
    bus_map(hw::board::kCs3Control, 2, &cs3_);
    bus_map(hw::board::kFpgaReset, 2, &fpga_reset_);
    dcr_map(hw::uic::kSr, hw::uic::kDcrCount, &uic_);
    dcr_map(hw::dma::kStatus, 1, &dma_);
    bus_map(hw::board::kModuleType, 2, &module_type_);
    dcr_map(hw::ebc::kConfigAddress, 2, &ebc_);
    bus_map(hw::display_logic::kBase, DisplayLogic::kWindow, &display_logic_);
    bus_map(hw::display_link::kBase, DisplayLink::kWindow, &display_link_);
    frame_memory_.set_on_frame([this] { face_.frame_done(); });
}

Board::~Board() {
    sd_.reset();
    links_[0].reset();
    links_[1].reset();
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
    set_external_interrupt_line(false);
}

void Board::restart() {
    uic_.reset();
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
    if (sd_) {
        sd_->dma.reset();
        sd_->host.reset();
        sd_->card.reset();
    }
}

SdSlot& Board::attach_sd_card(const std::string& image) {
    sd_.reset();
    // A slot that left took channel 1's registers with it.
    display_dma_.map();
    sd_ = std::make_unique<SdSlot>(image, dma_);
    return *sd_;
}

void Board::attach_host_endpoints() {
    Uart* uarts[2] = {&uart0_, &uart1_};
    for (int i = 0; i < 2; i++) {
        std::string spec = host_option(i ? "uart1" : "uart0", "pty");
        std::string error;
        links_[i] = join_uart(spec, *uarts[i], &error);
        if (links_[i])
            std::printf("UART %d: %s\n", i, links_[i]->name().c_str());
        else if (!error.empty())
            std::printf("UART %d: %s\n", i, error.c_str());
    }
    std::fflush(stdout);
}

}  // namespace sim
