// The driver's six interrupt handlers, called by the interrupt dispatcher
// with external interrupts off. Thread-side paths mask these sources while
// they work, so nothing here needs a lock and no interrupt is lost.
#include "hw/byteorder.h"
#include "hw/emac.h"
#include "hw/mal.h"
#include "hw/regs.h"
#include "hw/uic.h"
#include "net/enet_driver.h"
#include "platform/isr_hooks.h"

using namespace hw;

namespace {

constexpr uint16_t kTypeIp = 0x0800, kTypeArp = 0x0806, kTypeRarp = 0x8035;
constexpr ULONG kShortestIp = kEnetHeader + 20;
constexpr unsigned kIpTotalLength = kEnetHeader + 2;
constexpr uint32_t kRxOffset = 2;

uint8_t* rx_descriptor(unsigned i) { return nx_ppc405_record.rxDescriptors + i * mal::kDescSize; }

// Back to the controller with the buffer it had.
void rearm(unsigned i) {
    uint8_t* d = rx_descriptor(i);
    bo::put_be16(d, mal::kDescLength, 0);
    bo::put_be16(d, mal::kDescControl,
                 uint16_t(mal::kDescReady | mal::kDescInterrupt | (i == kEnetRxDescriptors - 1 ? mal::kDescWrap : 0)));
}

// How much of a received frame goes up, or 0 to drop it. The frame may
// carry filler after an IP datagram; a datagram that claims more than
// arrived (or less than its own header) is dropped.
ULONG kept_length(const uint8_t* frame, ULONG length) {
    if (length < kEnetHeader || length > kEnetMaxFrame) return 0;
    const uint16_t type = bo::get_be16(frame, 12);
    if (type == kTypeArp || type == kTypeRarp) return length;
    if (type != kTypeIp || length < kShortestIp) return 0;
    const ULONG total = bo::get_be16(frame, kIpTotalLength);
    if (total < kShortestIp - kEnetHeader || kEnetHeader + total > length) return 0;
    return kEnetHeader + total;
}

void deliver(NX_PACKET* p, ULONG length) {
    NX_IP* ip = nx_ppc405_record.ip;
    const uint16_t type = bo::get_be16(p->nx_packet_prepend_ptr, 12);
    p->nx_packet_prepend_ptr += kEnetHeader;
    p->nx_packet_append_ptr = p->nx_packet_prepend_ptr + (length - kEnetHeader);
    p->nx_packet_length = length - kEnetHeader;
    if (type == kTypeIp)
        _nx_ip_packet_deferred_receive(ip, p);
    else if (type == kTypeArp)
        _nx_arp_packet_deferred_receive(ip, p);
    else
        _nx_rarp_packet_deferred_receive(ip, p);
}

// The next waiting frame, if the transmitter is free.
void start_next() {
    EnetRecord& r = nx_ppc405_record;
    NX_PACKET* next = r.queue;
    if (r.txBusy || !next) return;
    r.queue = next->nx_packet_queue_next;
    next->nx_packet_queue_next = nullptr;
    r.txPacket = next;
    nx_enet_tx_start(next->nx_packet_prepend_ptr, next->nx_packet_length);
}

}  // namespace

void nx_enet_TxInt() {
    EnetRecord& r = nx_ppc405_record;
    dcr_write(mal::kTxEobStatus, dcr_read(mal::kTxEobStatus));
    if (!r.txDescriptors || !r.txBusy) return;
    uint8_t* d = r.txDescriptors + r.txIndex * mal::kDescSize;
    if (bo::get_be16(d, mal::kDescControl) & mal::kDescReady) return;  // not out yet
    if (NX_PACKET* p = r.txPacket) {
        p->nx_packet_prepend_ptr += kEnetHeader;
        p->nx_packet_length -= kEnetHeader;
        nx_packet_transmit_release(p);
    }
    r.txPacket = nullptr;
    bo::put_be32(d, mal::kDescBuffer, 0);
    r.txBusy = 0;
    start_next();
}

