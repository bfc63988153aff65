// The Ethernet driver's entry for the IP instance, its setters and the send
// path. Frames are sent one at a time from the one transmit descriptor;
// the rest wait in a queue linked through the packets.
#include <cstring>

#include "hw/byteorder.h"
#include "hw/emac.h"
#include "hw/mal.h"
#include "hw/phy.h"
#include "hw/regs.h"
#include "net/enet_driver.h"
#include "net/enet_link.h"
#include "net/enet_state.h"
#include "net/phy.h"

using namespace hw;

// Shared by the thread-side code here and the interrupt handlers. A change to the ring or queue
// fields from a thread belongs inside an EnetSourcesMasked section.
EnetRecord nx_ppc405_record;

namespace {

constexpr uint16_t kTypeIp = 0x0800, kTypeArp = 0x0806, kTypeRarp = 0x8035;
// Bounds the polling in wait_mode0, so a controller that never goes idle cannot hold the caller
// for good.
constexpr uint32_t kStopPasses = 1250000;
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// What must outlive the clearing of the record on the first driver call: an area or address set
// before that call is still here when initialise reads it.
struct Driver {
    bool started = false;
    NX_PACKET_POOL pool{};
    uint8_t* area = nullptr;
    uint8_t mac[6] = {0x00, 0x10, 0xEC, 0x00, 0x00, 0x01};  // until the monitor's ETHERADD is read
};

Driver& driver() {
    static Driver d;
    return d;
}

// The area a board without one given uses.
uint8_t* default_area() {
    // Pool first, then the two descriptor tables: 82368 + 32 + 40 * 8 = 82720 bytes. 82368 is a
    // multiple of 16, so the tables keep the area's alignment.
    alignas(16) static uint8_t area[kEnetAreaBytes];
    return area;
}

// True once all the given bits are set together, false when the passes run out. The callers here
// go on either way.
bool wait_mode0(uint32_t bits) {
    for (uint32_t i = 0; i < kStopPasses; i++)
        if ((reg_read32(emac::kMode0) & bits) == bits) return true;
    return false;
}

void stop_reception() {
    reg_write32(emac::kMode0, reg_read32(emac::kMode0) & ~emac::kMode0RxEnable);
    wait_mode0(emac::kMode0RxIdle);
}

// Writes back only the two enable bits of what was read, so a running transmitter stays on and no
// other bit is set again.
void restart_reception() {
    reg_write32(emac::kMode0, (reg_read32(emac::kMode0) & emac::kMode0TxRxEnable) | emac::kMode0RxEnable);
}

// The first two bytes come from the low half of msw, the other four from lsw: 0x0010 and
// 0xEC000001 give 00 10 EC 00 00 01.
void put_mac(uint8_t* p, ULONG msw, ULONG lsw) {
    p[0] = uint8_t(msw >> 8);
    p[1] = uint8_t(msw);
    bo::put_be32(p + 2, uint32_t(lsw));
}

// Works only from kEnetCreated. Each failure leaves its own state below kEnetInitialised, which is
// what makes NX_LINK_ENABLE refuse later.
void initialise(NX_IP_DRIVER* req) {
    EnetRecord& r = nx_ppc405_record;
    EnetLinkState& s = enet_link_state();
    Driver& d = driver();
    if (r.state != kEnetCreated) return;
    // A soft reset bit that still reads as set counts as no answer, and the PHY is then left
    // alone. Otherwise one PHY register must also be readable.
    bool answered = !(reg_read32(emac::kMode0) & emac::kMode0SoftReset);
    if (answered) {
        phy_reset();
        uint16_t control = 0;
        answered = nx_rd_dp83843(phy::kControl, &control) == 0;
    }
    if (!answered) {
        s.gbyEnetEnabled = kEnetAbsent;
        r.state = kEnetNoHardware;
        req->nx_ip_driver_status = NX_NOT_SUCCESSFUL;
        return;
    }
    // Has to come before nx_enet_hw_init, which refuses to run while this is not 0.
    s.gbyEnetEnabled = 0;
    uint8_t* area = d.area ? d.area : default_area();
    if (nx_packet_pool_create(&d.pool, "enet packet pool", kEnetPayload, area, kEnetPoolBytes) != NX_SUCCESS) {
        r.state = kEnetPoolFailed;
        req->nx_ip_driver_status = NX_NOT_SUCCESSFUL;
        return;
    }
    r.pool = &d.pool;
    r.txDescriptors = area + kEnetPoolBytes;
    r.rxDescriptors = area + kEnetPoolBytes + kEnetTxTableBytes;
    bus_address(area, kEnetAreaBytes);  // one window for the pool and both tables
    if (nx_enet_hw_init() != NX_SUCCESS) {
        // The pool goes as a whole, so the pointers to its packets are cleared, not released one
        // by one.
        nx_packet_pool_delete(&d.pool);
        std::memset(r.rxPackets, 0, sizeof r.rxPackets);
        r.txPacket = nullptr;
        r.pool = nullptr;
        r.state = kEnetSetupFailed;
        req->nx_ip_driver_status = NX_NOT_SUCCESSFUL;
        return;
    }
    NX_IP* ip = req->nx_ip_driver_ptr;
    ip->nx_ip_arp_physical_address_msw = ULONG(d.mac[0]) << 8 | d.mac[1];
    ip->nx_ip_arp_physical_address_lsw = bo::get_be32(d.mac + 2);
    ip->nx_ip_driver_mtu = kEnetMaxFrame;
    ip->nx_ip_driver_mapping_needed = 1;
    ip->nx_ip_driver_link_up = 0;
    r.ip = ip;
    r.queue = nullptr;
    r.state = kEnetInitialised;
}

// Takes over the packet: past the null check, each path either hands it to nx_enet_send or
// releases it, so the caller must not touch it again.
void send_frame(NX_IP_DRIVER* req, const uint8_t* dest, uint16_t type) {
    EnetRecord& r = nx_ppc405_record;
    NX_PACKET* p = req->nx_ip_driver_packet;
    if (!p) {
        req->nx_ip_driver_status = NX_PTR_ERROR;
        return;
    }
    if (r.state != kEnetEnabled) {
        req->nx_ip_driver_status = NX_NOT_ENABLED;
        nx_packet_transmit_release(p);
        return;
    }
    // No room for the header, or a chain one descriptor cannot carry.
    if (p->nx_packet_next || p->nx_packet_prepend_ptr < p->nx_packet_data_start + kEnetHeader) {
        req->nx_ip_driver_status = NX_NOT_SUCCESSFUL;
        nx_packet_transmit_release(p);
        return;
    }
    // A request without an IP instance uses the one kept by initialise.
    NX_IP* ip = req->nx_ip_driver_ptr ? req->nx_ip_driver_ptr : r.ip;
    if (!ip) {
        req->nx_ip_driver_status = NX_PTR_ERROR;
        nx_packet_transmit_release(p);
        return;
    }
    // The header goes into the free room before the payload: destination at 0, source at 6, type
    // at 12. nx_enet_TxInt takes the same 14 bytes off again before it releases the packet.
    p->nx_packet_prepend_ptr -= kEnetHeader;
    p->nx_packet_length += kEnetHeader;
    uint8_t* h = p->nx_packet_prepend_ptr;
    std::memcpy(h, dest, 6);
    put_mac(h + 6, ip->nx_ip_arp_physical_address_msw, ip->nx_ip_arp_physical_address_lsw);
    bo::put_be16(h + 12, type);
    req->nx_ip_driver_status = nx_enet_send(p);
}

void to_given(NX_IP_DRIVER* req, uint16_t type) {
    uint8_t dest[6];
    put_mac(dest, req->nx_ip_driver_physical_address_msw, req->nx_ip_driver_physical_address_lsw);
    send_frame(req, dest, type);
}

// The group named in the request plays no part: a join writes the same value to every hash
// register.
void multicast(NX_IP_DRIVER* req, bool join) {
    if (nx_ppc405_record.state != kEnetEnabled) {
        req->nx_ip_driver_status = NX_NOT_ENABLED;
        return;
    }
    EnetSourcesMasked masked;
    // The filter is changed only while the receiver is stopped, so no frame is matched against a
    // half-written hash.
    stop_reception();
    if (join) {
        for (unsigned i = 0; i < emac::kGroupHashCount; i++)
            reg_write32(emac::kGroupHash0 + 4 * i, emac::kGroupHashAll);
        reg_write32(emac::kRxMode, reg_read32(emac::kRxMode) | emac::kRxModeMulticast);
    } else {
        // The reverse of the join: the mode bit goes off before the hash is emptied.
        reg_write32(emac::kRxMode, reg_read32(emac::kRxMode) & ~emac::kRxModeMulticast);
        for (unsigned i = 0; i < emac::kGroupHashCount; i++) reg_write32(emac::kGroupHash0 + 4 * i, 0);
    }
    restart_reception();
}

void disable(NX_IP_DRIVER* req) {
    EnetRecord& r = nx_ppc405_record;
    if (r.state != kEnetEnabled) {
        req->nx_ip_driver_status = NX_NOT_ENABLED;
        return;
    }
    {
        // The inner block matters: nx_enet_int_disable clears interruptsOn before the destructor
        // runs, so the sources stay off after it.
        EnetSourcesMasked masked;
        reg_write32(emac::kMode0, reg_read32(emac::kMode0) & ~emac::kMode0TxRxEnable);
        wait_mode0(emac::kMode0RxIdle | emac::kMode0TxIdle);
        nx_enet_int_disable();
    }
    r.state = kEnetInitialised;
    if (r.ip) r.ip->nx_ip_driver_link_up = 0;
}

}  // namespace

