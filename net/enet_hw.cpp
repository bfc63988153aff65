// Set-up of the controller, the memory access layer and the descriptor
// rings, and the interrupt sources.
#include <cstring>

#include "hw/byteorder.h"
#include "hw/emac.h"
#include "hw/mal.h"
#include "hw/phy.h"
#include "hw/processor.h"
#include "hw/regs.h"
#include "hw/uic.h"
#include "net/enet_driver.h"
#include "net/enet_link.h"
#include "net/enet_state.h"
#include "net/phy.h"

using namespace hw;

namespace {

// With 8 reads a pass, wait_mal_reset gives up after 10,000,000 reads.
constexpr uint32_t kResetPasses = 1250000;
constexpr int kResetReadsPerPass = 8;
constexpr int kNegotiationPolls = 7000;
constexpr uint32_t kRxBufferBytes = mal::kRxBufferSize * mal::kRxBufferUnit;
constexpr uint32_t kRxOffset = 2;  // puts the IP header after the frame header on 4 bytes

uint8_t* rx_descriptor(unsigned i) { return nx_ppc405_record.rxDescriptors + i * mal::kDescSize; }

// Descriptor 39, the last, carries the wrap bit that sends the controller back to descriptor 0.
uint16_t rx_ready_control(unsigned i) {
    return uint16_t(mal::kDescReady | mal::kDescInterrupt | (i == kEnetRxDescriptors - 1 ? mal::kDescWrap : 0));
}

bool wait_mal_reset() {
    for (uint32_t pass = 0; pass < kResetPasses; pass++)
        for (int r = 0; r < kResetReadsPerPass; r++)
            if (!(dcr_read(mal::kConfig) & mal::kConfigReset)) return true;
    return false;
}

// Keeps the read-change-write of shared interrupt registers in one piece. The old MSR is put back,
// not EE switched on, so a call from an interrupt handler leaves external interrupts off.
void with_external_masked(void (*body)(uint32_t), uint32_t arg) {
    const uint32_t msr = ppc_mfmsr();
    ppc_mtmsr(msr & ~MSR_EE);
    body(arg);
    ppc_mtmsr(msr);
}

// Reads the negotiated speed and duplex, so these must be in the link state before the call.
void program_address_and_modes() {
    uint8_t mac[6];
    nx_get_mac_address(mac);
    reg_write32(emac::kAddressHigh, uint32_t(mac[0]) << 8 | mac[1]);
    reg_write32(emac::kAddressLow, bo::get_be32(mac + 2));
    const EnetLinkState& s = enet_link_state();
    reg_write32(emac::kMode1, enet_mode1(s.speed, s.duplex));
    reg_write32(emac::kRxMode, emac::kRxModeSetup);
    reg_write32(emac::kSetup58, emac::kSetup58Value);
    reg_write32(emac::kSetup60, emac::kSetup60Value);
    reg_write32(emac::kSetup64, emac::kSetup64Value);
}

}  // namespace

// Clears only the Ethernet enable bits. Sections must not be nested: the end of an inner one would
// turn the sources on again inside the outer one.
EnetSourcesMasked::EnetSourcesMasked() {
    with_external_masked([](uint32_t) { dcr_write(uic::kEr, dcr_read(uic::kEr) & ~uic::kEthernet); }, 0);
}

EnetSourcesMasked::~EnetSourcesMasked() {
    if (!nx_ppc405_record.interruptsOn) return;
    with_external_masked([](uint32_t) { dcr_write(uic::kEr, dcr_read(uic::kEr) | uic::kEthernet); }, 0);
}

// Fills every descriptor with a new packet. A failed allocation returns at once with the ring
// partly filled, so the caller must not activate the channel then.
UINT nx_enet_rx_ring_init(bool release) {
    EnetRecord& r = nx_ppc405_record;
    for (unsigned i = 0; i < kEnetRxDescriptors; i++) {
        // All old packets go back before the first new one is taken, so the refill can draw on
        // them.
        if (release && r.rxPackets[i]) nx_packet_release(r.rxPackets[i]);
        r.rxPackets[i] = nullptr;
    }
    for (unsigned i = 0; i < kEnetRxDescriptors; i++) {
        uint8_t* d = rx_descriptor(i);
        std::memset(d, 0, mal::kDescSize);
        NX_PACKET* p = nullptr;
        // No waiting, since the error handlers also call this from interrupt level.
        UINT st = nx_packet_allocate(r.pool, &p, NX_RECEIVE_PACKET, NX_NO_WAIT);
        if (st != NX_SUCCESS) return st;
        r.rxPackets[i] = p;
        bo::put_be32(d, mal::kDescBuffer, bus_address(p->nx_packet_prepend_ptr + kRxOffset, kRxBufferBytes));
        // Written last, as the ready bit gives the descriptor to the controller.
        bo::put_be16(d, mal::kDescControl, rx_ready_control(i));
    }
    // The controller must restart at descriptor 0 as well, which is why callers reset the receive
    // channel afterwards.
    r.rxIndex = 0;
    return NX_SUCCESS;
}

