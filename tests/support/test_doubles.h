// Recording stand-ins for the monitor services and the drivers' interrupt
// entries, shared by the platform tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tx_api.h"

namespace doubles {

std::vector<std::string>& trace();
extern uint32_t serial_bases[2];
extern unsigned msr_reads;  // mon_getdcr of the masked status
extern std::function<void()> on_pioclr;
extern std::function<void()> on_sd_card;
extern uint16_t fit_ticks, fit_divisor;
extern uint8_t frame_periods;
extern TX_EVENT_FLAGS_GROUP* display_events;
void reset();

}  // namespace doubles
