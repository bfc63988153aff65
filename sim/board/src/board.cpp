#include "sim_board.h"

#include <cstdio>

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
}

Board::~Board() {
    modem_.reset();
    sd_.reset();
    links_[0].reset();
    links_[1].reset();
    bus_unmap(&uart0_);
    bus_unmap(&uart1_);
    bus_unmap(&cs3_);
    bus_unmap(&fpga_reset_);
    dcr_unmap(&uic_);
    dcr_unmap(&dma_);
    set_external_interrupt_line(false);
}

void Board::restart() {
    uic_.reset();
    uart0_.reset(true);
    uart1_.reset();
    cs3_.reset();
    fpga_reset_.reset();
    dma_.reset();
    if (sd_) {
        sd_->dma.reset();
        sd_->host.reset();
        sd_->card.reset();
    }
}

SdSlot& Board::attach_sd_card(const std::string& image) {
    sd_.reset();
    sd_ = std::make_unique<SdSlot>(image, dma_);
    return *sd_;
}

HayesModem& Board::attach_modem() {
    links_[0].reset();
    modem_ = std::make_unique<HayesModem>(uart0_);
    return *modem_;
}

void Board::attach_host_endpoints() {
    Uart* uarts[2] = {&uart0_, &uart1_};
    for (int i = 0; i < 2; i++) {
        std::string spec = host_option(i ? "uart1" : "uart0", "pty");
        if (i == 0 && spec == "modem") {
            attach_modem().set_trace([](const std::string& line) {
                std::printf("modem: %s\n", line.c_str());
                std::fflush(stdout);
            });
            std::printf("UART 0: modem\n");
            continue;
        }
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