void nx_enet_RxInt() {
    EnetRecord& r = nx_ppc405_record;
    const uint32_t eob = dcr_read(mal::kRxEobStatus);
    if (!(eob & mal::kChannel0)) return;
    dcr_write(mal::kRxEobStatus, mal::kChannel0);
    if (!r.rxDescriptors || !r.pool) return;
    for (unsigned n = 0; n < kEnetRxDescriptors; n++) {
        const unsigned i = r.rxIndex;
        uint8_t* d = rx_descriptor(i);
        const uint16_t control = bo::get_be16(d, mal::kDescControl);
        if (control & mal::kDescReady) break;
        r.rxIndex = (i + 1) % kEnetRxDescriptors;
        NX_PACKET* p = r.rxPackets[i];
        const ULONG length = bo::get_be16(d, mal::kDescLength);
        // Anything not delivered keeps its buffer: the descriptor is simply
        // given back.
        const ULONG kept = (control & mal::kDescRxErrors) || !p || !r.ip
                               ? 0
                               : kept_length(p->nx_packet_prepend_ptr + kRxOffset, length);
        NX_PACKET* fresh = nullptr;
        if (!kept || nx_packet_allocate(r.pool, &fresh, NX_RECEIVE_PACKET, NX_NO_WAIT) != NX_SUCCESS) {
            rearm(i);
            continue;
        }
        r.rxPackets[i] = fresh;
        bo::put_be32(d, mal::kDescBuffer,
                     bus_address(fresh->nx_packet_prepend_ptr + kRxOffset, mal::kRxBufferSize * mal::kRxBufferUnit));
        rearm(i);
        p->nx_packet_prepend_ptr += kRxOffset;
        deliver(p, kept);
    }
}

void nx_enet_txdeInt() {
    dcr_write(mal::kTxDescError, dcr_read(mal::kTxDescError));
    if (!nx_ppc405_record.txDescriptors) return;
    if (nx_enet_tx_ring_init() == NX_SUCCESS) {
        dcr_write(mal::kTxActivate, mal::kChannel0);
        start_next();  // frames queued behind the lost one go on
    }
}

void nx_enet_rxdeInt() {
    dcr_write(mal::kRxDescError, dcr_read(mal::kRxDescError));
    if (!nx_ppc405_record.rxDescriptors) return;
    if (nx_enet_rx_ring_init(true) == NX_SUCCESS) {
        dcr_write(mal::kRxReset, mal::kChannel0);
        dcr_write(mal::kRxActivate, mal::kChannel0);
    }
}

void nx_enet_SerrInt() {
    const uint32_t status = dcr_read(mal::kErrorStatus);
    dcr_write(mal::kErrorStatus, status);
    if (!(status & mal::kErrorValid) || !nx_ppc405_record.rxDescriptors) return;
    if (status & mal::kErrorReinitialise) {
        if (nx_enet_hw_init() == NX_SUCCESS) start_next();
        nx_enet_int_enable();
        return;
    }
    if (!(status & mal::kErrorChannelBits)) return;
    const bool receive = (status & mal::kErrorReceiveChannel) != 0;
    const UINT st = receive ? nx_enet_rx_ring_init(true) : nx_enet_tx_ring_init();
    if (st != NX_SUCCESS) return;
    if (!(dcr_read(mal::kRxActivate) & mal::kChannel0)) {
        dcr_write(mal::kRxReset, mal::kChannel0);
        dcr_write(mal::kRxActivate, mal::kChannel0);
    }
    if (!(dcr_read(mal::kTxActivate) & mal::kChannel0)) {
        dcr_write(mal::kTxReset, mal::kChannel0);
        dcr_write(mal::kTxActivate, mal::kChannel0);
    }
    start_next();
}

void nx_enet_EmacErr() { reg_write32(emac::kIntStatus, reg_read32(emac::kIntStatus)); }

void nx_ppc405_ISR() {
    // A source that never clears would hold the processor here: the passes
    // are bounded.
    constexpr int kPasses = 64;
    for (int pass = 0; pass < kPasses; ++pass) {
        const uint32_t pending = dcr_read(uic::kMsr) & uic::kEthernet;
        if (!pending) return;
        if (pending & uic::kMalSerr) nx_enet_SerrInt();
        if (pending & uic::kMalTxEob) nx_enet_TxInt();
        if (pending & uic::kMalRxEob) nx_enet_RxInt();
        if (pending & uic::kMalTxDe) nx_enet_txdeInt();
        if (pending & uic::kMalRxDe) nx_enet_rxdeInt();
        if (pending & uic::kEmac) nx_enet_EmacErr();
        dcr_write(uic::kSr, uic::kEthernet);
    }
}
