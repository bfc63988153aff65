/*
 * Plays the board's clock and console on top of simulated time. Time is kept as a base in seconds
 * plus the simulated time since base_ns, so nothing has to tick. The service functions at the end
 * are entered in the monitor's table before the tests start, and the clock_double functions let a
 * test set and read the same state.
 */
#include "support/clock_monitor_double.h"

#include <cstdarg>
#include <cstdio>

#include "platform/calendar.h"
#include "sim_kernel.h"
#include "support/monitor_environment.h"

namespace {

struct State {
    int64_t base = 0;
    uint64_t base_ns = 0;
    bool running = true;
    std::string console;
    int kicks = 0;
    int settime = 0;
    int enads = -1;
} g;

}  // namespace

namespace clock_double {

void reset() {
    g = State{};
    g.base_ns = sim::now_ns();
}

int64_t seconds_now() {
    // Whole seconds only: a base of 100 reads 102 after 2.9 seconds.
    if (!g.running) return g.base;
    return g.base + int64_t((sim::now_ns() - g.base_ns) / 1'000'000'000ull);
}

void set_time(int64_t seconds) {
    g.base = seconds;
    g.base_ns = sim::now_ns();
}

void set_time(const struct tm& t) { set_time(utc_seconds(t)); }

void set_running(bool running) {
    // The reading has to be taken before running changes, because seconds_now depends on it. The
    // new base then carries the time over a stop or a restart, less any part of a second.
    g.base = seconds_now();
    g.base_ns = sim::now_ns();
    g.running = running;
}

std::string& console() { return g.console; }
int watchdog_kicks() { return g.kicks; }
int settime_calls() { return g.settime; }
int enads_value() { return g.enads; }

}  // namespace clock_double

namespace {

// The board clock and console services, with the signatures the call layer
// casts them to.
int get_time(struct tm* t) {
    sim::charge_monitor_call();
    utc_breakdown(clock_double::seconds_now(), t);
    return 0;
}

int set_time(struct tm* t) {
    sim::charge_monitor_call();
    // Only calls through the service are counted; a test that sets the clock through clock_double
    // leaves the count alone.
    ++g.settime;
    struct tm copy = *t;
    clock_double::set_time(copy);
    return 0;
}

void ena_ds(int value) { g.enads = value; }

void watchdog() { ++g.kicks; }

int print(const char* fmt, va_list ap) {
    char buf[512];
    // Longer text is cut to 511 characters in the console, while the return value is still the
    // full length.
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    g.console += buf;
    return n;
}

using montest::service;
[[maybe_unused]] const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new montest::MonitorEnvironment({
        {mon::kGetTime, service(get_time)},
        {mon::kSetTime, service(set_time)},
        {mon::kEnaDs, service(ena_ds)},
        {mon::kWatchdog, service(watchdog)},
        {mon::kPrintf, service(print)},
    }));

}  // namespace