// Gives up the frame being sent but leaves r.queue alone; the handlers go on with it through
// start_next. The wrap bit keeps the controller on this single descriptor.
UINT nx_enet_tx_ring_init() {
    EnetRecord& r = nx_ppc405_record;
    if (r.txPacket) nx_packet_transmit_release(r.txPacket);
    r.txPacket = nullptr;
    std::memset(r.txDescriptors, 0, mal::kDescSize);
    bo::put_be16(r.txDescriptors, mal::kDescControl, mal::kDescWrap);
    r.txBusy = 0;
    return NX_SUCCESS;
}

// Runs at initialisation and again from nx_enet_SerrInt. The order is reset, negotiation, rings,
// table addresses, activation: an activated channel may read its table at once.
UINT nx_enet_hw_init() {
    EnetLinkState& s = enet_link_state();
    EnetRecord& r = nx_ppc405_record;
    if (s.gbyEnetEnabled) return NX_NOT_SUCCESSFUL;
    dcr_write(mal::kConfig, mal::kConfigReset);
    if (!wait_mal_reset()) return NX_NOT_SUCCESSFUL;

    int want100 = 0, wantFull = 0;
    // The two flags go in as the offer and come back as the result.
    enet_offer(&want100, &wantFull);
    phy_autoneg(kNegotiationPolls, &want100, &wantFull);  // carries on with what came back
    s.speed = want100 ? kEnetSpeed100 : kEnetSpeed10;
    s.duplex = wantFull ? kEnetFull : kEnetHalf;
    uint16_t vendor = 0;
    // Written back only after a good read, so the register's other bits are kept.
    if (nx_rd_dp83843(phy::kVendor, &vendor) == 0)
        nx_wr_dp83843(phy::kVendor, uint16_t((vendor & ~phy::kVendorClear) | phy::kVendorSet));

    dcr_write(emac::kChipControlDcr, emac::kChipControlEthernet);
    dcr_write(mal::kConfig, dcr_read(mal::kConfig) | mal::kConfigSetup);
    // A set-up again after a MAL error first gives back what the ring held.
    UINT st = nx_enet_rx_ring_init(true);
    // Both channels are still inactive here, so the controller does not run on a half-filled ring.
    if (st != NX_SUCCESS) return st;
    nx_enet_tx_ring_init();

    dcr_write(mal::kTxReset, mal::kChannel0);
    dcr_write(mal::kRxReset, mal::kChannel0);
    dcr_write(mal::kTxTable0, bus_address(r.txDescriptors, kEnetTxTableBytes));
    dcr_write(mal::kRxTable0, bus_address(r.rxDescriptors, kEnetRxDescriptors * mal::kDescSize));
    dcr_write(mal::kRxBufferSize0, mal::kRxBufferSize);
    dcr_write(mal::kTxActivate, mal::kChannel0);
    dcr_write(mal::kRxActivate, mal::kChannel0);

    reg_write32(emac::kMode0, emac::kMode0TxRxEnable);
    program_address_and_modes();
    return NX_SUCCESS;
}

void nx_enet_int_enable() {
    // Set first, so that an EnetSourcesMasked section ending later turns the sources on again.
    nx_ppc405_record.interruptsOn = true;
    with_external_masked(
        [](uint32_t) {
            dcr_write(uic::kEr, dcr_read(uic::kEr) | uic::kEthernet);
            dcr_write(mal::kIntEnable, mal::kIntEnableAll);
            reg_write32(emac::kIntEnable, emac::kIntEnableAll);
            // Only the driver's own sources: another device's latched
            // interrupt must not be lost.
            dcr_write(uic::kSr, uic::kEthernet);
            dcr_write(uic::kPr, dcr_read(uic::kPr) | uic::kEthernet);
            dcr_write(uic::kTr, dcr_read(uic::kTr) | uic::kTrEthernetSetup);
            dcr_write(uic::kVcr, uic::kVcrEthernetSetup);
            // Cleared a second time to drop what was latched while polarity and trigger were being
            // changed.
            dcr_write(uic::kSr, uic::kEthernet);
        },
        0);
}

void nx_enet_int_disable() {
    // With this false, the end of a surrounding EnetSourcesMasked section leaves the sources off.
    nx_ppc405_record.interruptsOn = false;
    with_external_masked(
        [](uint32_t) {
            dcr_write(uic::kEr, dcr_read(uic::kEr) & ~uic::kEthernet);
            dcr_write(mal::kIntEnable, 0);
            reg_write32(emac::kIntEnable, 0);
            dcr_write(uic::kSr, uic::kEthernet);
        },
        0);
}

// Acts only when the hardware has answered and the link is up. The soft reset loses the
// controller's settings, so address and modes are written again before both directions are
// enabled. The rings are not touched.
void nx_enet_reset() {
    const EnetLinkState& s = enet_link_state();
    if (s.gbyEnetEnabled || s.ls != 1) return;
    reg_write32(emac::kMode0, emac::kMode0SoftReset);
    for (uint32_t pass = 0; pass < kResetPasses; pass++)
        if (!(reg_read32(emac::kMode0) & emac::kMode0SoftReset)) break;
    program_address_and_modes();
    reg_write32(emac::kMode0, emac::kMode0TxRxEnable);
}
