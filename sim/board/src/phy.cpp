/*
 * Models the registers of an Ethernet PHY without any clock: progress is made by reads. A control
 * write starts a reset or a negotiation, a control read ends the reset, and status reads count the
 * negotiation down. The status word is put together afresh from the flags each time.
 */
#include "sim_phy.h"
#include "sim_record.h"

#include <cstring>

namespace sim {

using namespace hw::phy;

void Phy::reset() {
    std::memset(regs_, 0, sizeof regs_);
    regs_[kControl] = kControlAutoNegotiate;
    regs_[kLinkPartner] = kAbility100Full | kAbility100Half | kAbility10Full | kAbility10Half | kAdvertiseSelector;
    abilities_ = kStatus100Full | kStatus100Half | kStatus10Full | kStatus10Half;
    link_ = true;
    link_lost_ = false;
    can_negotiate_ = true;
    remote_fault_ = false;
    resetting_ = false;
    // With 3, two status reads show negotiation unfinished and the third shows it complete. A
    // negative value means it never completes.
    negotiation_reads_ = 3;
    reads_left_ = 0;
    negotiating_ = negotiated_ = false;
    status_reads_ = negotiations_ = 0;
    writes_.clear();
}

uint16_t Phy::read(unsigned reg) {
    reg &= 31;
    if (reg == kControl) {
        uint16_t v = regs_[kControl];
        // The reset bit clears itself: it shows once.
        if (resetting_) {
            resetting_ = false;
            regs_[kControl] = uint16_t(regs_[kControl] & ~kControlReset);
        }
        return v;
    }
    if (reg == kStatus) {
        status_reads_++;
        // Negotiation needs a partner: without a link it never completes.
        if (negotiating_ && link_ && negotiation_reads_ >= 0 && --reads_left_ <= 0) {
            negotiating_ = false;
            negotiated_ = true;
        }
        uint16_t v = abilities_;
        if (can_negotiate_) v |= kStatusCanNegotiate;
        if (link_ && !link_lost_) v |= kStatusLink;
        // A lost link shows as down for one status read, even if it is back up; the next read
        // shows the present state.
        link_lost_ = false;
        if (negotiated_) v |= kStatusNegotiationComplete;
        if (remote_fault_) v |= kStatusRemoteFault;
        return v;
    }
    return regs_[reg];
}

void Phy::write(unsigned reg, uint16_t value) {
    reg &= 31;
    // Recorded before the read-only check, so ignored writes are listed too.
    record(writes_, std::pair<unsigned, uint16_t>(reg, value));
    if (reg == kStatus || reg == kLinkPartner) return;  // read-only
    if (reg == kControl) {
        if (value & kControlReset) {
            // The other registers keep their values; the bit itself is stored below for the next
            // read to show.
            resetting_ = true;
            negotiating_ = negotiated_ = false;
        }
        if (value & kControlRestartNegotiation) {
            negotiations_++;
            negotiated_ = false;
            negotiating_ = true;
            reads_left_ = negotiation_reads_;
            value = uint16_t(value & ~kControlRestartNegotiation);  // self-clearing
        }
    }
    regs_[reg] = value;
}

}  // namespace sim