void nx_enet_power_on() {
    Driver& d = driver();
    // The pool has to be deleted before its control block is overwritten on the next line.
    if (d.pool.impl) nx_packet_pool_delete(&d.pool);
    d = Driver{};
    nx_ppc405_record = EnetRecord{};
    enet_link_state() = EnetLinkState{};
}

// Only stores the address. The IP instance gets it in initialise and the controller in
// program_address_and_modes, so set it before NX_LINK_INITIALIZE.
void nx_set_mac_address(const uint8_t mac[6]) { std::memcpy(driver().mac, mac, 6); }
void nx_get_mac_address(uint8_t mac[6]) { std::memcpy(mac, driver().mac, 6); }

// Takes effect at the next negotiation in nx_enet_hw_init, through enet_offer.
void nx_set_speed(uint32_t speed, uint32_t duplex, bool old_board) {
    EnetLinkState& s = enet_link_state();
    s.gdwSpeed = speed;
    s.gdwDuplex = duplex;
    s.isoldZ5 = old_board ? 1 : 0;
}

// The area must hold kEnetAreaBytes and stay valid while the driver runs. Null makes initialise
// use default_area.
int nx_set_packet_pool_address(uint8_t* area) {
    driver().area = area;
    return area ? 1 : 0;
}

// Call it with the transmitter free, r.txPacket already set and the driver's sources masked, or
// from a handler.
void nx_enet_tx_start(UCHAR* data, ULONG length) {
    EnetRecord& r = nx_ppc405_record;
    if (length > kEnetMaxFrame) length = kEnetMaxFrame;
    uint8_t* d = r.txDescriptors + r.txIndex * mal::kDescSize;
    // The control word is rewritten whole, so the wrap bit set by nx_enet_tx_ring_init is carried
    // over.
    const uint16_t wrap = bo::get_be16(d, mal::kDescControl) & mal::kDescWrap;
    // Buffer and length go in before the control word, because its ready bit hands the descriptor
    // to the controller.
    bo::put_be32(d, mal::kDescBuffer, bus_address(data, length));
    bo::put_be16(d, mal::kDescLength, uint16_t(length));
    bo::put_be16(
        d, mal::kDescControl,
        uint16_t(wrap | mal::kDescLast | mal::kDescTxFcs | mal::kDescTxPad | mal::kDescReady | mal::kDescInterrupt));
    reg_write32(emac::kTxMode0, reg_read32(emac::kTxMode0) | emac::kTxMode0Start);
    r.txBusy = 1;
}

