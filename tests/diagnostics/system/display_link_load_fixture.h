// A board with its display link set up by the output driver, the polling
// application and the watchdog watched, the console's lines collected, and
// translation tables made by tests/diagnostics/ttable.py.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "diagnostics/system/display_link_polling.h"
#include "display/display_driver.h"
#include "hw/display_link.h"
#include "platform/tfs_compression.h"
#include "sim_board.h"
#include "sim_monitor.h"
#include "support/monitor_fixture.h"

namespace linktest {

// A static inside an inline function is one object for the whole program, so Print and the tests
// share it. It outlives a test, which is why SetUp clears it.
inline std::string& Printed() {
    static std::string printed;
    return printed;
}
// A plain function, since the code under test takes it as a pointer. One call adds at most 511
// characters; longer text is cut.
inline void Print(const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    Printed() += line;
}

inline std::vector<int>& Watchdog() {
    static std::vector<int> calls;
    return calls;
}
// Stands in for the monitor's watchdog service, so a test sees the order of the off (0) and on (1)
// calls.
inline void RecordWatchdog(int value) { Watchdog().push_back(value); }

// A nonzero result tells the driver that its logic is loaded.
inline int LoadLogic(const char*) { return 1; }

// Records what the code under test asks of the polling application, in call order, without any
// polling taking place.
struct Polling : CDisplayLinkPolling {
    std::vector<int> states;
    std::vector<std::pair<int, int>> paths;
    std::vector<std::tuple<int, int, int>> requests;
    int refuse = 0;  // requests refused before the next is queued
    void Set_Polling_State(unsigned char state) override { states.push_back(state); }
    void SetLinkPath(int port, unsigned char path) override { paths.emplace_back(port, path); }
    int Tx_NodeBootloadStatusRequest(unsigned short type, unsigned char port, unsigned short address) override {
        // The comma expression counts refuse down and returns 2. With refuse at 2, two requests
        // get 2 and are not recorded, and the third is queued with 0.
        if (refuse > 0) return refuse--, 2;
        requests.emplace_back(type, port, address);
        return 0;
    }
};

// A table from a JSON description, with ttable.py's faults.
inline std::string MakeTable(const std::string& json, const std::string& faults = "") {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char dir[] = "/tmp/signfw-ttable-XXXXXX";
    std::string d = mkdtemp(dir);
    { std::ofstream(d + "/t.json") << json; }
    // The stream above is a temporary that has closed by now, so the description is complete on
    // disk before the script reads it.
    std::string cmd = "python3 " TTABLE_PY " make " + d + "/t.json " + d + "/t.hex " + faults;
    // EXPECT and not ASSERT, because ASSERT can be used only in functions returning void. After a
    // failed run the text returned may be empty.
    EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
    // Binary mode keeps the CR LF record ends, which the loader checks.
    std::ifstream in(d + "/t.hex", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string rm = "rm -rf " + d;
    EXPECT_EQ(0, std::system(rm.c_str()));
    return text.str();
}

class Link : public montest::Monitor {
protected:
    void SetUp() override {
        montest::Monitor::SetUp();
        Printed().clear();
        Watchdog().clear();
        sim::monitor::override_service(mon::kEnaWatchdog, reinterpret_cast<mon::Service>(&RecordWatchdog));
        ASSERT_EQ(0, monConnect());
        driver_.SetHooks({&LoadLogic, nullptr});
        output_.assign(CDisplayDriver::OutputBufferSize(16, 16, 24), 0);
        ASSERT_TRUE(driver_.Configure(output_.data(), 16, 16, 24, 220, 0, 0, nullptr, 0, 0, output_.size()));
        // Configuring the driver may touch the link and the watchdog; clearing both afterwards
        // leaves just the test's own effects to be counted.
        link().reset();
        Watchdog().clear();
    }
    sim::DisplayLink& link() { return board_.display_link(); }
    uint32_t reg(uint32_t addr) { return link().reg(addr); }
    void Store(const char* name, const std::string& text) {
        // The result is ignored, since on the first store there is no such file to remove.
        mon_tfsunlink(name);
        ASSERT_EQ(0,
                  mon_tfsadd(name, nullptr, "", reinterpret_cast<const unsigned char*>(text.data()), int(text.size())));
    }

    // Stored compressed, as `tools/tfs add --flags c` stores it.
    void StorePacked(const char* name, const std::string& text) {
        // The packing routines are registered before the file is added, because the "c" flag asks
        // the store to compress it.
        mon_tfsctrl(mon::kCtrlPack, reinterpret_cast<long>(&Decompress), reinterpret_cast<long>(&Compress));
        mon_tfsunlink(name);
        ASSERT_EQ(
            0, mon_tfsadd(name, nullptr, "c", reinterpret_cast<const unsigned char*>(text.data()), int(text.size())));
    }

    // Declared first, so it is built before the driver and the buffer and destroyed after them.
    sim::Board board_;
    CDisplayDriver driver_;
    std::vector<uint8_t> output_;
    Polling polling_;
};

}  // namespace linktest
