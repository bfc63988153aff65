// The display logic's revision: set by loading the FPGA logic at start-up,
// read by those that drive the board differently on the old logic (below 2).
#pragma once

#include <cstdint>

extern uint8_t gbyZ5Revision;
