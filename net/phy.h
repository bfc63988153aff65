// The Ethernet PHY behind the controller's station management register:
// register access, reset, auto-negotiation and the schedule's link poll.
#pragma once

#include <cstdint>

// 0 and the value, or -1 (printed on the monitor's console).
int nx_rd_dp83843(unsigned reg, uint16_t* value);
int nx_wr_dp83843(unsigned reg, uint16_t value);
int phy_reset();
// Both flags are what to offer on entry and what was agreed on return;
// 0 done, -1 failed. `polls` 0 means 1,000 status reads.
int phy_autoneg(int polls, int* want100, int* wantFull);

// The link state after polling the PHY (1 = up); the schedule's PHY job.
int nx_poll_phy();

// Diagnostics.
int nx_dump_dp83843();
uint32_t nx_speed_dp83843();   // 101 or 102
uint32_t nx_duplex_dp83843();  // 20 or 10
