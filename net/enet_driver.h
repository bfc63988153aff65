// The Ethernet driver's record and its inner steps. The entry and the
// setters are declared in net/enet_link.h, the interrupt handlers in
// platform/isr_hooks.h.
#pragma once

#include <cstdint>

#include "nx_ip_driver.h"

constexpr unsigned kEnetRxDescriptors = 40;
constexpr uint32_t kEnetMaxFrame = 1518;
constexpr uint32_t kEnetHeader = 14;
constexpr ULONG kEnetPayload = 1540;
constexpr uint32_t kEnetPoolBytes = 82368;
constexpr uint32_t kEnetTxTableBytes = 32;
constexpr uint32_t kEnetAreaBytes = kEnetPoolBytes + kEnetTxTableBytes + kEnetRxDescriptors * 8;

enum EnetState : uint16_t {
    kEnetCreated = 1,
    kEnetNoHardware = 2,
    kEnetPoolFailed = 3,
    kEnetSetupFailed = 4,
    kEnetInitialised = 5,
    kEnetEnabled = 6,
};

struct EnetRecord {
    NX_IP* ip = nullptr;
    NX_PACKET* queue = nullptr;  // waiting to be sent, through nx_packet_queue_next
    uint16_t state = 0;
    NX_PACKET_POOL* pool = nullptr;
    uint32_t txBusy = 0;
    uint8_t* txDescriptors = nullptr;
    uint8_t* rxDescriptors = nullptr;
    uint32_t txIndex = 0;
    uint32_t rxIndex = 0;
    // The packets the descriptors hold, and whether the driver's interrupt
    // sources are meant to be on (what a masked section restores).
    NX_PACKET* txPacket = nullptr;
    NX_PACKET* rxPackets[kEnetRxDescriptors] = {};
    bool interruptsOn = false;
};

extern EnetRecord nx_ppc405_record;

UINT nx_enet_hw_init();
UINT nx_enet_rx_ring_init(bool release);
UINT nx_enet_tx_ring_init();
UINT nx_enet_send(NX_PACKET* packet);
void nx_enet_tx_start(UCHAR* data, ULONG length);
void nx_enet_int_enable();
void nx_enet_int_disable();

// The driver as a board restart leaves it (record, pool, area, address).
void nx_enet_power_on();

// Masks the driver's six interrupt sources while a thread-side path works
// on the rings and the queue; restores them unless the path turned them off.
class EnetSourcesMasked {
public:
    EnetSourcesMasked();
    ~EnetSourcesMasked();
    EnetSourcesMasked(const EnetSourcesMasked&) = delete;
    EnetSourcesMasked& operator=(const EnetSourcesMasked&) = delete;
};
