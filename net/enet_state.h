// The Ethernet link's settings and state, shared by the driver and the PHY
// poll: what the configuration asks for, what was negotiated, and whether
// the hardware answered.
#pragma once

#include <cstdint>

constexpr uint32_t kEnetSpeed100 = 101;
constexpr uint32_t kEnetSpeed10 = 102;
constexpr uint32_t kEnetFull = 20;
constexpr uint32_t kEnetHalf = 10;
constexpr uint8_t kEnetAbsent = 0x43;

struct EnetLinkState {
    // 0 once the hardware answered at initialisation. Until then the PHY poll
    // leaves the (perhaps absent) hardware alone.
    uint8_t gbyEnetEnabled = kEnetAbsent;
    uint32_t gdwSpeed = kEnetSpeed10;  // configured (100 = automatic)
    uint32_t gdwDuplex = kEnetHalf;
    uint32_t isoldZ5 = 1;           // old board: offer neither 100 Mb/s nor full duplex
    uint32_t speed = kEnetSpeed10;  // negotiated
    uint32_t duplex = kEnetHalf;
    uint32_t ls = 2;  // link: 1 up, 0 down, 2 not polled yet
};

EnetLinkState& enet_link_state();

// What to offer in auto-negotiation, from the configured settings.
void enet_offer(int* want100, int* wantFull);
// EMAC mode register 1 for a negotiated speed and duplex.
uint32_t enet_mode1(uint32_t speed, uint32_t duplex);
