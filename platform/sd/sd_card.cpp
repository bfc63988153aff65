// SD host access: commands, card initialisation, the card status, DMA
// completion and the host's presence word.
#include <cstring>

#include "hw/delay.h"
#include "hw/dma.h"
#include "hw/regs.h"
#include "hw/sd_host.h"
#include "platform/monitor.h"
#include "platform/sd/sd_card.h"
#include "platform/sd/sd_card_internal.h"

using namespace hw::sd_host;

uint8_t g_byEnableSmartCacheDebug = 0;
uint32_t sd_format_state = 0;

namespace sdcard {

SD_CARD_CONTEXT* g_active = nullptr;

bool tagged(const SD_CARD_CONTEXT* ctx) { return ctx && std::memcmp(ctx->tag, "SDRV", 4) == 0; }

uint32_t command_word(unsigned index, uint32_t arg, bool response) {
    return (response ? kCommandResponse : 0) | (0x40u + index) << 8 | arg >> 24;
}

uint32_t argument_word(uint32_t arg) { return (arg & 0x00FFFFFF) << 8; }

uint32_t command(unsigned index, uint32_t arg, bool response) {
    return sd_card_send_cmd(command_word(index, arg, response), argument_word(arg));
}

bool wait_response(uint32_t polls) {
    for (uint32_t i = 0; i < polls; ++i)
        if (sd_card_epld_read(kStatus) & kStatusResponseGood) return true;
    return false;
}

uint32_t rca_argument(const SD_CARD_CONTEXT* ctx) { return uint32_t(ctx->rca[0]) << 24 | uint32_t(ctx->rca[1]) << 16; }

}  // namespace sdcard

using namespace sdcard;

namespace {

void settle() { spin_delay(655350); }

}  // namespace

uint32_t sd_card_epld_read(uint32_t address) {
    reg_write32(kStatus, 0);
    return reg_read32(address);
}

void sd_card_epld_write(uint32_t address, uint32_t value) { reg_write32(address, value); }

void sd_card_reset_logic() { reg_write32(kStatus, kStatusResetHost); }

uint32_t sd_card_is_card_present() { return sd_card_epld_read(kPresence) & kPresenceCard; }
uint32_t sd_card_does_logic_support_sd_card() { return (sd_card_epld_read(kPresence) & kPresenceSdSupport) ? 1 : 0; }
uint32_t sd_card_get_logic_revision() { return sd_card_epld_read(kPresence) >> kPresenceRevisionShift; }

uint32_t sd_card_send_cmd(uint32_t command_word, uint32_t argument_word) {
    uint32_t i = 0;
    while (!(sd_card_epld_read(kStatus) & kStatusIdle))
        if (++i >= 65535) {
            mon_printf("sd_card_send_cmd: timeout\r\n");
            return 0;
        }
    sd_card_epld_write(kCommand, command_word);
    sd_card_epld_write(kArgument, argument_word);
    // The host needs this settle time after a command.
    settle();
    settle();
    return 1;
}

uint32_t sd_card_get_card_status(SD_CARD_CONTEXT* ctx) {
    if (!command(13, rca_argument(ctx), true)) return 0;
    if (!wait_response(65535)) return 0;
    return sd_card_epld_read(kResponse0);
}

uint32_t sd_card_is_card_ready(SD_CARD_CONTEXT* ctx) {
    for (int i = 0; i < 1000; ++i)
        if (sd_card_get_card_status(ctx) & 0x10000) return 1;
    mon_printf("sd_card_is_card_ready: timeout\r\n");
    return 0;
}

uint32_t sd_card_start_caching_at_sector(uint32_t sector) { return command(18, sector * 512, true); }

uint32_t sd_card_get_vender_id(SD_CARD_CONTEXT* ctx) { return ctx->cid[0] >> 24; }