UINT nx_enet_send(NX_PACKET* p) {
    EnetRecord& r = nx_ppc405_record;
    // The length includes the header: a payload of 1504 makes 1518 and passes, 1505 is refused.
    // The header comes off again before the release.
    if (p->nx_packet_length > kEnetMaxFrame) {
        p->nx_packet_prepend_ptr += kEnetHeader;
        p->nx_packet_length -= kEnetHeader;
        nx_packet_transmit_release(p);
        return NX_NOT_SUCCESSFUL;
    }
    // Without the mask nx_enet_TxInt could free the transmitter between the test and the append,
    // and the packet would wait with nothing to start it.
    EnetSourcesMasked masked;
    if (!r.txBusy) {
        r.txPacket = p;
        nx_enet_tx_start(p->nx_packet_prepend_ptr, p->nx_packet_length);
        return NX_SUCCESS;
    }
    // The packet becomes the tail, so its link must be null or the walks along the queue would run
    // on into a stale pointer.
    p->nx_packet_queue_next = nullptr;
    NX_PACKET** tail = &r.queue;
    while (*tail) tail = &(*tail)->nx_packet_queue_next;
    *tail = p;
    // Success means accepted: the frame may still be waiting in the queue.
    return NX_SUCCESS;
}

void nx_ppc405_driver(NX_IP_DRIVER* req) {
    EnetRecord& r = nx_ppc405_record;
    Driver& d = driver();
    // The first call of any command starts the record afresh.
    if (!d.started) {
        r = EnetRecord{};
        r.state = kEnetCreated;
        d.started = true;
    }
    req->nx_ip_driver_status = NX_SUCCESS;
    switch (req->nx_ip_driver_command) {
        case NX_LINK_INITIALIZE: initialise(req); break;
        case NX_LINK_ENABLE:
            // States 1 to 4 are refused; enabling an enabled driver succeeds and changes nothing.
            if (r.state < kEnetInitialised) {
                req->nx_ip_driver_status = NX_NOT_SUCCESSFUL;
            } else if (r.state == kEnetInitialised) {
                nx_enet_int_enable();
                r.state = kEnetEnabled;
                if (r.ip) r.ip->nx_ip_driver_link_up = 1;
            }
            break;
        case NX_LINK_DISABLE: disable(req); break;
        case NX_LINK_PACKET_SEND: to_given(req, kTypeIp); break;
        case NX_LINK_PACKET_BROADCAST: send_frame(req, kBroadcast, kTypeIp); break;
        case NX_LINK_ARP_SEND: send_frame(req, kBroadcast, kTypeArp); break;
        case NX_LINK_ARP_RESPONSE_SEND: to_given(req, kTypeArp); break;
        case NX_LINK_RARP_SEND: send_frame(req, kBroadcast, kTypeRarp); break;
        case NX_LINK_MULTICAST_JOIN: multicast(req, true); break;
        case NX_LINK_MULTICAST_LEAVE: multicast(req, false); break;
        case NX_LINK_GET_STATUS:
            if (req->nx_ip_driver_return_ptr)
                *req->nx_ip_driver_return_ptr = req->nx_ip_driver_ptr ? req->nx_ip_driver_ptr->nx_ip_driver_link_up : 0;
            break;
        default:
            req->nx_ip_driver_status = NX_UNHANDLED_COMMAND;
            if (req->nx_ip_driver_return_ptr) *req->nx_ip_driver_return_ptr = 0;
            break;
    }
}
