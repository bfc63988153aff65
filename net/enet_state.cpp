/*
 * Holds the single link state the driver shares, and turns its settings into the negotiation offer
 * and the mode register value.
 */
#include "net/enet_state.h"

#include "hw/emac.h"

EnetLinkState& enet_link_state() {
    static EnetLinkState s;
    return s;
}

void enet_offer(int* want100, int* wantFull) {
    const EnetLinkState& s = enet_link_state();
    *want100 = 0;
    *wantFull = 0;
    // An old board offers neither, whatever is configured.
    if (s.isoldZ5) return;
    *want100 = s.gdwSpeed == 100 || s.gdwSpeed == kEnetSpeed100;
    *wantFull = s.gdwSpeed == 100 || s.gdwDuplex == kEnetFull;
}

uint32_t enet_mode1(uint32_t speed, uint32_t duplex) {
    // One table for the set-up, the reset and the PHY poll.
    if (speed != kEnetSpeed100) return hw::emac::kMode1Speed10;
    return duplex == kEnetFull ? hw::emac::kMode1Full100 : hw::emac::kMode1Half100;
}
