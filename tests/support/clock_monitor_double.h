// Test stand-in for the boot monitor's board clock and console, answering in
// the simulated monitor's service table for the whole test program: a settable
// broken-down time that runs with simulated time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace clock_double {

void reset();
// Sets the board clock (local standard time); it runs on from now.
void set_time(const struct tm& t);
void set_time(int64_t seconds);
int64_t seconds_now();
// A stopped board clock keeps its reading.
void set_running(bool running);
std::string& console();
int watchdog_kicks();
int settime_calls();
int enads_value();

}  // namespace clock_double
