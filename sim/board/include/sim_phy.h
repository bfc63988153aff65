// The Ethernet PHY behind the station management register: the MII
// registers the firmware uses, a link the test drives, and auto-negotiation
// that completes after a number of status reads with the link up (or never).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "hw/phy.h"

namespace sim {

class Phy {
public:
    Phy() { reset(); }
    void reset();

    uint16_t read(unsigned reg);
    void write(unsigned reg, uint16_t value);

    // What the test (or the controller's wire) sets. The status register's
    // link bit latches low: a loss shows at the next read even when the link
    // came back in between.
    void set_link(bool up) {
        if (link_ && !up) link_lost_ = true;
        link_ = up;
    }
    bool link() const { return link_; }
    // Ability bits of the status register (hw::phy::kStatus100Full ...).
    void set_abilities(uint16_t bits) { abilities_ = bits; }
    void set_can_negotiate(bool can) { can_negotiate_ = can; }
    // Status reads after a restart until negotiation completes; -1: never.
    void set_negotiation_reads(int reads) { negotiation_reads_ = reads; }
    void set_remote_fault(bool fault) { remote_fault_ = fault; }
    void set_partner(uint16_t bits) { regs_[hw::phy::kLinkPartner] = bits; }
    // Any register's stored value (the dump range, the vendor register).
    void set_register(unsigned reg, uint16_t value) { regs_[reg & 31] = value; }
    uint16_t stored(unsigned reg) const { return regs_[reg & 31]; }

    // What the firmware did.
    const std::vector<std::pair<unsigned, uint16_t>>& writes() const { return writes_; }
    unsigned status_reads() const { return status_reads_; }
    unsigned negotiations() const { return negotiations_; }

private:
    uint16_t regs_[32];
    bool link_ = true, link_lost_ = false, can_negotiate_ = true, remote_fault_ = false, resetting_ = false;
    uint16_t abilities_ = 0;
    int negotiation_reads_ = 3;
    int reads_left_ = 0;
    bool negotiating_ = false, negotiated_ = false;
    unsigned status_reads_ = 0, negotiations_ = 0;
    std::vector<std::pair<unsigned, uint16_t>> writes_;
};

}  // namespace sim
