/*
 * Runs the driver's PHY code against a simulated PHY and controller. Each test sets the simulated
 * side first (link, partner, abilities, faults), calls the driver, and then compares return
 * values, stored registers and the exact console text. The link tests go through nx_poll_phy(),
 * which negotiates again when a lost link returns, while the table and failure tests call
 * phy_autoneg() directly. Console text and read counts build up, so tests clear or reset them
 * between steps.
 */
#include <gtest/gtest.h>

#include "hw/emac.h"
#include "hw/phy.h"
#include "support/enet_fixture.h"

namespace {

using namespace hw::phy;

// The PHY poll and auto-negotiation run only against hardware that
// answered: the set-up says so.
class Phy : public enettest::Driver {
protected:
    void SetUp() override {
        enettest::Driver::SetUp();
        enet_link_state().gbyEnetEnabled = 0;
        // Negotiation finishes after a few status reads; the failure test passes -1 for one that
        // never finishes.
        phy().set_negotiation_reads(3);
    }
    sim::Phy& phy() { return eth_.phy(); }
};

TEST_F(Phy, LinkLossAndReturn) {
    nx_set_speed(100, 20, false);
    EXPECT_EQ(nx_poll_phy(), 1);
    EXPECT_EQ(console_, "") << "the first poll with the link up is silent";
    EXPECT_EQ(phy().negotiations(), 0u);

    phy().set_link(false);
    EXPECT_EQ(nx_poll_phy(), 0);
    // The second poll must add nothing to the console: the message marks the change, not the
    // state.
    EXPECT_EQ(nx_poll_phy(), 0);
    EXPECT_EQ(console_, "link down\n\r");

    // Set before the link returns, because the first poll that sees the link negotiates with
    // whatever the partner offers then. This partner has 100 half only, so the mode must leave the
    // full duplex of the set-up.
    phy().set_partner(kAbility100Half | kAdvertiseSelector);
    phy().set_link(true);
    console_.clear();
    EXPECT_EQ(nx_poll_phy(), 1);
    EXPECT_EQ(nx_poll_phy(), 1);
    EXPECT_EQ(console_, "link enabled\n\r");
    // Two polls but one negotiation: a link that stays up is not negotiated again.
    EXPECT_EQ(phy().negotiations(), 1u);
    EXPECT_EQ(eth_.emac(0x04), hw::emac::kMode1Half100) << "the mode follows what was negotiated";
    EXPECT_EQ(enet_link_state().speed, kEnetSpeed100);
    EXPECT_EQ(enet_link_state().duplex, kEnetHalf);

    // Full duplex at 100 Mb/s: the same mode value as the set-up writes.
    phy().set_link(false);
    nx_poll_phy();
    phy().set_partner(kAbility100Full | kAbility100Half | kAdvertiseSelector);
    phy().set_link(true);
    nx_poll_phy();
    EXPECT_EQ(eth_.emac(0x04), hw::emac::kMode1Full100);
    EXPECT_EQ(enet_link_state().duplex, kEnetFull);
}

TEST_F(Phy, PollBeforeTheHardwareAnsweredDoesNothing) {
    enet_link_state().gbyEnetEnabled = kEnetAbsent;
    phy().set_link(false);
    // 2 is neither link up (1) nor link down (0), and the status register must not have been read
    // at all.
    EXPECT_EQ(nx_poll_phy(), 2);
    EXPECT_EQ(phy().status_reads(), 0u);
}

TEST_F(Phy, AutoNegotiationTable) {
    constexpr uint16_t kAll = kStatus100Full | kStatus100Half | kStatus10Full | kStatus10Half;
    constexpr uint16_t kPartnerAll = kAbility100Full | kAbility100Half | kAbility10Full | kAbility10Half | 1;
    struct Case {
        const char* what;
        uint16_t abilities, partner;
        int want100, wantFull;
        // The value expected in the advertise register. Wanting half duplex drops both full-duplex
        // modes, and wanting 10 drops both 100 modes: for 100 half, 0x0080 + 0x0020 + the selector
        // 1 = 0x00A1. Modes the PHY lacks are dropped as well.
        uint16_t offer;
        int got100, gotFull;
    } cases[] = {
        {"all, all wanted", kAll, kPartnerAll, 1, 1, 0x01E1, 1, 1},
        {"all, 100 half wanted", kAll, kPartnerAll, 1, 0, 0x00A1, 1, 0},
        {"all, 10 full wanted", kAll, kPartnerAll, 0, 1, 0x0061, 0, 1},
        {"all, nothing wanted", kAll, kPartnerAll, 0, 0, 0x0021, 0, 0},
        {"partner 100 full only", kAll, kAbility100Full | 1, 1, 1, 0x01E1, 1, 1},
        {"partner 10 only", kAll, kAbility10Full | kAbility10Half | 1, 1, 1, 0x01E1, 0, 1},
        {"partner 10 half only", kAll, kAbility10Half | 1, 1, 1, 0x01E1, 0, 0},
        {"PHY 10 only", kStatus10Full | kStatus10Half, kPartnerAll, 1, 1, 0x0061, 0, 1},
        {"PHY 100 half and 10 half", kStatus100Half | kStatus10Half, kPartnerAll, 1, 1, 0x00A1, 1, 0},
    };
    for (const Case& c : cases) {
        phy().reset();
        phy().set_abilities(c.abilities);
        phy().set_partner(c.partner);
        // Both go in as the wish and come back as the outcome: with 100 full wanted and a partner
        // that has only the 10 modes, they change from 1, 1 to 0, 1.
        int w100 = c.want100, wfull = c.wantFull;
        EXPECT_EQ(phy_autoneg(7000, &w100, &wfull), 0) << c.what;
        EXPECT_EQ(phy().stored(kAdvertise), c.offer) << c.what;
        EXPECT_EQ(w100, c.got100) << c.what;
        EXPECT_EQ(wfull, c.gotFull) << c.what;
        const uint16_t control = phy().stored(kControl);
        // The outcome must also stand in the control register, not just in the returned flags.
        EXPECT_EQ((control & kControlSpeed100) != 0, c.got100 != 0) << c.what;
        EXPECT_EQ((control & kControlFullDuplex) != 0, c.gotFull != 0) << c.what;
        EXPECT_NE(control & kControlAutoNegotiate, 0) << c.what;
        EXPECT_EQ(phy().negotiations(), 1u) << c.what << ": the last control write does not restart";
    }
}

TEST_F(Phy, AutoNegotiationFailures) {
    int w100 = 1, wfull = 1;
    phy().set_can_negotiate(false);
    EXPECT_EQ(phy_autoneg(7000, &w100, &wfull), -1);
    EXPECT_EQ(console_, "AutoNegotiate: PHY does not support AUTO Negotiation\n");

    phy().reset();
    console_.clear();
    phy().set_remote_fault(true);
    EXPECT_EQ(phy_autoneg(7000, &w100, &wfull), -1);
    EXPECT_EQ(console_, "Autonegotiate: remote fault\n");

    phy().reset();
    console_.clear();
    // The fault now comes from the partner's register rather than from the PHY's own status, and
    // must end in the same message.
    phy().set_partner(kLinkPartnerRemoteFault | kAbility100Full);
    EXPECT_EQ(phy_autoneg(7000, &w100, &wfull), -1);
    EXPECT_EQ(console_, "Autonegotiate: remote fault\n");

    // Never complete: 7,000 status polls, the time-out, and the flags as
    // the partner's register gives them.
    phy().reset();
    console_.clear();
    phy().set_negotiation_reads(-1);
    phy().set_partner(kAbility10Full | kAbility10Half | 1);
    w100 = 1;
    wfull = 1;
    EXPECT_EQ(phy_autoneg(7000, &w100, &wfull), -1);
    EXPECT_EQ(console_, "Autonegotiate: Timeout\n");
    EXPECT_EQ(phy().status_reads(), 7001u) << "one for the abilities, 7,000 polls";
    EXPECT_EQ(w100, 0);
    EXPECT_EQ(wfull, 1);

    phy().reset();
    phy().set_negotiation_reads(-1);
    w100 = wfull = 0;
    phy_autoneg(0, &w100, &wfull);
    EXPECT_EQ(phy().status_reads(), 1001u) << "0 polls means 1,000";
}

TEST_F(Phy, StationManagementErrors) {
    struct Case {
        const char* what;
        int idle_busy, busy_reads;
        bool error;
        const char *read_line, *write_line;
    } cases[] = {
        {"never idle", -1, 2, false, "phy_read err1\n", "phy_write err1\n"},
        {"never completes", 0, -1, false, "phy_read err2\n", "phy_write err2\n"},
        {"PHY error", 0, 2, true, "phy_read err3\n", "phy_write err3\n"},
    };
    for (const Case& c : cases) {
        eth_.reset();
        eth_.set_sta_idle_busy_reads(c.idle_busy);
        eth_.set_sta_busy_reads(c.busy_reads);
        eth_.set_sta_error(c.error);
        // The idle count starts after the first completion.
        if (c.idle_busy) {
            uint16_t v;
            // Three reads set up "never idle": the first completes with no idle delay, the second
            // completes and leaves the interface busy, and the third, below, finds it busy and
            // fails.
            eth_.set_sta_idle_busy_reads(0);
            ASSERT_EQ(nx_rd_dp83843(kStatus, &v), 0) << c.what;
            eth_.set_sta_idle_busy_reads(c.idle_busy);
            ASSERT_EQ(nx_rd_dp83843(kStatus, &v), 0) << c.what << ": this one completes, then stays busy";
        }
        console_.clear();
        uint16_t v = 0;
        EXPECT_EQ(nx_rd_dp83843(kStatus, &v), -1) << c.what;
        EXPECT_EQ(console_, c.read_line) << c.what;
        console_.clear();
        eth_.set_sta_busy_reads(c.busy_reads);
        EXPECT_EQ(nx_wr_dp83843(kAdvertise, 0x01E1), -1) << c.what;
        // In the case that never completes, the failed read may still be pending when the write
        // begins, so only the write's -1 is checked there.
        if (c.busy_reads >= 0) {
            EXPECT_EQ(console_, c.write_line) << c.what;
        }
    }
}

TEST_F(Phy, ReadsAndWritesReachTheRegisters) {
    uint16_t v = 0;
    ASSERT_EQ(nx_wr_dp83843(kVendor, 0x1234), 0);
    // Looks into the model directly, so the write is proved on its own and not through the
    // driver's read.
    EXPECT_EQ(phy().stored(kVendor), 0x1234);
    ASSERT_EQ(nx_rd_dp83843(kVendor, &v), 0);
    EXPECT_EQ(v, 0x1234);
    ASSERT_EQ(phy_reset(), 0);
    ASSERT_EQ(nx_rd_dp83843(kControl, &v), 0);
    EXPECT_NE(v & kControlReset, 0) << "shows once";
    ASSERT_EQ(nx_rd_dp83843(kControl, &v), 0);
    EXPECT_EQ(v & kControlReset, 0) << "then clears itself";
}

TEST_F(Phy, DiagnosticHelpers) {
    // Register 4 decides both answers: 0x0081 has the 100 half bit and 0x0041 the 10 full bit.
    phy().set_register(4, 0x0081);
    EXPECT_EQ(nx_speed_dp83843(), kEnetSpeed100);
    EXPECT_EQ(nx_duplex_dp83843(), kEnetHalf);
    phy().set_register(4, 0x0041);
    EXPECT_EQ(nx_speed_dp83843(), kEnetSpeed10);
    EXPECT_EQ(nx_duplex_dp83843(), kEnetFull);
    console_.clear();
    EXPECT_EQ(nx_dump_dp83843(), 0);
    EXPECT_NE(console_.find("nx_dump_dp83843(): Phy reg 0x4 ==> 0x  41\n\r"), std::string::npos);
    EXPECT_NE(console_.find("Phy reg 0x19 ==>"), std::string::npos);
    eth_.set_sta_error(true);
    console_.clear();
    // A failed read falls back to 10 Mb/s and prints a dump, which stops at its first failed
    // register, 0, instead of repeating the error for the rest.
    EXPECT_EQ(nx_speed_dp83843(), kEnetSpeed10);
    EXPECT_EQ(console_,
              "phy_read err3\nnx_speed_dp83843(): phy speed1 read failed \n\r"
              "phy_read err3\nnx_dump_dp83843(): read error for reg 0x0\n\r");
}

}  // namespace