namespace {

void set_clock(uint32_t value) {
    sd_card_epld_write(kClock, value);
    sd_card_epld_write(kClock, value | kClockApply);
}

// A command of the initialisation sequence; `n` numbers its warning.
void init_command(unsigned n, unsigned index, uint32_t arg, bool response) {
    if (!command(index, arg, response)) mon_printf("sd_card_init: warning%u\r\n", n);
    tx_thread_sleep(1);
}

bool response_good() { return wait_response(65535); }

void read_long_response(uint32_t out[4]) {
    out[0] = sd_card_epld_read(kResponse3);
    out[1] = sd_card_epld_read(kResponse2);
    out[2] = sd_card_epld_read(kResponse1);
    out[3] = sd_card_epld_read(kResponse0);
}

// Bits hi..lo of a 128-bit register held most significant word first.
uint32_t bits(const uint32_t r[4], unsigned hi, unsigned lo) {
    uint32_t v = 0;
    for (unsigned b = hi + 1; b-- > lo;) v = v << 1 | ((r[3 - b / 32] >> (b % 32)) & 1);
    return v;
}

// Byte addressing reaches 2 GB at most: high-capacity cards (CSD version 2)
// and larger standard ones are refused.
bool capacity_supported(const uint32_t csd[4]) {
    if (bits(csd, 127, 126) != 0) return false;
    uint64_t blocks = uint64_t(bits(csd, 73, 62) + 1) << (bits(csd, 49, 47) + 2);
    return (blocks << bits(csd, 83, 80)) <= (uint64_t(1) << 31);
}

}  // namespace

uint32_t sd_card_init(SD_CARD_CONTEXT* ctx) {
    init_command(1, 12, 0, false);
    init_command(2, 12, 0, false);
    set_clock(0);
    sd_card_epld_write(kCommand, kCommandResponse);
    init_command(3, 0, 0, false);

    bool ready = false;
    for (int attempt = 0; attempt < 5 && !ready; ++attempt) {
        init_command(4, 55, 0, true);
        if (response_good()) {
            init_command(5, 41, 0x0FF00000, true);
            tx_thread_sleep(2);
            ready = response_good() && (sd_card_epld_read(kResponse1) & kResponse1Ready);
        }
        if (!ready) tx_thread_sleep(50);
    }
    if (!ready) return 3;

    init_command(6, 2, 0, true);
    if (!response_good()) {
        mon_printf("CID Read CRC Error\n");
        return 2;
    }
    read_long_response(ctx->cid);
    init_command(7, 3, 0, true);
    if (!response_good()) {
        mon_printf("RCA Read CRC Error\n");
        return 2;
    }
    ctx->rca[0] = uint8_t(sd_card_epld_read(kResponse1));
    ctx->rca[1] = uint8_t(sd_card_epld_read(kResponse0) >> 24);
    init_command(8, 9, rca_argument(ctx), true);
    if (!response_good()) {
        mon_printf("CSD Read CRC Error\n");
        return 2;
    }
    read_long_response(ctx->csd);
    if (!capacity_supported(ctx->csd)) {
        mon_printf("sd_card_init: card above 2 GB not supported\r\n");
        return 2;
    }
    init_command(9, 7, rca_argument(ctx), true);
    if (!response_good()) {
        mon_printf("Card SELECT/DESELECT Read Error\n");
        return 2;
    }
    init_command(10, 16, 512, true);
    if (!response_good()) {
        mon_printf("Set Block Length Read CRC Error\n");
        return 2;
    }
    init_command(11, 55, rca_argument(ctx), true);
    if (!response_good()) {
        mon_printf("App Cmd Read CRC Error\n");
        return 2;
    }
    init_command(12, 6, 2, true);
    if (!response_good()) {
        mon_printf("Set Bus Width Read CRC Error\n");
        return 2;
    }
    sd_card_epld_write(kCommand, 0);
    std::memcpy(ctx->tag, "SDRV", 4);
    g_active = ctx;
    set_clock(3);
    return 0;
}

void sd_card_rx_isr(void* arg) {
    auto* ctx = arg ? static_cast<SD_CARD_CONTEXT*>(arg) : g_active;
    if (!tagged(ctx)) return;
    uint32_t status = mon_getdcr(hw::dma::kStatus);
    if (status & hw::dma::kCh2Error)
        tx_event_flags_set(&ctx->events, 2, TX_OR);
    else if (status & hw::dma::kCh2TerminalCount)
        tx_event_flags_set(&ctx->events, 1, TX_OR);
}
