// Every wait here is counted in register reads: the board's delay between
// polls is nothing.
#include "net/phy.h"

#include "hw/emac.h"
#include "hw/phy.h"
#include "hw/regs.h"
#include "net/enet_state.h"
#include "platform/monitor.h"

using namespace hw::phy;

namespace {

constexpr int kIdleReadsBeforeRead = 500;
constexpr int kTries = 501;
constexpr int kPollsDefault = 1000;
constexpr int kPollPolls = 7000;
constexpr int kWatchdogOn = 255;

// Gives up after `tries` reads of the control register, so callers must treat false as a command
// still under way and not start another.
bool wait_idle(int tries) {
    for (int i = 0; i < tries; i++)
        if (reg_read32(hw::emac::kStaControl) & kStaComplete) return true;
    return false;
}

}  // namespace

int nx_rd_dp83843(unsigned reg, uint16_t* value) {
    if (!wait_idle(kIdleReadsBeforeRead)) {
        mon_printf("phy_read err1\n");
        return -1;
    }
    // This write starts the transfer. The register number is ORed in unmasked, so it must fit its
    // field or it would disturb the command bits.
    reg_write32(hw::emac::kStaControl, reg | kStaRead);
    uint32_t v = 0;
    bool done = false;
    // The last value read stays in v, so the error bit and the data below come from the very read
    // that showed completion.
    for (int i = 0; i < kTries && !done; i++) {
        v = reg_read32(hw::emac::kStaControl);
        done = (v & kStaComplete) != 0;
    }
    if (!done) {
        mon_printf("phy_read err2\n");
        return -1;
    }
    if (v & kStaPhyError) {
        mon_printf("phy_read err3\n");
        return -1;
    }
    *value = uint16_t(v >> kStaDataShift);
    return 0;
}

// Same sequence as the read: wait for the previous command, start this one, poll for completion,
// then check the error bit. The data travels in the upper bits of the same word as the command.
int nx_wr_dp83843(unsigned reg, uint16_t value) {
    if (!wait_idle(kTries)) {
        mon_printf("phy_write err1\n");
        return -1;
    }
    reg_write32(hw::emac::kStaControl, uint32_t(value) << kStaDataShift | reg | kStaWrite);
    uint32_t v = 0;
    bool done = false;
    for (int i = 0; i < kTries; i++) {
        v = reg_read32(hw::emac::kStaControl);
        if (v & kStaComplete) {
            done = true;
            break;
        }
        reg_write32(hw::emac::kStaControl, v);
    }
    if (!done) {
        mon_printf("phy_write err2\n");
        return -1;
    }
    if (v & kStaPhyError) {
        mon_printf("phy_write err3\n");
        return -1;
    }
    return 0;
}

// Returns once the management write completes; the control register is not read back here.
int phy_reset() { return nx_wr_dp83843(kControl, kControlReset); }

// Offers what both the PHY and the caller's flags allow, restarts negotiation, polls for its end,
// then sets speed and duplex from the partner's register. A failure before that choice leaves both
// flags as the caller set them.
int phy_autoneg(int polls, int* want100, int* wantFull) {
    if (polls == 0) polls = kPollsDefault;
    uint16_t control = 0, status = 0, partner = 0;
    if (nx_rd_dp83843(kControl, &control)) return -1;
    control = uint16_t((control & kControlKeepBeforeNegotiating) | kControlAutoNegotiate);
    if (nx_wr_dp83843(kControl, control)) return -1;
    if (nx_rd_dp83843(kStatus, &status)) return -1;
    if (!(status & kStatusCanNegotiate)) {
        mon_printf("AutoNegotiate: PHY does not support AUTO Negotiation\n");
        return -1;
    }
    // The polling loop below overwrites status, so the abilities are kept apart for the final
    // choice.
    const uint16_t abilities = status;
    uint16_t offer = kAdvertiseSelector;
    if ((abilities & kStatus100Half) && *want100) offer |= kAbility100Half;
    // Full duplex at 100 Mb/s only when 100 Mb/s is wanted at all.
    if ((abilities & kStatus100Full) && *want100 && *wantFull) offer |= kAbility100Full;
    // Half duplex at 10 Mb/s depends on neither flag, so it remains on offer when the caller wants
    // neither 100 Mb/s nor full duplex.
    if (abilities & kStatus10Half) offer |= kAbility10Half;
    if ((abilities & kStatus10Full) && *wantFull) offer |= kAbility10Full;
    if (nx_wr_dp83843(kAdvertise, offer)) return -1;
    // The offer must already be in place, since this write starts the exchange that uses it. The
    // restart bit goes only into the written value.
    if (nx_wr_dp83843(kControl, uint16_t(control | kControlRestartNegotiation))) return -1;

    bool complete = false;
    for (int i = 0; i < polls && !complete; i++) {
        // A failed read costs one of the polls but does not end the negotiation.
        if (nx_rd_dp83843(kStatus, &status)) continue;
        if (status & kStatusRemoteFault) {
            mon_printf("Autonegotiate: remote fault\n");
            return -1;
        }
        complete = (status & kStatusNegotiationComplete) != 0;
    }
    // Read even when the polls ran out, so a timeout still ends with speed and duplex chosen from
    // whatever the partner register holds.
    if (nx_rd_dp83843(kLinkPartner, &partner)) return -1;
    if (partner & kLinkPartnerRemoteFault) {
        mon_printf("Autonegotiate: remote fault\n");
        return -1;
    }
    // A partner offering only full duplex at 100 Mb/s still runs at 100.
    const bool can100 = (abilities & (kStatus100Full | kStatus100Half)) != 0;
    // With both flags set and a PHY able to do everything, a partner showing only half duplex at
    // 100 Mb/s gives 100 Mb/s here and half duplex below.
    const bool at100 = can100 && *want100 && (partner & (kAbility100Half | kAbility100Full));
    control = at100 ? uint16_t(control | kControlSpeed100) : uint16_t(control & ~kControlSpeed100);
    *want100 = at100;
    // Duplex is judged at the chosen speed only: a partner with 100 half and 10 full runs at 100
    // half, because its 10 full does not count.
    const bool full = *wantFull && (at100 ? (abilities & kStatus100Full) && (partner & kAbility100Full)
                                          : (abilities & kStatus10Full) && (partner & kAbility10Full));
    control = full ? uint16_t(control | kControlFullDuplex) : uint16_t(control & ~kControlFullDuplex);
    *wantFull = full;
    // The restart bit is not in `control`: this write must not start again.
    if (nx_wr_dp83843(kControl, control)) return -1;
    // Timeout is reported last, after the control register and both flags have been updated.
    if (!complete) {
        mon_printf("Autonegotiate: Timeout\n");
        return -1;
    }
    return 0;
}

