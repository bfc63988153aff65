/*
 * Powers the simulated monitor on over a fresh temporary folder before the first test, and removes
 * both after the last.
 */
#include "support/monitor_environment.h"

#include <stdlib.h>

#include <filesystem>

#include "platform/monitor.h"
#include "sim_host.h"
#include "sim_monitor.h"

namespace montest {

void MonitorEnvironment::SetUp() {
    char tmpl[] = "/tmp/signfw-monenv-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    sim::set_data_dir(dir_);
    sim::monitor::Settings s;
    s.console = "none";
    s.flash_bytes = 256u * 1024u;
    sim::monitor::power_on(s);
    for (const auto& [code, fn] : stand_ins_) ASSERT_NE(nullptr, sim::monitor::override_service(code, fn)) << code;
    ASSERT_EQ(0, monConnect());
}

void MonitorEnvironment::TearDown() {
    sim::monitor::power_off();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace montest
