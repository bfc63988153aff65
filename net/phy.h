// The Ethernet PHY as the schedule polls it.
#pragma once

// The link state after polling the PHY (1 = up).
inline int nx_poll_phy() { return 0; }