// Negotiates only when the link goes from down to up; later polls with the link still up just
// return 1. While gbyEnetEnabled is set, the PHY is not touched and the stored state is returned.
int nx_poll_phy() {
    EnetLinkState& s = enet_link_state();
    if (s.gbyEnetEnabled) return int(s.ls);
    uint16_t status = 0;
    if (nx_rd_dp83843(kStatus, &status)) return int(s.ls);  // printed; the state stands
    if (!(status & kStatusLink)) {
        if (s.ls == 1) mon_printf("link down\n\r");
        s.ls = 0;
        return 0;
    }
    // Any nonzero state counts as already up and is brought to 1, the value the "link down"
    // message tests for.
    if (s.ls != 0) {
        s.ls = 1;
        return 1;
    }
    mon_printf("link enabled\n\r");
    s.ls = 1;
    int want100 = 0, wantFull = 0;
    enet_offer(&want100, &wantFull);
    // Up to 7,000 status reads, each with its own polling loops, can run before phy_autoneg
    // returns, so the watchdog setting is changed around it.
    mon_enawatchdog(0);
    phy_autoneg(kPollPolls, &want100, &wantFull);
    mon_enawatchdog(kWatchdogOn);
    // Taken from the flags whatever phy_autoneg returned: after a timeout they hold the choice
    // made from the partner register, after an earlier failure still the offer.
    s.speed = want100 ? kEnetSpeed100 : kEnetSpeed10;
    s.duplex = wantFull ? kEnetFull : kEnetHalf;
    // The controller has to run at the same speed and duplex as the PHY, so its mode is rewritten
    // after each negotiation.
    reg_write32(hw::emac::kMode1, enet_mode1(s.speed, s.duplex));
    return 1;
}

int nx_dump_dp83843() {
    // Both ends are included, so registers 8 to 15 are skipped.
    static constexpr unsigned kRanges[][2] = {{0, 7}, {16, 25}};
    for (const auto& r : kRanges) {
        for (unsigned reg = r[0]; reg <= r[1]; reg++) {
            uint16_t v = 0;
            if (nx_rd_dp83843(reg, &v)) {
                mon_printf("nx_dump_dp83843(): read error for reg 0x%x\n\r", reg);
                return -1;
            }
            mon_printf("nx_dump_dp83843(): Phy reg 0x%x ==> 0x%4x\n\r", reg, unsigned(v));
        }
    }
    return 0;
}

// Judged by the advertisement register that phy_autoneg writes, so it tells what this side offers,
// not what was agreed. A failed read dumps the registers and answers 10 Mb/s.
uint32_t nx_speed_dp83843() {
    uint16_t v = 0;
    if (nx_rd_dp83843(kAdvertise, &v)) {
        mon_printf("nx_speed_dp83843(): phy speed1 read failed \n\r");
        nx_dump_dp83843();
        return kEnetSpeed10;
    }
    return (v & (kAbility100Full | kAbility100Half)) ? kEnetSpeed100 : kEnetSpeed10;
}

// Also read from the offer: full duplex at either speed is enough. A failed read answers half
// duplex.
uint32_t nx_duplex_dp83843() {
    uint16_t v = 0;
    if (nx_rd_dp83843(kAdvertise, &v)) {
        mon_printf("nx_duplex_dp83843(): phy duplex read failed \n\r");
        nx_dump_dp83843();
        return kEnetHalf;
    }
    return (v & (kAbility100Full | kAbility10Full)) ? kEnetFull : kEnetHalf;
}
