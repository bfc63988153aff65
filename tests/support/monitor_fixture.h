// A powered-on monitor on a fresh data folder, reached through the call layer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/monitor.h"
#include "sim_bus.h"
#include "sim_host.h"
#include "sim_monitor.h"

namespace montest {

// Thrown by the end hook to unwind out of a monitor call that would not return, carrying how it
// ended and its value.
struct Ended {
    sim::monitor::End how;
    int value;
};

class Monitor : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/signfw-mon-XXXXXX";
        dir_ = mkdtemp(tmpl);
        sim::set_data_dir(dir_);
        // The hook and sink are in place before start(), so they already cover power-on and
        // connecting.
        sim::monitor::set_end_hook([](sim::monitor::End how, int v) { throw Ended{how, v}; });
        sim::monitor::set_console_sink([this](char c) { console_ += c; });
        start();
    }
    void TearDown() override {
        sim::monitor::power_off();
        // The sink captures this fixture, so it must be gone before the fixture is destroyed.
        sim::monitor::set_console_sink(nullptr);
        sim::monitor::set_end_hook(nullptr);
        std::string cmd = "rm -rf " + dir_;
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup";
    }
    // Reads flash_bytes_ at each power-on, so a test that wants another size sets it before
    // SetUp() or restart().
    void start() {
        sim::monitor::Settings s;
        s.console = "none";
        s.flash_bytes = flash_bytes_;
        sim::monitor::power_on(s);
        ASSERT_EQ(0, monConnect());
    }
    // The board restarts: a fresh monitor over the same data folder.
    void restart(int value = 0) {
        try {
            mon_restart(value);
            ADD_FAILURE() << "mon_restart returned";
        } catch (const Ended& e) {
            EXPECT_EQ(sim::monitor::End::Restart, e.how);
        }
        // The throw has left the old monitor powered, so it is switched off before the new one
        // starts.
        sim::monitor::power_off();
        start();
    }
    std::string dir_;
    std::string console_;
    uint32_t flash_bytes_ = 4u * 1024u * 1024u;
};

}  // namespace montest
